"""Drives the running program's main window from Linux.

drive/window_driver.c, built with the MinGW compiler on first use and run
under Wine, finds the window by its controls and sends what the user's
typing and clicks would send. It works on the hidden window as well, so the
tests need no window manager, no focus and no screen positions."""
import atexit
import os
import shutil
import subprocess
import tempfile

from quillo import wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
RESOURCES = os.path.join(HERE, "..", "..", "resources")
IDOK = 1

_built = {}


def built(source):
    """A Windows helper program built from a C file (which may include the
    program's resource.h), once per test process."""
    if source not in _built:
        folder = tempfile.mkdtemp(prefix="quillo-driver-")
        atexit.register(shutil.rmtree, folder, True)
        exe = os.path.join(folder, os.path.splitext(os.path.basename(source))[0] + ".exe")
        subprocess.run(["i686-w64-mingw32-gcc", "-O1", "-Wall", "-static", "-I", RESOURCES,
                        "-o", exe, source, "-luser32", "-lcrypt32"], check=True)
        _built[source] = exe
    return _built[source]


def run_helper(source, *commands):
    """Runs a helper under Wine; its exit status and printed lines."""
    done = subprocess.run(["wine", built(source), *commands], stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=60)
    return done.returncode, done.stdout.decode("latin-1").replace("\r\n", "\n").splitlines()


def answer_dialog(run, button, timeout):
    """Waits for a message dialog of the program, presses its button through
    a driver's `run` and returns the dialog's texts; None when none came."""
    code, lines = wait_for(lambda: run("answer", str(button)), timeout, step=0.5,
                           done=lambda result: result[0] == 0)
    return lines if code == 0 else None


class DriverError(Exception):
    pass


class MainWindow:
    """The main window of the one Quillo running in this Wine prefix."""

    SOURCE = os.path.join(HERE, "drive", "window_driver.c")

    def run(self, *commands):
        return run_helper(self.SOURCE, *commands)

    def _do(self, *commands):
        code, lines = self.run(*commands)
        if code != 0:
            raise DriverError(f"{commands}: exit {code} {lines}")
        return lines

    def type_url(self, text):
        """Types the text into the URL box and presses Go."""
        self._do("settext", "txtURL", text, "click", "btnGo")

    def enabled(self, control):
        return self._do("enabled", control) == ["1"]

    def protect(self, text):
        """`text` sealed as the settings file stores a password."""
        code, lines = self.run("protect", text)
        if code != 0 or not lines:
            raise DriverError(f"cannot protect a password: {lines}")
        return lines[0]

    def click(self, button, wait=30):
        """Clicks the button once it is enabled; False when it stays disabled
        (a state change may wait for a notice to close)."""
        if not wait_for(lambda: self.enabled(button), wait, step=0.5):
            return False
        self._do("click", button)
        return True

    def select(self, list_box, index):
        self._do("select", list_box, str(index))

    def items(self, list_box):
        return self._do("items", list_box)

    def answer(self, button=IDOK, timeout=60):
        """Waits for a message box of the program, presses its button and
        returns the box's texts; None when no box came."""
        return answer_dialog(self.run, button, timeout)

    def exists(self):
        """Whether a main window is there (hidden or shown)."""
        return self.run("enabled", "txtURL")[0] == 0


class Clipboard:
    """The Windows clipboard, filled by drive/clipboard.c as a user's copy
    fills it. The helper runs in the same Wine session as the program, so a
    copy reaches the clipboard viewers without the X selection in between."""

    SOURCE = os.path.join(HERE, "drive", "clipboard.c")

    def copy(self, text):
        """Puts the text (bytes, or str taken as Latin-1) on the clipboard;
        the time of the change, on the clock of time.time()."""
        data = text.encode("latin-1") if isinstance(text, str) else text
        with tempfile.NamedTemporaryFile(prefix="quillo-copy-") as f:
            f.write(data)
            f.flush()
            code, lines = run_helper(self.SOURCE, "copy", f.name)
        if code != 0:
            raise DriverError(f"copy: exit {code} {lines}")
        return float(lines[-1])

    def paste(self):
        """The clipboard's text, as lines."""
        code, lines = run_helper(self.SOURCE, "paste")
        if code != 0:
            raise DriverError(f"paste: exit {code} {lines}")
        return lines


class DecoderWizard:
    """The UUDecoder wizard of the one Quillo running in this Wine prefix,
    played by drive/decoder_driver.c: opened from the main window, fed from
    the clipboard, its "Decoded" dialogs answered."""

    SOURCE = os.path.join(HERE, "drive", "decoder_driver.c")

    def run(self, *commands):
        return run_helper(self.SOURCE, *commands)

    def state(self):
        """main, wizard (visible: "1") and part (the part line's text)."""
        code, lines = self.run("state")
        return dict(line.split("=", 1) for line in lines) if code == 0 else {}

    def wait_part(self, expect, timeout=60):
        """Waits until the part line says `expect`; the last text it said."""
        return wait_for(lambda: self.state().get("part"), timeout, done=lambda part: part == expect)

    def open(self):
        """Presses "UUDecoder"; True once the wizard asks for part 1."""
        return self.run("open")[0] == 0 and self.wait_part("Part 1") == "Part 1"

    def feed(self, path):
        """Copies the file's text to the clipboard and presses Next."""
        code, lines = self.run("copy", path, "next")
        if code != 0:
            raise DriverError(f"feed {path}: exit {code} {lines}")

    def pick(self, folder):
        """Presses "Files..." and picks every file of the Linux folder."""
        code, lines = self.run("pick", "Z:" + os.path.abspath(folder).replace("/", "\\"))
        if code != 0:
            raise DriverError(f"pick {folder}: exit {code} {lines}")

    def cancel(self):
        self.run("cancel")

    def answer(self, button=IDOK, timeout=120):
        """Presses the button of the next message dialog; its texts as one
        string, None when no dialog came."""
        lines = answer_dialog(self.run, button, timeout)
        return None if lines is None else "\n".join(lines)
