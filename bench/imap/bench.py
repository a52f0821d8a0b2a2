#!/usr/bin/python3
"""Gateway replies fetched from a real IMAP server and decoded: a 2 MiB and
a 40 MiB random file, each uuencoded by GNU uuencode and split into reply
mails as quillo-gateway splits them (subjects "[n of total] data.bin", at
most a budget of encoded lines a mail, the begin line in the first part and
the last data line, "`" and "end" together in the last; 60 KiB a mail for
the 2 MiB file, 48 mails; 82 KiB for the 40 MiB file, 700 mails, the count
of the other benchmarks of this size), delivered in random order among 100
other mails into Dovecot (tests/e2e/imap/dovecot_server.py).

The reference (reference.py): Python's imaplib over TLS, logging in,
EXAMINE INBOX, UID SEARCH FROM the gateway, UID FETCH BODY.PEEK[] of each
mail into a file, then uudeview decoding them. Quillo: the Windows tests'
ImapBench.FetchAndDecode under Wine, the program's whole fetch (the
session, the parts kept, the join and the decoding) into a program folder
of its own, told where the server is by QUILLO_IMAP_PORT (TLS from the
first byte), QUILLO_IMAP_USER, QUILLO_IMAP_PASSWORD, QUILLO_IMAP_CA (the
test authority's PEM), QUILLO_IMAP_SENDER (the gateway's address),
QUILLO_PROGRAM_DIR and QUILLO_FETCH_REPORT, paths as Windows sees them. Both
decoded files are checked byte for byte. Best of 3 runs on the clock, with
the peak resident memory of that run (/usr/bin/time: the largest process,
so for the reference the larger of imaplib's and uudeview's).

Usage: bench.py [WINE_RUN TEST_EXE]: without them, or when the test program
has no such case, only the reference runs."""
import email.utils
import filecmp
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "e2e", "imap"))
from dovecot_server import DovecotServer  # noqa: E402

GATEWAY = "gateway@quillo.example"
RECIPIENT = "me@example.org"
NAME = "data.bin"
CASE = "ImapBench.FetchAndDecode"
SIZES = ((2, 60), (40, 82))  # MiB of the file, KiB of encoded lines a mail
OTHERS = 100
RUNS = 5


def uuencoded_lines(path, name):
    """GNU uuencode's lines: "begin 644 NAME", the data lines, "`", "end"."""
    text = subprocess.run(["uuencode", path, name], capture_output=True, check=True).stdout.decode("ascii")
    lines = text.split("\n")
    if lines[-1] == "":
        lines.pop()
    if not lines[0].startswith("begin ") or lines[-2:] != ["`", "end"]:
        sys.exit(f"unexpected uuencode output: {lines[0]!r} ... {lines[-2:]!r}")
    lines[0] = f"begin 644 {name}"  # as the gateway writes it, whatever the file's mode
    return lines


def split_into_parts(lines, budget):
    """[first, last) of the lines of each part: at most `budget` bytes of
    lines with their CR LF, unless one line is longer; the last data line
    keeps "`" and "end" with it."""
    parts, first, size, i = [], 0, 0, 0
    tail = len(lines) - 3 if len(lines) >= 4 else 0
    while i < len(lines):
        unit_end = len(lines) if i == tail else i + 1
        unit = sum(len(line) + 2 for line in lines[i:unit_end])
        if i > first and size + unit > budget:
            parts.append((first, i))
            first, size = i, 0
        size += unit
        i = unit_end
    if first < len(lines):
        parts.append((first, len(lines)))
    return parts


def mail(sender, subject, body_lines, number):
    domain = sender.split("@")[1]
    header = [f"From: {sender}", f"To: {RECIPIENT}", f"Subject: {subject}", f"Date: {email.utils.formatdate()}",
              f"Message-ID: <bench.{number}@{domain}>", "Auto-Submitted: auto-replied", "Mime-Version: 1.0",
              'Content-Type: text/plain; charset="us-ascii"', "Content-Transfer-Encoding: 7bit"]
    return ("\r\n".join(header + [""] + body_lines) + "\r\n").encode("ascii")


def mailbox(data_path, budget):
    """The reply's mails and the others, shuffled; and the reply's count."""
    lines = uuencoded_lines(data_path, NAME)
    parts = split_into_parts(lines, budget)
    size = os.path.getsize(data_path)
    mails = []
    for number, (first, last) in enumerate(parts, 1):
        body = lines[first:last]
        if number == 1:
            body = [f"{NAME}: {size} bytes in {len(parts)} mails"] + body
        mails.append(mail(GATEWAY, f"[{number} of {len(parts)}] {NAME}", body, number))
    rng = random.Random(len(parts))
    for n in range(OTHERS):
        text = ["From the chair: the budget is agreed."] * rng.randrange(5, 200)
        mails.append(mail("colleague@example.org", f"Minutes of the meeting {n % 12 + 1}/{n % 5 + 1}", text,
                          len(parts) + n + 1))
    rng.shuffle(mails)
    return mails, len(parts)


def timed(command, work, env=None):
    """One run: (seconds on the clock, peak resident KiB, output)."""
    times = os.path.join(work, "time")
    run = subprocess.run(["/usr/bin/time", "-f", "%e %M", "-o", times, *command], env=env,
                         stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=900)
    if run.returncode != 0:
        sys.exit(f"{command[0]} failed ({run.returncode}):\n{run.stdout}\n{run.stderr}")
    with open(times) as f:
        seconds, kib = f.read().split()[-2:]
    return float(seconds), int(kib), run.stdout


def wine_path(path):
    """The path as a Windows program under Wine sees it."""
    return "Z:" + path.replace("/", "\\")


def best(runs):
    return min(runs, key=lambda run: run[0])


def quillo_case_present(wine_run, test_exe, work):
    """Whether the test program has the case; and the peak memory of its
    start under Wine doing nothing else, for scale."""
    _, kib, out = timed([wine_run, test_exe, "--gtest_list_tests", f"--gtest_filter={CASE}"], work)
    return CASE.split(".")[1] in out, kib


def main():
    quillo = sys.argv[1:3] if len(sys.argv) >= 3 else None
    with tempfile.TemporaryDirectory(prefix="quillo-imap-bench-") as work:
        wine_kib = 0
        if quillo:
            present, wine_kib = quillo_case_present(*quillo, work)
            if not present:
                quillo = None
        for mib, kib in SIZES:
            data = os.path.join(work, NAME)
            with open(data, "wb") as f:
                f.write(os.urandom(mib * 1024 * 1024))
            mails, parts = mailbox(data, kib * 1024)
            with DovecotServer(os.path.join(work, f"server-{mib}"), lifetime=3600) as server:
                server.deliver_many(mails)
                server.uidvalidity()  # Dovecot indexes the new mails now, not in the first timed run
                out = os.path.join(work, "out")

                def reference():
                    shutil.rmtree(out, ignore_errors=True)
                    run = timed(["/usr/bin/python3", os.path.join(here, "reference.py"), server.host,
                                 str(server.imaps_port), server.user, server.password, server.ca_file, GATEWAY,
                                 out], work)
                    if not filecmp.cmp(os.path.join(out, "decoded", NAME), data, shallow=False):
                        sys.exit("IMAP: the reference's decoded file differs")
                    print(f"    reference: {run[0]:.2f} s", flush=True)
                    return run

                def quillo_run():
                    shutil.rmtree(out, ignore_errors=True)
                    os.makedirs(out)
                    env = dict(os.environ, QUILLO_IMAP_PORT=str(server.imaps_port), QUILLO_IMAP_SECURITY="tls",
                               QUILLO_IMAP_USER=server.user, QUILLO_IMAP_PASSWORD=server.password,
                               QUILLO_IMAP_CA=wine_path(server.ca_file), QUILLO_IMAP_SENDER=GATEWAY,
                               QUILLO_PROGRAM_DIR=wine_path(out) + "\\",
                               QUILLO_FETCH_REPORT=wine_path(os.path.join(out, "report.txt")))
                    seconds, peak, output = timed([*quillo, f"--gtest_filter={CASE}"], work, env)
                    if f"[       OK ] {CASE}" not in output:
                        sys.exit(f"IMAP: Quillo's case did not pass:\n{output}")
                    decoded = os.path.join(out, "downloads", NAME)
                    if not os.path.exists(decoded):
                        with open(os.path.join(out, "report.txt"), encoding="latin-1") as report:
                            sys.exit("IMAP: Quillo decoded nothing:\n" + report.read())
                    if not filecmp.cmp(decoded, data, shallow=False):
                        sys.exit("IMAP: Quillo's decoded file differs")
                    phases = next((line for line in output.splitlines() if line.startswith("phases:")), "")
                    own = re.search(rf"\[       OK \] {re.escape(CASE)} \((\d+) ms\)", output)
                    time = int(own.group(1)) / 1000 if own else seconds
                    print(f"    Quillo: {time:.2f} s, {phases}", flush=True)
                    return time, peak, seconds

                print(f"{mib} MiB in {parts} mails (among {OTHERS} others)", flush=True)
                # The two sides take turns, so that both meet the machine as it is.
                references, quillos = [], []
                for _ in range(RUNS):
                    references.append(reference())
                    if quillo:
                        quillos.append(quillo_run())
                rs = best(references)[0]
                rk = max(run[1] for run in references)
                print(f"  reference (imaplib + uudeview): {rs:.2f} s, peak {rk / 1024:.1f} MiB", flush=True)
                if not quillo:
                    print("  Quillo side: not built yet", flush=True)
                    continue
                qs, _, wall = best(quillos)
                qk = max(run[1] for run in quillos)
                print(f"  Quillo: {qs:.2f} s in the case ({wall:.2f} s with Wine's start), peak {qk / 1024:.1f} MiB"
                      f" (the test program's start alone: {wine_kib / 1024:.1f} MiB)")
                print(f"  ratio = quillo / reference = {qs / rs:.2f}, target at most 1.0;"
                      f" peak memory {qk / 1024:.1f} MiB, target at most 64 MiB", flush=True)


if __name__ == "__main__":
    main()
