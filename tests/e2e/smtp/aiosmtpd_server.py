"""A real SMTP server for tests and benchmarks: Debian's aiosmtpd on a free
loopback port, delivering into a Maildir, stopped with the context."""
import mailbox
import re
import socket
import subprocess
import sys
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def delivered_at(key):
    """The delivery time that a Maildir key of Python's mailbox module records
    (seconds and microseconds)."""
    seconds, micros = re.match(r"(\d+)\.M(\d+)P", key).groups()
    return int(seconds) + int(micros) / 1e6


class Aiosmtpd:
    """The port is chosen at once; the server runs inside the context, so a
    client can be pointed at it while it is still down."""

    def __init__(self, maildir):
        self.maildir = maildir
        self.port = free_port()
        self.process = None

    def __enter__(self):
        self.process = subprocess.Popen(
            ["/usr/bin/python3", "-m", "aiosmtpd", "-n", "-l", f"127.0.0.1:{self.port}",
             "-c", "aiosmtpd.handlers.Mailbox", self.maildir],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1) as s:
                    s.recv(100)  # the greeting
                return self
            except OSError:
                if self.process.poll() is not None:
                    break
                time.sleep(0.1)
        self.__exit__(None, None, None)
        sys.exit("aiosmtpd did not start")

    def __exit__(self, *exc):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def messages(self):
        return list(mailbox.Maildir(self.maildir, create=False))

    def next_mail(self, seen, timeout=60):
        """Waits for a mail whose Maildir key is not in `seen`, the earliest
        delivered, and adds its key; None when none came in time."""
        deadline = time.monotonic() + timeout
        while True:
            box = mailbox.Maildir(self.maildir, create=False)
            new = sorted((key for key in box.keys() if key not in seen), key=delivered_at)
            if new:
                seen.add(new[0])
                return box[new[0]]
            if time.monotonic() > deadline:
                return None
            time.sleep(0.1)
