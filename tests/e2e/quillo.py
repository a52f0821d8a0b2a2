"""Runs Quillo.exe under Wine in a program folder of its own.

The environment (DISPLAY, WINEPREFIX) comes from the test runner; the
program is found through QUILLO_EXE.
"""
import os
import shutil
import subprocess
import tempfile
import time

EXE = os.environ.get("QUILLO_EXE", "")
DATA = os.environ.get("QUILLO_DATA", "")


def wait_for(predicate, timeout, step=0.2):
    """Polls until predicate() is true or the time is up; returns its last value."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > end:
            return value
        time.sleep(step)


FILLED_SETTINGS = (b"[General]\r\nEmail=me@example.org\r\nNewsLetterRequest=1\r\n"
                   b"[Servers]\r\nSMTP=127.0.0.1\r\n")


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

    def __init__(self, with_data=True):
        self.path = tempfile.mkdtemp(prefix="quillo-e2e-")
        shutil.copy(EXE, os.path.join(self.path, "Quillo.exe"))
        if with_data and DATA and os.path.isdir(DATA):
            for name in os.listdir(DATA):
                src = os.path.join(DATA, name)
                if os.path.isfile(src) and not name.startswith("."):
                    shutil.copy(src, self.path)
        os.makedirs(os.path.join(self.path, "downloads"), exist_ok=True)
        self.processes = []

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
