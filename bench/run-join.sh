#!/usr/bin/env bash
# The decoder wizard on a 40 MiB file sent in 100, 300 and 700 mails
# (uuencoded by GNU uuencode, split by GNU split, each piece wrapped in a
# mail by Python's email package): every part pressed through, then joined,
# cleaned, decoded and saved, against the same file decoded whole through
# TmsMessage::LoadFromFile in the same process, both in processor time (the
# machine may be shared). Targets: at most 2 times the
# whole file's time, and a time per collected part that does not grow with
# the parts collected before it (first half of the parts against the
# second). Builds nothing; build first with
#   cmake --preset bench && cmake --build --preset bench
set -euo pipefail
source "$(dirname "$0")/benchlib.sh"
join=$(bench_binary quillo_join_bench)
for tool in uuencode split /usr/bin/python3; do
    command -v "$tool" >/dev/null || { echo "run-join: $tool is not installed" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

size=$(( 40 * 1024 * 1024 ))
head -c "$size" /dev/urandom >"$work/data.bin"
(cd "$work" && uuencode data.bin data.bin >data.uu)
{ printf 'PseudoHeader: x\r\n\r\n'; cat "$work/data.uu"; } >"$work/uudecoder.tmp"
counts=(100 300 700)
for parts in "${counts[@]}"; do
    mkdir "$work/p$parts"
    (cd "$work/p$parts" && split -n "l/$parts" -d -a 3 ../data.uu piece. &&
        /usr/bin/python3 "$root/tests/unit/incoming/make_parts.py" . data.bin piece.* >/dev/null && rm piece.*)
    "$join" "$work/p$parts" "$work/uudecoder.tmp" "$work/p$parts"/mail.* >"$work/times.$parts"
    cmp -s "$work/p$parts/downloads/data.bin" "$work/data.bin" || { echo "run-join: $parts parts decode wrong" >&2; exit 1; }
    cmp -s "$work/p$parts/whole/data.bin" "$work/data.bin" || { echo "run-join: the whole file decodes wrong" >&2; exit 1; }
done

/usr/bin/python3 - "$work" "${counts[@]}" <<'PY'
import sys
work, counts = sys.argv[1], sys.argv[2:]
worst = 0
print("processor time, medians of 9 rounds; the whole file is decoded in the same process before each round")
for n in counts:
    parts, whole, total, first, second, last = open(f"{work}/times.{n}").read().split()
    ratio = float(total) / float(whole)
    worst = max(worst, ratio)
    print(f"{parts} parts: {float(total):.3f} s against {float(whole):.3f} s whole, ratio {ratio:.2f}; "
          f"per part {float(first) * 1e3:.3f} ms in the first half, {float(second) * 1e3:.3f} ms in the second; "
          f"last press {float(last):.3f} s")
print(f"worst ratio {worst:.2f} (target <= 2): {'ok' if worst <= 2 else 'MISSED'}")
PY
