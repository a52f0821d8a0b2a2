#!/usr/bin/env bash
# The gateway answering binary requests: 1 MiB files asked for uuencoded in
# parts of 60 KiB, the request mails as the program composes them. Replies
# per second (requests answered, and their mails) against GNU uuencode piped
# into split -C 60k (parts of whole lines, as the gateway cuts them) doing
# the same for the same file, in the same run; the time ratio is reported.
#
# The gateway runs in-process through its request handler (the code
# quillo-gateway runs for each mail): the fetch reads the file from disk
# and each reply mail is written to a new file, as uuencode reads and split
# writes. A real web server and SMTP server would time Python's servers
# and the sockets, not the gateway: aiosmtpd parsing 1.4 MB per request
# takes longer than building it.
#
# Builds nothing; build first with
#   cmake --preset bench && cmake --build --preset bench
set -euo pipefail
source "$(dirname "$0")/../benchlib.sh"
bench=$(bench_binary quillo_gateway_bench)
for tool in uuencode uudecode split hyperfine; do
    command -v "$tool" >/dev/null || { echo "gateway/run: $tool is not installed" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

requests=20
head -c $(( 1024 * 1024 )) /dev/urandom >"$work/data.bin"
mkdir "$work/ours" "$work/gnu"
ours="$bench $work/data.bin $work/ours $requests"
gnu="sh -c 'for i in \$(seq $requests); do uuencode $work/data.bin data.bin | split -C 60k -d -a 3 - $work/gnu/\$i.; done'"

# Once for the counts and to see that the replies give the file back: the
# bodies of the first request's mails, in order, are one uuencoded file.
read -r _ mails _ < <($ours)
eval "$gnu"
per=$(( mails / requests ))
pieces=$(ls "$work/gnu" | grep -c '^1\.')
for f in $(ls "$work/ours" | head -n "$per"); do
    tr -d '\r' <"$work/ours/$f" | sed '1,/^$/d'
done | uudecode -o "$work/decoded.bin"
cmp -s "$work/decoded.bin" "$work/data.bin" || { echo "gateway/run: the replies do not decode to the file" >&2; exit 1; }

# Each run writes new files: replacing one makes ext4 wait for the disk
# when it is closed, which would time the disk, not the encoding.
hyperfine --style none --warmup 2 --runs 15 --export-json "$work/times.json" \
    --prepare "rm -rf $work/ours/* $work/gnu/*" \
    -n gateway "$ours" -n "uuencode + split" "$gnu" >/dev/null 2>"$work/hyperfine.log" ||
    { cat "$work/hyperfine.log" >&2; exit 1; }

/usr/bin/python3 - "$work/times.json" "$requests" "$per" "$pieces" <<'PY'
import json, sys
times, requests, per, pieces = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
results = {r["command"]: r for r in json.load(open(times))["results"]}
# Medians of the wall time, and the processor time (user + system, means):
# the machine may be shared, and the processor time shows it less.
ours, gnu = results["gateway"]["median"], results["uuencode + split"]["median"]
cpu = {name: r["user"] + r["system"] for name, r in results.items()}
print(f"{requests} requests for a 1 MiB file in 60 KiB parts: {per} mails each (split -C 60k makes {pieces} pieces)")
print(f"gateway:          {ours:.3f} s, {requests / ours:.1f} replies/s ({requests * per / ours:.0f} mails/s); "
      f"processor {cpu['gateway']:.3f} s")
print(f"uuencode + split: {gnu:.3f} s, {requests / gnu:.1f} files/s; processor {cpu['uuencode + split']:.3f} s")
print(f"ratio gateway / (uuencode + split): {ours / gnu:.2f} in time, "
      f"{cpu['gateway'] / cpu['uuencode + split']:.2f} in processor time")
PY
