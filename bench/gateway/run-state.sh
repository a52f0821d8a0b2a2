#!/usr/bin/env bash
# What a full state folder costs each mail: quillo-gateway started once per
# mail, as a mail server's pipe starts it, with a state folder of 100,000
# request records against an empty folder, in the same run. Two mails: one
# that asks for nothing (the start alone: opening the folder, the prune
# check) and a request of a sender already told of a limit (the claim, the
# sender's counts, and no fetch or reply). The time ratio of the full
# folder to the empty one is reported for each, with the folder's size and
# the cost of the prune pass that runs at most every five minutes.
#
# Builds nothing; build first with
#   cmake --preset bench && cmake --build --preset bench --target quillo-gateway
set -euo pipefail
source "$(dirname "$0")/../benchlib.sh"
gateway=${QUILLO_BENCH_BUILD:-$root/build/bench}/src/gateway/quillo-gateway
[[ -x $gateway ]] || { echo "gateway/run-state: no $gateway; build the bench preset first" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "gateway/run-state: hyperfine is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
records=${RECORDS:-100000}

# The records as the gateway writes them (names of SHA-256 keys), a told
# sender in both folders, and the two mails.
/usr/bin/python3 - "$work" "$records" <<'PY'
import hashlib, os, sys, time
work, records = sys.argv[1], int(sys.argv[2])
now = int(time.time())
day, hour = now // 86400, now // 3600
def write(folder, name, values):
    with open(os.path.join(folder, name), "w") as f:
        f.write("quillo-gateway state 1\n" + "".join(f"{k}={v}\n" for k, v in sorted(values.items())))
for folder in ("empty", "full"):
    path = os.path.join(work, folder)
    os.makedirs(path, mode=0o700)
    sender = hashlib.sha256(b"told@example.org").hexdigest()
    write(path, "sender-" + sender, {"day": day, "hour": hour, "hour-mails": 0, "hour-notices": 0, "told-day": 1})
full = os.path.join(work, "full")
for i in range(records):
    key = hashlib.sha256(f"id\nuser{i}@example.org\n<{i}@example.org>".encode()).hexdigest()
    write(full, "request-" + key, {"first": now - i % 86400, "parts": 1, "taken": 1, "counted": 1, "done": "answered"})
with open(os.path.join(work, "hello.eml"), "w") as f:
    f.write("From: user@example.org\r\nSubject: hello\r\n\r\nJust saying hello.\r\n")
with open(os.path.join(work, "told.eml"), "w") as f:
    f.write("From: told@example.org\r\nMessage-ID: <again@example.org>\r\n\r\nPAGE http://www.example.org/\r\n")
PY
printf '[Limits]\nMaxMailsPerSenderPerDay=1\n[Smtp]\nPort=1\n' >"$work/gateway.ini"
run() { echo "$gateway --config $work/gateway.ini --state $work/$1 --log $work/$1.log --sender $2 < $work/$3"; }

# The prune pass, once: the stamp removed, the pass lists the whole folder.
prune_times=()
for folder in empty full; do
    rm -f "$work/$folder/.pruned"
    prune_times+=("$(/usr/bin/python3 -c 'import subprocess, sys, time
start = time.monotonic()
subprocess.run(sys.argv[1], shell=True, check=True)
print(time.monotonic() - start)' "$(run "$folder" user@example.org hello.eml)")")
done

hyperfine --style none --warmup 5 --runs 100 --export-json "$work/times.json" \
    -n "empty, no request" "$(run empty user@example.org hello.eml)" \
    -n "full, no request" "$(run full user@example.org hello.eml)" \
    -n "empty, told sender" "$(run empty told@example.org told.eml)" \
    -n "full, told sender" "$(run full told@example.org told.eml)" >/dev/null 2>"$work/hyperfine.log" ||
    { cat "$work/hyperfine.log" >&2; exit 1; }
grep -q "outcome=ignored" "$work/full.log" || { echo "gateway/run-state: the mails were not handled" >&2; exit 1; }

size=$(du -sk "$work/full" | cut -f1)
files=$(find "$work/full" -type f | wc -l)
/usr/bin/python3 - "$work/times.json" "$records" "$size" "$files" "${prune_times[@]}" <<'PY'
import json, sys
times, records, size, files, prune_empty, prune_full = sys.argv[1:7]
results = {r["command"]: r for r in json.load(open(times))["results"]}
print(f"state folder of {int(records):,} request records: {int(files):,} files, {int(size) / 1024:.0f} MiB on disk")
# Medians of the wall time, and the processor time (user + system, means):
# the machine may be shared, and the processor time shows it less.
cpu = {name: r["user"] + r["system"] for name, r in results.items()}
for mail in ("no request", "told sender"):
    empty, full = results[f"empty, {mail}"]["median"], results[f"full, {mail}"]["median"]
    cpu_empty, cpu_full = cpu[f"empty, {mail}"], cpu[f"full, {mail}"]
    print(f"{mail + ':':13} empty folder {empty * 1000:5.1f} ms, full folder {full * 1000:5.1f} ms per mail, "
          f"ratio {full / empty:.2f}; processor {cpu_empty * 1000:.1f} and {cpu_full * 1000:.1f} ms, "
          f"ratio {cpu_full / cpu_empty:.2f} (bound 1.5)")
print(f"the prune pass (at most every 5 minutes): {float(prune_empty) * 1000:.0f} ms on the empty folder, "
      f"{float(prune_full) * 1000:.0f} ms on the full one")
PY
