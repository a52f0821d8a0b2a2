#!/usr/bin/env bash
# Saved replies decoded in one step: a 2 MiB file in 48 parts and a 40 MiB
# file in 700 parts, each in one mailbox with 100 other mails between the
# parts in random order, decoded by Quillo's files path (the UUDecoder's
# Files...) and by Debian's uudeview (uudeview -i -o -p OUT MBOX) on the
# same mailbox in the same run: time on the clock and peak memory side by
# side. Targets: Quillo's time at most 1.0 of uudeview's, and at most 64 MiB
# of peak memory for the 40 MiB file. Installs uudeview when it is missing.
# Builds nothing; build first with
#   cmake --preset bench && cmake --build --preset bench
set -euo pipefail
source "$(dirname "$0")/../benchlib.sh"
bench=$(bench_binary quillo_replies_bench)
if ! command -v uudeview >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q uudeview >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Best of 3 runs on the clock; the peak resident memory of that run in KiB.
measure() {
    local best="" memory="" out=$1
    shift
    for _ in 1 2 3; do
        rm -rf "$out" && mkdir -p "$out"
        /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" ||
            { cat "$work/stderr" >&2; exit 1; }
        read -r seconds kib <"$work/time"
        if [[ -z $best ]] || (( $(echo "$seconds < $best" | bc) )); then best=$seconds memory=$kib; fi
    done
    echo "$best $memory"
}

printf '%-28s %12s %12s %14s %14s\n' "" "Quillo s" "uudeview s" "Quillo MiB" "uudeview MiB"
for size in "2 48" "40 700"; do
    read -r mib parts <<<"$size"
    head -c $(( mib * 1024 * 1024 )) /dev/urandom >"$work/data.bin"
    rm -f "$work/box.mbox"  # the mailbox module adds to a mailbox that is there
    /usr/bin/python3 "$root/bench/replies/make_mailbox.py" "$work/data.bin" data.bin "$parts" 100 "$work/box.mbox"
    read -r qs qk < <(measure "$work/quillo" "$bench" "$work/quillo" "$work/box.mbox")
    read -r us uk < <(measure "$work/uudeview" uudeview -i -o -q -p "$work/uudeview" "$work/box.mbox")
    cmp -s "$work/quillo/data.bin" "$work/data.bin" || { echo "replies: Quillo's file differs" >&2; exit 1; }
    cmp -s "$work/uudeview/data.bin" "$work/data.bin" || { echo "replies: uudeview's file differs" >&2; exit 1; }
    printf '%-28s %12s %12s %14.1f %14.1f\n' "$mib MiB in $parts parts" "$qs" "$us" \
        "$(echo "$qk / 1024" | bc -l)" "$(echo "$uk / 1024" | bc -l)"
    echo "  time ratio $(echo "scale=2; $qs / $us" | bc) (target <= 1.0)$([[ $mib == 40 ]] &&
        echo ", peak $(( qk / 1024 )) MiB (target <= 64)")"
done
