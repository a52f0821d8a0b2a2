#!/usr/bin/env bash
# Decodes a 64 MiB uuencoded file through TmsMessage::LoadFromFile and with
# GNU uudecode, in the same run, and reports the time ratio and the peak
# memory (maximum resident set size) of each. Targets: a time ratio of at
# most 1.0 and a peak memory of at most 3 times the decoded size. Builds
# nothing; build first with
#   cmake --preset bench && cmake --build --preset bench
set -euo pipefail
source "$(dirname "$0")/benchlib.sh"
bench=$(bench_binary quillo_decode_bench)
for tool in uuencode uudecode hyperfine /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "run-decode: $tool is not installed" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 64 MiB of uuencoded text: 62 bytes a line for 45 bytes of data.
size=$(( 64 * 1024 * 1024 * 45 / 62 ))
head -c "$size" /dev/urandom >"$work/data.bin"
{ printf 'PseudoHeader: x\r\n\r\n'; uuencode "$work/data.bin" data.bin; } >"$work/uudecoder.tmp"
mkdir "$work/ours" "$work/gnu"

ours="$bench $work/uudecoder.tmp $work/ours"
gnu="uudecode -o $work/gnu/data.bin $work/uudecoder.tmp"
$ours >/dev/null && $gnu
cmp -s "$work/ours/data.bin" "$work/data.bin" || { echo "run-decode: our output differs" >&2; exit 1; }
cmp -s "$work/gnu/data.bin" "$work/data.bin" || { echo "run-decode: uudecode's output differs" >&2; exit 1; }

# Each run writes a new output file: replacing one makes ext4 wait for the
# disk when the file is closed, which would time the disk, not the decoder.
hyperfine --style none --warmup 2 --runs 15 --export-json "$work/times.json" \
    --prepare "rm -f $work/ours/data.bin $work/gnu/data.bin" \
    -n LoadFromFile "$ours" -n uudecode "$gnu" >/dev/null 2>"$work/hyperfine.log" ||
    { cat "$work/hyperfine.log" >&2; exit 1; }
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
ours_kb=$(peak $ours)
gnu_kb=$(peak $gnu)

/usr/bin/python3 - "$work/times.json" "$size" "$ours_kb" "$gnu_kb" "$(stat -c %s "$work/uudecoder.tmp")" <<'PY'
import json, sys
times, size, ours_kb, gnu_kb, text = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
mean = {r["command"]: r["median"] for r in json.load(open(times))["results"]}  # medians: the machine is shared
ratio = mean["LoadFromFile"] / mean["uudecode"]
memory = ours_kb * 1024 / size
print(f"uuencoded text {text / 2**20:.1f} MiB, decoded {size / 2**20:.1f} MiB")
print(f"LoadFromFile + save: {mean['LoadFromFile']:.3f} s, peak {ours_kb / 1024:.1f} MiB ({memory:.2f} x decoded size)")
print(f"GNU uudecode:        {mean['uudecode']:.3f} s, peak {gnu_kb / 1024:.1f} MiB")
print(f"time ratio {ratio:.2f} (target <= 1.0): {'ok' if ratio <= 1.0 else 'MISSED'}")
print(f"memory {memory:.2f} x decoded size (target <= 3): {'ok' if memory <= 3 else 'MISSED'}")
PY
