"""Runs Quillo.exe under Wine in a program folder of its own.

The environment (DISPLAY, WINEPREFIX) comes from the test runner; the
program is found through QUILLO_EXE.
"""
import collections
import contextlib
import email.utils
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "smtp"))
from aiosmtpd_server import Aiosmtpd  # noqa: E402

EXE = os.environ.get("QUILLO_EXE", "")
DATA = os.environ.get("QUILLO_DATA", "")


def wine_path(path):
    """A Linux path as a Windows program under Wine sees it."""
    return "Z:" + path.replace("/", "\\")


def wait_for(predicate, timeout, step=0.2, done=bool):
    """Polls until done(predicate()) is true or the time is up; returns the
    last value."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if done(value) or time.monotonic() > end:
            return value
        time.sleep(step)


SENDER = "me@example.org"
JUST_DO_IT, QUEUE_FOR_CONNECTION = 2, 3  # choices of the "Confirm" setting


def settings(general=None, servers=None, incoming=None):
    """Settings text with the required fields filled, the newsletter question
    answered and no tip; `general` and `servers` add or replace keys,
    `incoming` sets up the mailbox the replies are fetched from."""
    sections = {"General": {"Email": SENDER, "NewsLetterRequest": 1, "TipEnabled": 0,
                            **(general or {})},
                "Servers": {"SMTP": "127.0.0.1", **(servers or {})}}
    if incoming:
        sections["Incoming"] = incoming
    return "".join(f"[{name}]\r\n" + "".join(f"{k}={v}\r\n" for k, v in keys.items())
                   for name, keys in sections.items()).encode("latin-1")


FILLED_SETTINGS = settings()


def settings_path():
    """The settings file in the Wine prefix's Windows folder."""
    return os.path.join(os.environ["WINEPREFIX"], "drive_c", "windows", "QUILLO.INI")


def write_settings(data=FILLED_SETTINGS):
    """Replaces the settings file; None removes it."""
    path = settings_path()
    if os.path.exists(path):
        os.remove(path)
    if data is not None:
        with open(path, "wb") as f:
            f.write(data)


class ProgramFolder:
    """A fresh program folder holding Quillo.exe (and the data files)."""

    def __init__(self, with_data=True, parent=None):
        self.path = tempfile.mkdtemp(prefix="quillo-e2e-", dir=parent)
        shutil.copy(EXE, os.path.join(self.path, "Quillo.exe"))
        if with_data and DATA and os.path.isdir(DATA):
            for name in os.listdir(DATA):
                src = os.path.join(DATA, name)
                if os.path.isfile(src) and not name.startswith("."):
                    shutil.copy(src, self.path)
        os.makedirs(os.path.join(self.path, "downloads"), exist_ok=True)
        self.processes = []

    @classmethod
    def unpacked(cls, path):
        """A program folder that is already there (an unpacked archive); it
        is removed with the rest at cleanup."""
        folder = cls.__new__(cls)
        folder.path = path
        folder.processes = []
        return folder

    def file(self, name):
        return os.path.join(self.path, name)

    def read(self, name):
        try:
            with open(self.file(name), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def write(self, name, data):
        with open(self.file(name), "wb") as f:
            f.write(data)

    def entries(self, name):
        """The entries of a list file (History.Dat, Queue.Dat); None when missing."""
        data = self.read(name)
        return None if data is None else data.decode("latin-1").split("\r\n")[:-1]

    def keep_servers(self):
        """Start-up then offers no suggested gateway: the settings' choice holds."""
        self.write("Suggest.Ini", b"[Servers]\r\nUsed=1\r\n")

    def log_messages(self):
        """The debug log's messages, without their date and time."""
        text = (self.read("DebugLog.Txt") or b"").decode("latin-1")
        return [line.split(": ", 1)[1] for line in text.split("\r\n") if ": " in line]

    def start(self, *args):
        p = subprocess.Popen(["wine", self.file("Quillo.exe"), *args],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        self.processes.append(p)
        return p

    def start_resident(self, *args, timeout=60):
        """Starts a copy and waits until its start-up has ended; None when it
        did not within the time."""
        p = self.start(*args)
        started = len(self.processes)
        ready = wait_for(lambda: self.log_messages().count("Log trimmed") >= started, timeout)
        return p if ready else None

    def stop(self, *processes, timeout=20):
        """Ends the programs through the stop signal, which one copy takes
        at a time; True when all of them ended."""
        def alive():
            return [p for p in processes if p.poll() is None]
        end = time.monotonic() + timeout * len(processes)
        while alive() and time.monotonic() < end:
            running = len(alive())
            self.write("Installer.Flg", b"")
            wait_for(lambda: self.read("Installer.Flg") is None, timeout)
            wait_for(lambda: len(alive()) < running, 10)
        return not alive()

    def cleanup(self):
        for p in self.processes:
            if p.poll() is None:
                p.kill()
                p.wait()
        shutil.rmtree(self.path, ignore_errors=True)


def keep_demo_downloads(downloads, say):
    """scripts/demo.sh keeps what the round trip downloaded, which would go
    with the run's temporary folder: copied to QUILLO_DEMO_DOWNLOADS and
    told where."""
    keep = os.environ.get("QUILLO_DEMO_DOWNLOADS")
    if not keep:
        return
    shutil.copytree(downloads, keep, dirs_exist_ok=True)
    say(f"the downloaded files are kept in {keep}: {', '.join(sorted(os.listdir(keep)))}")


@contextlib.contextmanager
def resident(testcase, folder, general=None, servers=None):
    """Runs one copy in the folder, hidden and without the tip, with these
    settings and their gateways; the stop signal ends it at the end of the
    block."""
    folder.keep_servers()
    write_settings(settings(general, servers))
    try:
        p = folder.start_resident("/s", "/i")
        testcase.assertIsNotNone(p, f"start-up did not end: {folder.log_messages()}")
        yield p
        testcase.assertTrue(folder.stop(p, timeout=60), "the stop signal ends the program")
    finally:
        for q in folder.processes:
            if q.poll() is None:
                q.kill()
                q.wait()
        write_settings(None)


def mail_server(testcase):
    """An aiosmtpd on a free port, delivering into a Maildir of the test; it
    runs inside `with` (or testcase.enterContext) and stops at the end."""
    work = tempfile.TemporaryDirectory()
    testcase.addCleanup(work.cleanup)
    server = Aiosmtpd(os.path.join(work.name, "Maildir"))
    testcase.addCleanup(server.__exit__)
    return server


Request = collections.namedtuple("Request", "to envelope_to sender subject body")


def request(to, subject, body):
    """A request mail as it should arrive, from the settings' sender."""
    return Request(to, to, SENDER, subject, body.replace("\r\n", "\n").rstrip("\n"))


def request_of(mail):
    """What a delivered mail says; line ends as LF, trailing ones dropped
    (the client ends the data with an empty line)."""
    body = mail.get_payload(decode=True).decode("latin-1")
    return Request(email.utils.parseaddr(mail["To"])[1], mail["X-RcptTo"], mail["X-MailFrom"],
                   mail["Subject"] or "", body.replace("\r\n", "\n").rstrip("\n"))


def history_entry(url, gateway):
    """A pattern for the history entry of a sent request: URL, gateway, then
    the local date and time."""
    return re.compile(re.escape(f"{url} via {gateway} on ") + r"\d\S* \d{1,2}:\d\d:\d\d( [AP]M)?$")
