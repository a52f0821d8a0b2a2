"""./run.sh as a person uses it: it says what it started (display, Wine
prefix, settings file) and how to stop it, and a Ctrl-C ends Quillo
through its stop flag, then Wine and the display, leaving nothing it
started running."""
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import unittest
import uuid

from quillo import wait_for

SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PROGRAM = os.path.join(SOURCE, "dist", "Quillo")


def started_by(tag):
    """The processes whose environment carries the tag: everything the
    script started, however far down, keeps its environment."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if f"QUILLO_RUN_TAG={tag}".encode() in f.read().split(b"\0"):
                    with open(f"/proc/{pid}/cmdline", "rb") as c:
                        found.append((int(pid), c.read().replace(b"\0", b" ").decode(errors="replace")))
        except OSError:
            pass
    return found


class RunScript(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="quillo-run-", dir=os.path.join(SOURCE, "build"))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.tag = uuid.uuid4().hex
        self.env = dict(os.environ, QUILLO_RUN_TAG=self.tag, WINEPREFIX=os.path.join(self.work, "wineprefix"))
        self.addCleanup(self.end_leftovers)

    def end_leftovers(self):
        # Only what this test started, by id: a failing run leaves nothing behind.
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)
        for pid, _ in started_by(self.tag):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    def log_starts(self):
        try:
            with open(os.path.join(PROGRAM, "DebugLog.Txt"), "rb") as f:
                return f.read().count(b": Loaded Server File")
        except FileNotFoundError:
            return 0

    def test_ctrl_c_ends_quillo_through_its_stop_flag_and_leaves_nothing_running(self):
        starts = self.log_starts()
        # A session of its own, as a terminal gives a command its own group.
        script = subprocess.Popen([os.path.join(SOURCE, "run.sh"), "--headless", "/s"], cwd=SOURCE, env=self.env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  start_new_session=True,
                                  # A runner that ignores SIGINT would pass that on, and a
                                  # script cannot trap a signal ignored at its start.
                                  preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        lines = []
        reader = threading.Thread(target=lambda: lines.extend(l.decode(errors="replace") for l in script.stdout))
        reader.start()
        output = lambda: "".join(lines)  # noqa: E731
        self.assertTrue(wait_for(lambda: "To stop it" in output() and "settings file" in output(), 600),
                        output())
        self.assertTrue(wait_for(lambda: self.log_starts() > starts, 120), f"Quillo did not start:\n{output()}")
        self.assertTrue(started_by(self.tag), "run.sh and what it started carry the tag")

        os.killpg(script.pid, signal.SIGINT)  # the terminal's Ctrl-C goes to the whole group
        script.wait(timeout=120)
        reader.join(timeout=10)
        text = output()

        self.assertEqual(script.returncode, 130, text)
        prefix = self.env["WINEPREFIX"]
        for told in (f"Wine prefix:   {prefix}", os.path.join(prefix, "drive_c", "windows", "QUILLO.INI"),
                     "Ctrl-C", "Unload", "Installer.Flg"):
            self.assertIn(told, text)
        self.assertRegex(text, r"display: +:\d+ \(a private Xvfb")
        self.assertIn("Asking Quillo to end", text)
        self.assertNotIn("did not take the stop flag", text)
        self.assertFalse(os.path.exists(os.path.join(PROGRAM, "Installer.Flg")), "the flag is used up")
        left = wait_for(lambda: started_by(self.tag), 10, done=lambda found: not found)
        self.assertEqual(left, [], "nothing run.sh started is left running")


if __name__ == "__main__":
    unittest.main()
