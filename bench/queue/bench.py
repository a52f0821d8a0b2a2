#!/usr/bin/python3
"""200 queued requests sent by the real Quillo.exe's "&Send Queue" to
aiosmtpd, against Python's smtplib sending the same 200 mails, a new
connection for each, to the same server in the same run. The SMTP component
alone under Wine, sending 200 requests through one session as the flush
does, without a window, a history or a queue around it, is the transport
the program cannot go faster than: the ratio to it is the program's own
cost.

Both rates come from one clock: the server's delivery times, which the
Maildir file names carry to the microsecond. A rate is (mails - 1) over the
time from the first delivery to the last, so the start of the program and
of the window driver counts for neither side.

Beside the rates it prints the processor time each side takes a mail,
the sender's process and Wine's server together: on a busy or small
machine the rates swing from run to run, the processor time much less.

Environment: QUILLO_EXE, QUILLO_DATA, WINEPREFIX, DISPLAY (see run.sh)."""
import mailbox
import os
import resource
import smtplib
import statistics
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
e2e = os.path.join(here, "..", "..", "tests", "e2e")
sys.path[:0] = [e2e, os.path.join(e2e, "smtp")]
from aiosmtpd_server import Aiosmtpd, delivered_at  # noqa: E402
from quillo import JUST_DO_IT, SENDER, ProgramFolder, settings, wait_for, write_settings  # noqa: E402
from window import MainWindow  # noqa: E402

REQUESTS = 200
RUNS = 5  # runs of each side, alternating: this machine is shared, its pace swings
GATEWAY = "webpage@pages.example.org"
ENVELOPE = ("X-Peer", "X-MailFrom", "X-RcptTo")  # added by the server


def timing(keys):
    """Mails per second from the first delivery to the last, and the median
    time between two deliveries in ms (the steady pace, without stalls)."""
    times = sorted(delivered_at(k) for k in keys)
    gaps = [b - a for a, b in zip(times, times[1:])]
    return (len(times) - 1) / (times[-1] - times[0]), statistics.median(gaps) * 1000


def cpu_seconds(pid):
    """User and system time a process has used, all its threads."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wine_server_seconds():
    """The processor time of the Wine server of this run's prefix (the
    one persistent server wine_program.sh starts)."""
    total = 0.0
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/comm") as f:
                if f.read().startswith("wineserver"):
                    total += cpu_seconds(entry)
        except (OSError, ValueError):
            continue
    return total


def children_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def new_keys(server, seen, count, timeout):
    """Waits for `count` new mails; their keys."""
    box = mailbox.Maildir(server.maildir, create=False)
    keys = wait_for(lambda: [k for k in box.keys() if k not in seen], timeout, step=0.05,
                    done=lambda keys: len(keys) >= count)
    if len(keys) != count:
        sys.exit(f"expected {count} new mails, found {len(keys)}")
    seen.update(keys)
    return keys


def quillo_flush(server, seen, run):
    """One program run: a queue of distinct URLs, sent with "&Send Queue"."""
    urls = [f"http://www.example.org/run{run}/page-{i:03d}.html" for i in range(REQUESTS)]
    folder = ProgramFolder()
    try:
        folder.keep_servers()
        folder.write("Queue.Dat", "".join(u + "\r\n" for u in urls).encode())
        write_settings(settings({"Confirm": JUST_DO_IT}, {"SMTP": f"127.0.0.1:{server.port}", "HTTPPages": GATEWAY}))
        program = folder.start_resident("/s", "/i")
        if program is None:
            sys.exit("Quillo did not start")
        before = cpu_seconds(program.pid) + wine_server_seconds()
        if not MainWindow().click("btnSend"):
            sys.exit("the Send Queue button is disabled")
        # The flush is watched through the small queue file, seldom: listing
        # the growing Maildir often would take processor time from the
        # program while it is measured, which the component's run never
        # has to share.
        if wait_for(lambda: folder.entries("Queue.Dat"), 600, step=0.5, done=lambda q: q == []) != []:
            sys.exit("the queue was not emptied")
        spent = cpu_seconds(program.pid) + wine_server_seconds() - before
        keys = new_keys(server, seen, REQUESTS, 60)
        folder.stop(program, timeout=60)
    finally:
        folder.cleanup()
        write_settings(None)
    return keys, spent / REQUESTS


def smtplib_send(server, seen, mails):
    """The same mails, one connection each."""
    for mail in mails:
        for name in ENVELOPE:
            del mail[name]
        with smtplib.SMTP("127.0.0.1", server.port) as client:
            client.helo()
            client.sendmail(SENDER, [GATEWAY], mail.as_bytes())
    return new_keys(server, seen, len(mails), 60)


def component_run(server, seen, count):
    """One run of the benchmark client of bench/smtp: its keys and the
    processor time it and Wine's server took, its start included."""
    client = os.path.join(os.path.dirname(os.environ["QUILLO_EXE"]), "bench", "smtp", "quillo_smtp_bench.exe")
    before = children_seconds() + wine_server_seconds()
    subprocess.run(["wine", client, "many", f"127.0.0.1:{server.port}", str(count), "session"], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
    spent = children_seconds() + wine_server_seconds() - before
    return new_keys(server, seen, count, 60), spent


def component_send(server, seen):
    """The SMTP component alone, one session. A run of one mail first
    measures the start, which the processor time per mail leaves out."""
    _, start = component_run(server, seen, 1)
    keys, spent = component_run(server, seen, REQUESTS)
    return keys, max(spent - start, 0) / (REQUESTS - 1)


def report(name, unit, results):
    best = max(results)
    print(f"  {name:<38} {best[0]:6.1f} {unit}/s, median {best[1]:.1f} ms between mails   "
          f"runs {', '.join(f'{r:.1f}' for r, _ in results)}")
    return best[0]


def main():
    ours, theirs, component = [], [], []
    our_cpu, component_cpu = [], []
    with tempfile.TemporaryDirectory() as work, Aiosmtpd(os.path.join(work, "Maildir")) as server:
        seen = set()
        for run in range(RUNS):
            keys, cpu = quillo_flush(server, seen, run)
            ours.append(timing(keys))
            our_cpu.append(cpu)
            box = mailbox.Maildir(server.maildir, create=False)
            theirs.append(timing(smtplib_send(server, seen, [box[k] for k in keys])))
            keys, cpu = component_send(server, seen)
            component.append(timing(keys))
            component_cpu.append(cpu)
    print(f"{REQUESTS} queued requests to aiosmtpd, first to last delivery, best of {RUNS}:")
    best_ours = report('Quillo "Send Queue" under Wine:', "requests", ours)
    best_theirs = report("Python smtplib, a connection per mail:", "mails", theirs)
    best_component = report("the SMTP component alone, one session:", "mails", component)
    print(f"  processor time per mail, the sender and Wine's server, least of {RUNS}: "
          f"Quillo {min(our_cpu) * 1000:.2f} ms, the SMTP component alone {min(component_cpu) * 1000:.2f} ms")
    print(f"  ratio Quillo / smtplib: {best_ours / best_theirs:.2f}")
    ratio = best_ours / best_component
    print(f"  ratio Quillo / SMTP component alone: {ratio:.2f} "
          f"(target at least 0.8: {'met' if ratio >= 0.8 else 'NOT met'})")


if __name__ == "__main__":
    main()
