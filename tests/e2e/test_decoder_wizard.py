"""The decoder wizard in the real program: a reply uuencoded by GNU uuencode,
split by GNU split and wrapped in mails by Python's email package, copied
part by part to the clipboard, lands whole in downloads; hostile names in
begin lines write nothing outside it; start-up leaves the clipboard alone.

window.py's DecoderWizard and Clipboard play the user: the clipboard, the
buttons and the message dialogs."""
import glob
import os
import random
import shutil
import subprocess
import tempfile
import unittest

from quillo import ProgramFolder, wait_for, write_settings
from window import IDOK, Clipboard
from window import DecoderWizard as Wizard

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
MAKE_PARTS = os.path.join(ROOT, "tests", "unit", "incoming", "make_parts.py")
def uuencoded_mails(folder, data, name, pieces):
    """The mails of `data` uuencoded as `name` by GNU uuencode and split into
    `pieces` by GNU split, as Python's email package writes them."""
    with open(os.path.join(folder, "data.bin"), "wb") as f:
        f.write(data)
    subprocess.run(f"uuencode data.bin {name} >file.uu && split -n l/{pieces} -d -a 3 file.uu piece.",
                   shell=True, check=True, cwd=folder)
    listed = subprocess.run(["/usr/bin/python3", MAKE_PARTS, ".", name, *sorted(glob.glob(folder + "/piece.*"))],
                            check=True, cwd=folder, capture_output=True, text=True)
    return [os.path.join(folder, line) for line in listed.stdout.split()]


class DecoderWizard(unittest.TestCase):
    def setUp(self):
        self.folder = ProgramFolder()
        self.addCleanup(self.folder.cleanup)
        self.work = tempfile.mkdtemp(prefix="quillo-decoder-")
        self.addCleanup(shutil.rmtree, self.work, True)
        write_settings()
        self.addCleanup(write_settings, None)
        self.wizard = Wizard()

    def start(self):
        p = self.folder.start("/s", "/i")
        self.assertTrue(wait_for(lambda: "Log trimmed" in self.folder.log_messages(), 60),
                        self.folder.log_messages())
        self.addCleanup(self.folder.stop, p, timeout=60)
        return p

    def open_wizard(self):
        self.assertTrue(self.wizard.open(), self.wizard.state())
        self.assertEqual(self.wizard.state().get("main"), "0", "the main window makes way")

    def press(self, mail, expect):
        """Copies the mail, presses Next and waits for the part line to say `expect`."""
        self.wizard.feed(mail)
        self.assertEqual(self.wizard.wait_part(expect, 30), expect)

    def decoded(self, count):
        """Answers the "Decoded" dialogs; the texts they showed."""
        texts = []
        for _ in range(count):
            text = self.wizard.answer(IDOK, 120)
            self.assertIsNotNone(text, f"no dialog; {self.wizard.state()} {self.folder.log_messages()[-5:]}")
            texts.append(text)
        state = self.wizard.state
        self.assertEqual(wait_for(lambda: state().get("wizard"), 30, done=lambda w: w == "0"), "0")
        self.assertEqual(wait_for(lambda: state().get("main"), 30, done=lambda m: m == "1"), "1",
                         "the main window comes back")
        return texts

    def downloaded(self, name):
        return self.folder.read(os.path.join("downloads", name))

    def test_a_three_part_reply_lands_in_downloads(self):
        data = random.Random(3).randbytes(20000)
        mails = uuencoded_mails(self.work, data, "report.pdf", 3)
        self.assertEqual(len(mails), 3)
        self.start()
        self.open_wizard()
        self.press(mails[0], "Part 2")
        self.press(mails[1], "Part 3")
        self.wizard.feed(mails[2])
        texts = self.decoded(1)
        self.assertTrue(texts[0].startswith("Decoded"), texts)
        self.assertTrue(texts[0].endswith("downloads\\report.pdf"), texts)
        self.assertEqual(self.downloaded("report.pdf"), data)
        self.assertIn("NU:Subject: report.pdf [3 of 3]", self.folder.log_messages())
        self.assertIsNone(self.folder.read("uudecoder.tmp"))

    def test_hostile_names_write_nothing_outside_downloads(self):
        names = {"..\\..\\escaped.bin": "escaped.bin", "C:\\rooted.bin": "rooted.bin", "CON": "_CON"}
        blocks = []
        for number, (name, _) in enumerate(names.items()):
            with open(os.path.join(self.work, "data.bin"), "wb") as f:
                f.write(bytes([number]) * 100)
            encoded = subprocess.run(["uuencode", "data.bin", "x"], cwd=self.work, check=True,
                                     capture_output=True, text=True).stdout
            blocks.append(encoded.replace("begin 644 x", "begin 644 " + name, 1))
        mail = os.path.join(self.work, "hostile.txt")
        with open(mail, "w", newline="\r\n") as f:
            f.write("Subject: your files\n\n" + "".join(blocks))
        drive_c = os.path.join(os.environ["WINEPREFIX"], "drive_c")
        self.start()
        self.open_wizard()
        self.wizard.feed(mail)
        texts = self.decoded(3)
        for number, safe in enumerate(names.values()):
            self.assertTrue(texts[number].endswith("downloads\\" + safe), texts)
            self.assertEqual(self.downloaded(safe), bytes([number]) * 100)
        downloads = self.folder.file("downloads")
        self.assertEqual(sorted(os.listdir(downloads)), sorted(names.values()))
        written = set(names.values()) | {"escaped.bin", "rooted.bin", "CON", "x"}
        for folder, _, files in os.walk(self.folder.path):
            if folder != downloads:
                self.assertFalse(written & set(files), folder)
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(self.folder.path), "escaped.bin")))
        self.assertFalse(os.path.exists(os.path.join(drive_c, "rooted.bin")))

    def test_start_up_leaves_the_clipboard_and_removes_a_stale_joined_file(self):
        clipboard = Clipboard()
        clipboard.copy("the user's own text")
        self.folder.write("uudecoder.tmp", b"PseudoHeader: x\r\n\r\nbegin 644 stale\r\n")
        self.start()
        self.assertEqual(clipboard.paste(), ["the user's own text"])
        self.assertIsNone(self.folder.read("uudecoder.tmp"))


if __name__ == "__main__":
    unittest.main()
