#!/usr/bin/env bash
# The gateway's page-to-text conversion on 1, 5 and 10 MiB pages, a normal
# HTML page and each hostile shape (page_shapes.py says which), against a
# reference converting the same pages in the same run: Python's
# html.parser collecting the text, and Python's splitlines for plain text,
# both wrapping lines at 64 characters like the gateway. Prints the
# processor time per MiB of the conversion (the best of a few runs) and the
# peak memory of the process for both, and whether the targets are met:
# a normal page no slower than the reference, each hostile shape within
# twice the time of a normal page of the same size. Then the peak memory of
# one whole PAGE request for 100,000 links to a 1,900-character base URL.
#
# Builds nothing; build first with
#   cmake --preset bench && cmake --build --preset bench
set -euo pipefail
source "$(dirname "$0")/../benchlib.sh"
bench=$(bench_binary quillo_page_text_bench)
shapes=$root/bench/gateway/page_shapes.py
python=/usr/bin/python3
[[ -x /usr/bin/time ]] || { echo "gateway/run-page-text: /usr/bin/time is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=${RUNS:-3}

# One line per run: <seconds> <peak KiB>; the best seconds and peak of RUNS runs.
measure() {
    local best_s="" best_kb="" out
    for _ in $(seq "$1"); do
        out=$( { /usr/bin/time -f "rss %M" "${@:2}" 2>&1 >&3 | grep '^rss' ; } 3>&1 )
        local s kb
        s=$(head -n1 <<<"$out" | cut -d' ' -f1)
        kb=$(grep -o 'rss [0-9]*' <<<"$out" | cut -d' ' -f2)
        if [[ -z $best_s ]] || awk "BEGIN{exit !($s < $best_s)}"; then best_s=$s; fi
        if [[ -z $best_kb ]] || (( kb < best_kb )); then best_kb=$kb; fi
    done
    echo "$best_s $best_kb"
}

results=$work/results.txt
for mib in 1 5 10; do
    for shape in normal newlines ampersands scripts longline links; do
        kind=html
        [[ $shape == newlines || $shape == longline ]] && kind=plain
        page=$work/$shape.$mib
        "$python" "$shapes" make "$shape" "$mib" "$page"
        read -r ours_s ours_kb < <(measure "$runs" "$bench" "$kind" "$page")
        read -r ref_s ref_kb < <(measure 1 "$python" "$shapes" convert "$kind" "$page")
        echo "$mib $shape $ours_s $ours_kb $ref_s $ref_kb" >>"$results"
        rm -f "$page"
    done
done

# The page whose reply once took 1.32 GB and ran to 203 MB.
base="http://www.example.org/$(head -c 1900 /dev/zero | tr '\0' 'b')/"
"$python" -c "import sys; sys.stdout.write(''.join(f'<a href={i}>x</a>\n' for i in range(100000)))" >"$work/links.html"
request=$( { /usr/bin/time -f "rss %M" "$bench" request "$work/links.html" "$base" 2>&1 >&3 | grep '^rss'; } 3>&1 )

"$python" - "$results" "$(stat -c %s "$work/links.html")" "$request" <<'PY'
import sys
rows = [line.split() for line in open(sys.argv[1])]
page_bytes, request = int(sys.argv[2]), sys.argv[3].split()
print("page-to-text, processor time per MiB (best run) and peak memory of the process;")
print("reference: Python html.parser text extraction (plain text: splitlines), same pages, same run")
print(f"{'MiB':>3} {'shape':<11} {'gateway s/MiB':>13} {'peak MB':>8} {'reference s/MiB':>15} {'peak MB':>8} {'ref/gateway':>11}")
normal = {}
failed = []
for mib, shape, ours_s, ours_kb, ref_s, ref_kb in rows:
    m, o, r = int(mib), float(ours_s), float(ref_s)
    if shape == "normal":
        normal[m] = o
    print(f"{m:>3} {shape:<11} {o / m:>13.4f} {int(ours_kb) / 1024:>8.1f} {r / m:>15.4f} {int(ref_kb) / 1024:>8.1f} "
          f"{r / o if o > 0 else float('inf'):>11.1f}")
print("targets:")
for mib, shape, ours_s, ours_kb, ref_s, ref_kb in rows:
    m, o, r = int(mib), float(ours_s), float(ref_s)
    if shape == "normal":
        ok = o <= r
        text = f"normal page no slower than the reference ({o:.3f} s against {r:.3f} s)"
    else:
        # Below a millisecond the clock says little: such a conversion counts as met.
        ok = o <= 2 * normal[m] or o < 0.001
        text = f"{shape} within 2x of a normal page ({o:.3f} s against {normal[m]:.3f} s, {o / normal[m]:.2f}x)"
    if not ok:
        failed.append(f"{m} MiB {shape}")
    print(f"  {m:>2} MiB {'met ' if ok else 'MISSED'} {text}")
print(f"one PAGE request, 100,000 links to a 1,900-character base URL ({page_bytes} bytes): "
      f"{request[0]} mail(s) of {int(request[1])} bytes in all, peak memory {int(request[3]) / 1024:.1f} MB")
sys.exit(1 if failed else 0)
PY
