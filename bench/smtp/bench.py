#!/usr/bin/python3
"""Drives quillo_smtp_bench.exe under Wine against a silent server and
aiosmtpd, and times Python's smtplib on the same message.

Usage: bench.py WINE_RUN BENCH_EXE"""
import os
import re
import resource
import smtplib
import socket
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "e2e", "smtp"))
from aiosmtpd_server import Aiosmtpd  # noqa: E402

WAIT_SECONDS = 10
MESSAGE_BYTES = 5 * 1024 * 1024
RUNS = 3


def silent_server():
    """Accepts connections and never answers; each ends when the client goes."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    listener.settimeout(WAIT_SECONDS * 3)

    def serve():
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        with conn:
            conn.settimeout(WAIT_SECONDS * 3)
            try:
                while conn.recv(4096):
                    pass
            except OSError:
                pass
        listener.close()

    threading.Thread(target=serve, daemon=True).start()
    return listener.getsockname()[1]


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run_client(wine_run, bench, *args):
    """The client's printed values, and "process_cpu": the CPU time of the
    whole Wine process (start-up included) as Linux counts it."""
    before = children_cpu()
    out = subprocess.run([wine_run, bench, *args], stdin=subprocess.DEVNULL, capture_output=True,
                         text=True, timeout=300).stdout
    values = {k: v.strip('"') for k, v in re.findall(r'(\w+)=("[^"]*"|\S+)', out)}
    if not values or "error" in values:
        sys.exit(f"client failed: {out}")
    values["process_cpu"] = children_cpu() - before
    return values


def wait_on_silent_server(wine_run, bench, seconds):
    return run_client(wine_run, bench, "wait", f"127.0.0.1:{silent_server()}", str(seconds))


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def write_body(path):
    line = "SEND http://www.example.com/some/longer/path/to/a/page-%06d.html?q=1\r\n"
    with open(path, "w", newline="") as f:
        written, n = 0, 0
        while written < MESSAGE_BYTES:
            text = line % n
            f.write(text)
            written += len(text)
            n += 1


def smtplib_send(port, message):
    start = time.perf_counter()
    with smtplib.SMTP("127.0.0.1", port) as client:
        client.helo()
        client.sendmail("user@example.org", ["pages@gw.example.net"], message)
    return time.perf_counter() - start


def main():
    wine_run, bench = sys.argv[1], sys.argv[2]

    # The same program waiting 1 s tells its start-up cost apart from the wait's.
    short = wait_on_silent_server(wine_run, bench, 1)
    wait = wait_on_silent_server(wine_run, bench, WAIT_SECONDS)
    total = wait["process_cpu"]
    extra = total - short["process_cpu"]
    print(f"wait on a silent server: {float(wait['wait_wall_seconds']):.2f} s wall, "
          f"ended with \"{wait['outcome']}\"")
    print(f"  CPU of the client process over the whole run, start-up included: {total:.3f} s "
          f"(target for the wait < 0.2 s: {'met' if total < 0.2 else 'NOT met'})")
    print(f"  the same less a run that waits 1 s (the cost of {WAIT_SECONDS - 1} s more waiting): "
          f"{extra:.3f} s")
    print(f"  Wine's own count inside the process during the wait: {float(wait['wait_cpu_seconds']):.3f} s")

    with tempfile.TemporaryDirectory() as work:
        body, message_file = os.path.join(work, "body.txt"), os.path.join(work, "message.eml")
        write_body(body)
        with Aiosmtpd(os.path.join(work, "Maildir")) as server:
            ours, theirs, phases = [], [], []
            for _ in range(RUNS):
                result = run_client(wine_run, bench, "send", f"127.0.0.1:{server.port}",
                                    windows_path(body), windows_path(message_file))
                ours.append(float(result["send_seconds"]))
                phases.append(result)
                with open(message_file, "rb") as f:
                    theirs.append(smtplib_send(server.port, f.read()))
            size = os.path.getsize(message_file)
            delivered = len(server.messages())
    best_ours, best_theirs = min(ours), min(theirs)
    print(f"send a {size / 1048576:.2f} MiB message to aiosmtpd, best of {RUNS} "
          f"({delivered} mails delivered):")
    print(f"  Quillo (TmsSMTP under Wine): {best_ours:.3f} s   runs {', '.join(f'{t:.3f}' for t in ours)}")
    print(f"  Python smtplib:              {best_theirs:.3f} s   runs {', '.join(f'{t:.3f}' for t in theirs)}")
    print(f"  ratio Quillo / smtplib:      {best_ours / best_theirs:.2f}")
    best = phases[ours.index(best_ours)]
    print("  Quillo's best run by phase: " + ", ".join(
        f"{name} {float(best[name + '_seconds']):.3f} s" for name in ("connect", "encode", "transfer", "quit")) +
        f"; CPU {float(best['send_cpu_seconds']):.3f} s")


if __name__ == "__main__":
    main()
