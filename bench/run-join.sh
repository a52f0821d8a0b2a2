#!/usr/bin/env bash
# The decoder wizard on a 40 MiB file sent in 100, 300 and 700 mails
# (uuencoded by GNU uuencode, split by GNU split, each piece wrapped in a
# mail by Python's email package): every part pressed through, then joined,
# cleaned, decoded and saved, against the same file decoded whole through
# TmsMessage::LoadFromFile in the same process, both in processor time (the
# machine may be shared). Targets: at most 2 times the
# whole file's time, and a time per collected part that does not grow with
# the parts collected before it (first half of the parts against the
# second). A last row joins 2 parts whose lines all end in a lone CR, each
# followed by 3 MiB of empty lines, against the same text decoded whole:
# every line must be found without a search to the end of the text.
# Builds nothing; build first with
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

# Lone CRs: the mails and the whole text with every CR LF and LF made a CR,
# and 3 MiB of empty lines after each mail (after the end lines in the whole).
mkdir "$work/cr"
head -c $(( 4 * 1024 * 1024 )) "$work/data.bin" >"$work/cr/data.bin"
/usr/bin/python3 - "$work/cr" "$root" <<'PY'
import glob, os, subprocess, sys
work, root = sys.argv[1], sys.argv[2]
subprocess.run(["uuencode", "data.bin", "data.bin"], cwd=work, check=True, stdout=open(f"{work}/data.uu", "wb"))
subprocess.run(["split", "-n", "l/2", "-d", "-a", "3", "data.uu", "piece."], cwd=work, check=True)
pieces = sorted(glob.glob(f"{work}/piece.*"))
subprocess.run(["/usr/bin/python3", f"{root}/tests/unit/incoming/make_parts.py", work, "data.bin", *pieces],
               check=True, stdout=subprocess.DEVNULL)
noise = b"\r" * (3 << 20)
lone_cr = lambda text: text.replace(b"\r\n", b"\r").replace(b"\n", b"\r")
for mail in sorted(glob.glob(f"{work}/mail.*")):
    text = open(mail, "rb").read()
    open(mail, "wb").write(lone_cr(text) + noise)
whole = b"PseudoHeader: x\r\r" + lone_cr(open(f"{work}/data.uu", "rb").read()) + 2 * noise
open(f"{work}/../cr-whole.tmp", "wb").write(whole)  # the wizard's folder would lose it
for piece in pieces:
    os.remove(piece)
PY
"$join" "$work/cr" "$work/cr-whole.tmp" "$work/cr"/mail.* >"$work/times.cr"
cmp -s "$work/cr/downloads/data.bin" "$work/cr/data.bin" || { echo "run-join: the lone-CR parts decode wrong" >&2; exit 1; }

/usr/bin/python3 - "$work" "${counts[@]}" cr <<'PY'
import sys
work, counts = sys.argv[1], sys.argv[2:]
worst = 0
print("processor time, medians of 9 rounds; the whole file is decoded in the same process before each round")
for n in counts:
    parts, whole, total, first, second, last = open(f"{work}/times.{n}").read().split()
    ratio = float(total) / float(whole)
    worst = max(worst, ratio)
    label = f"{parts} parts" if n != "cr" else f"{parts} parts of lone-CR lines and 6 MiB of empty lines"
    print(f"{label}: {float(total):.3f} s against {float(whole):.3f} s whole, ratio {ratio:.2f}; "
          f"per part {float(first) * 1e3:.3f} ms in the first half, {float(second) * 1e3:.3f} ms in the second; "
          f"last press {float(last):.3f} s")
print(f"worst ratio {worst:.2f} (target <= 2): {'ok' if worst <= 2 else 'MISSED'}")
PY
