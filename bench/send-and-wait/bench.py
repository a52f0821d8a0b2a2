#!/usr/bin/python3
"""One line session or two: the time a user's line is up to send ten page
requests and one for a 2 MiB file and to have every reply decoded, on the
real mail host of the tests (tests/e2e/mailhost/mailhost.py: Postfix,
quillo-gateway behind its pipe fetching from a web server on 127.0.0.1,
Dovecot with COMPRESS=DEFLATE), with bench/slow-link's delay proxy (a 600
ms round trip, unlimited or at 64 kbit/s) in front of both the submission
port and the IMAP port (TLS).

The two ways, each from a program folder and a mailbox of its own:
  Send and Wait   "Send and Wait for Replies": the line time from the first
                  connection through either proxy to the last close.
  two sessions    "Send Queue"; then, once every reply is in the Maildir,
                  "Fetch Replies": the send's line time plus the fetch's,
                  each from its connection to its close.
The gateway time G is measured at the host: from the moment Postfix's
queue manager takes the first request (its log, watched every 20 ms) to
the delivery of the last reply (the Maildir's file name gives it to the
microsecond).

The floor of a session that waits: the send's floor (bench/slow-link's:
greeting, EHLO, STARTTLS, the handshake, EHLO again, AUTH, a round trip per
request, QUIT, and the requests' bytes at the link's rate) + G + the fetch's
floor (bench/slow-fetch's: TCP, TLS, login, search, fetch, and the replies'
deflated bytes at the link's rate). The two sessions' own floor has no G.
That floor puts all of G after the send, while the gateway answers the
first requests as the rest are still sent: "floor2" counts only the part of
G after the send's close, the tighter measure of what waiting costs.

From G and the two line times it tells the gateway time from which a second
session, with 30 s to set up a dial-up or satellite call, costs less line
time than waiting.

Usage: bench.py [--rates unlimited,64000] [--ways wait,two]. Environment: QUILLO_EXE,
QUILLO_DATA, QUILLO_GATEWAY, WINEPREFIX, DISPLAY (see run.sh). Runs as root
(Postfix does)."""
import argparse
import collections
import importlib.util
import mailbox
import os
import random
import re
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
e2e = os.path.join(here, "..", "..", "tests", "e2e")
sys.path[:0] = [os.path.join(e2e, "mailhost"), e2e, os.path.join(e2e, "imap"), os.path.join(e2e, "smtp")]
from aiosmtpd_server import delivered_at  # noqa: E402
from mailhost import MailHost  # noqa: E402
from quillo import ProgramFolder, wait_for, write_settings  # noqa: E402
from quillo_real_servers import add_gateway, host_settings  # noqa: E402
from round_trip import WebServer  # noqa: E402
from window import MainWindow  # noqa: E402


def bench_module(name):
    spec = importlib.util.spec_from_file_location(name.replace("-", "_"), os.path.join(here, "..", name, "bench.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


slow_link, slow_fetch = bench_module("slow-link"), bench_module("slow-fetch")
DelayProxy, ONE_WAY = slow_link.DelayProxy, slow_link.ONE_WAY

GATEWAY = os.environ.get("QUILLO_GATEWAY", "")
PAGES = 10
FILE = random.Random(5).randbytes(2 * 1024 * 1024)
CALL_SET_UP = 30  # seconds to bring up a dial-up or satellite call
TARGET = 1.25
# Enough for the file at 64 kbit/s.
WAIT_MINUTES = 30
Row = collections.namedtuple("Row", "way rate line carried g overlap send_floor fetch_floor")
FIRST_REQUEST = re.compile(r"postfix/qmgr\[\d+\]: \w+: from=<([^>]*)>, size=(\d+)")


def pages(folder):
    """Ten pages of 5 to 20 KB of text; their names."""
    names = []
    for n in range(PAGES):
        text = slow_fetch.page_text(random.Random(n).randint(5000, 20000), seed=n)
        name = f"page-{n:02d}.html"
        with open(os.path.join(folder, name), "w") as f:
            f.write(f"<html><body><h1>Page {n}</h1><p>{text}</p></body></html>\n")
        names.append(name)
    with open(os.path.join(folder, "big.bin"), "wb") as f:
        f.write(FILE)
    return names


class HostWatch:
    """Watches Postfix's log from a thread: when its queue manager took the
    first request of the user (time.time()), and the requests' sizes as
    Postfix stored them."""

    def __init__(self, host):
        self.host = host
        self.first_taken = None
        self.first_taken_monotonic = None  # the same moment on the proxies' clock
        self.request_bytes = 0
        self._seen = len(self._log())
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _log(self):
        with open(self.host.postfix_log, errors="replace") as f:
            return f.read()

    def _watch(self):
        while not self._stop.is_set():
            taken = [m for m in FIRST_REQUEST.finditer(self._log()[self._seen:])
                     if m.group(1) == self.host.user_address]
            if taken and self.first_taken is None:
                self.first_taken, self.first_taken_monotonic = time.time(), time.monotonic()
            self.request_bytes = sum(int(m.group(2)) for m in taken)
            self._stop.wait(0.02)

    def stop(self):
        self._stop.set()
        self._thread.join()

    def gateway_time(self):
        """From the first request taken to the last reply delivered."""
        box = mailbox.Maildir(self.host.maildir, create=False)
        return max(delivered_at(key) for key in box.keys()) - self.first_taken


class Run:
    """One way on a program folder and a mailbox of its own."""

    def __init__(self, host, proxies, urls, work):
        self.host, self.proxies, self.urls = host, proxies, urls
        for sub in ("new", "cur"):
            folder = os.path.join(host.maildir, sub)
            for name in os.listdir(folder):
                os.remove(os.path.join(folder, name))
        self.folder = ProgramFolder(parent=work)
        self.folder.keep_servers()
        add_gateway(self.folder, host.gateway_address)
        self.folder.write("Test Message.Flg", b" ")
        self.folder.write("Queue.Dat", "".join(url + "\r\n" for url in urls).encode())
        self.window = MainWindow()
        submission, imap = proxies
        write_settings(host_settings(host, self.window.protect(host.password), submission.port, imap.port,
                                     incoming={"WaitMinutes": WAIT_MINUTES}))
        self.program = self.folder.start_resident("/s", "/i")
        if self.program is None:
            sys.exit(f"Quillo did not start: {self.folder.log_messages()[-5:]}")
        for proxy in proxies:
            proxy.reset()
        self.watch = HostWatch(host)

    def press(self, button):
        if not self.window.click(button, wait=60):
            sys.exit(f"{button} stays disabled: {self.folder.log_messages()[-8:]}")

    def all_downloaded(self, timeout):
        downloads = self.folder.file("downloads")
        names = [f"page-{n:02d}.html.txt" for n in range(PAGES)] + ["big.bin"]
        if not wait_for(lambda: all(os.path.exists(os.path.join(downloads, n)) for n in names), timeout, step=0.1):
            sys.exit(f"missing downloads: {sorted(os.listdir(downloads))}\n{self.folder.log_messages()[-10:]}")
        with open(os.path.join(downloads, "big.bin"), "rb") as f:
            if f.read() != FILE:
                sys.exit("downloads\\big.bin is not the served file")

    def end(self):
        self.watch.stop()
        self.folder.stop(self.program, timeout=60)
        self.folder.cleanup()
        write_settings(None)

    @staticmethod
    def line(proxies):
        """The line time and the bytes of the sessions through the proxies."""
        time.sleep(2 * ONE_WAY)  # the last close reaches the proxy
        sessions = [s for proxy in proxies for s in proxy.sessions]
        return max(c for _, c in sessions) - min(o for o, _ in sessions), sum(proxy.bytes for proxy in proxies)


def send_and_wait(run):
    run.press("btnSendAndWait")
    waited = wait_for(lambda: [m for m in run.folder.log_messages() if m.startswith("Waited ")], WAIT_MINUTES * 60 + 60)
    if not waited:
        sys.exit(f"the wait did not end: {run.folder.log_messages()[-10:]}")
    if not re.search(rf": {PAGES + 1} of {PAGES + 1} came", waited[0]):
        sys.exit(f"replies missing: {waited[0]}")
    run.all_downloaded(60)
    return run.line(run.proxies)


def two_sessions(run):
    submission, imap = run.proxies
    answered = len(run.host.deliveries(run.host.gateway_address))
    run.press("btnSend")
    wait_for(lambda: run.folder.entries("Queue.Dat"), 600, done=lambda q: q == [])
    run.host.wait_for_delivery(run.host.gateway_address, answered + PAGES + 1, timeout=600)
    run.host.wait_for_empty_queue(timeout=600)
    sent = run.line([submission])
    run.press("btnFetchReplies")
    run.all_downloaded(1800)
    wait_for(lambda: run.window.enabled("btnFetchReplies"), 120)
    fetched = run.line([imap])
    return sent[0] + fetched[0], sent[1] + fetched[1]


def replies_deflated(host):
    """The replies in one deflate stream, as IMAP gives them (CR LF)."""
    return slow_fetch.deflated_size([mail.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n") for mail in host.mails()])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rates", default="unlimited,64000")
    parser.add_argument("--ways", default="wait,two", help="wait (Send and Wait), two (two sessions) or both")
    args = parser.parse_args()
    rates = [None if r == "unlimited" else int(r) for r in args.rates.split(",")]
    ways = [way for way in (("Send and Wait", send_and_wait), ("two sessions", two_sessions))
            if {"Send and Wait": "wait", "two sessions": "two"}[way[0]] in args.ways.split(",")]
    if os.geteuid() != 0:
        sys.exit("Postfix runs only as root")
    if not (GATEWAY and os.access(GATEWAY, os.X_OK)):
        sys.exit(f"no quillo-gateway program at {GATEWAY!r} (QUILLO_GATEWAY)")
    print(f"Ten pages and a 2 MiB file over a {2 * ONE_WAY * 1000:.0f} ms round trip, the delay proxy in front of "
          f"the submission and the IMAP port; line time in seconds, bytes through the proxies both ways.")
    rows = []
    with tempfile.TemporaryDirectory(prefix="quillo-send-and-wait-") as work:
        os.chmod(work, 0o711)  # Postfix and the gateway reach their folders below it
        web = os.path.join(work, "web")
        os.makedirs(web)
        names = pages(web)
        limits = {"Limits": {"MaxMailsPerSenderPerHour": 1000, "MaxMailsPerHour": 10000}}
        with WebServer(web) as server, MailHost(os.path.join(work, "host"), GATEWAY, limits,
                                                dovecot={"compress": True}) as host:
            urls = [server.url(n) for n in names] + [server.url("big.bin")]
            for rate in rates:
                proxies = (DelayProxy(host.submission_port, rate), DelayProxy(host.imaps_port, rate))
                for way, measure in ways:
                    run = Run(host, proxies, urls, work)
                    try:
                        line, carried = measure(run)
                    finally:
                        run.end()
                    g = run.watch.gateway_time()
                    send_floor = slow_link.floor(PAGES + 1, True, rate, run.watch.request_bytes)
                    fetch_floor = slow_fetch.floor(replies_deflated(host), rate)
                    # The gateway works on the first requests while the rest are sent.
                    overlap = max(c for _, c in proxies[0].sessions) - run.watch.first_taken_monotonic
                    rows.append(Row(way, rate, line, carried, g, overlap, send_floor, fetch_floor))
                    print(f"  {way:<14} {link(rate):<10} {line:7.1f} s {carried:>9} bytes; G {g:.1f} s "
                          f"({overlap:.1f} s of it while the send went on), send floor {send_floor:.1f} s, "
                          f"fetch floor {fetch_floor:.1f} s", flush=True)
    report(rows)


def link(rate):
    return f"{rate // 1000} kbit/s" if rate else "unlimited"


def report(rows):
    print(f"\n  {'way':<14} {'rate':<10} {'line time':>9} {'bytes':>9} {'x floor':>8} {'x floor2':>8}   floor")
    for row in rows:
        if row.way == "Send and Wait":
            floor = row.send_floor + row.g + row.fetch_floor
            tight = row.send_floor + max(0.0, row.g - row.overlap) + row.fetch_floor
            print(f"  {row.way:<14} {link(row.rate):<10} {row.line:8.1f}s {row.carried:>9} {row.line / floor:>8.2f} "
                  f"{row.line / tight:>8.2f}   {floor:.1f} s: send + G ({row.g:.1f} s) + fetch; floor2 "
                  f"{tight:.1f} s: only the G after the send")
        else:
            # Two sessions are not on the line while the gateway works.
            floor = row.send_floor + row.fetch_floor
            print(f"  {row.way:<14} {link(row.rate):<10} {row.line:8.1f}s {row.carried:>9} {row.line / floor:>8.2f} "
                  f"{'':>8}   {floor:.1f} s: send + fetch")
    print()
    for rate in dict.fromkeys(row.rate for row in rows):
        waited = next((row for row in rows if row.rate == rate and row.way == "Send and Wait"), None)
        two = next((row for row in rows if row.rate == rate and row.way == "two sessions"), None)
        if not (waited and two):
            continue
        ratio = waited.line / (waited.send_floor + waited.g + waited.fetch_floor)
        print(f"  {link(rate)}: Send and Wait {waited.line:.1f} s, {ratio:.2f} x the floor "
              f"({'met' if ratio <= TARGET else 'NOT met'}: at most {TARGET})")
        # Waiting puts each further second of the gateway's on the line; a
        # second session costs its own set-up and the call's.
        second = two.line + CALL_SET_UP
        print(f"    at G = {waited.g:.1f} s: waiting {waited.line:.1f} s of line, two sessions {two.line:.1f} s "
              f"+ {CALL_SET_UP} s to set up the second call = {second:.1f} s")
        print(f"    a second session costs less line time than waiting once the gateway takes more than "
              f"{max(0.0, waited.g + second - waited.line):.0f} s")


if __name__ == "__main__":
    main()
