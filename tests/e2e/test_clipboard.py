"""The clipboard watcher of the real program. A copied URL arrives as a
request at a real SMTP server, while other copies and the text on the
clipboard at start-up are not requested. A copied update file replaces the
data files, and the program restarts with the new gateways. A hostile
update writes nothing anywhere and does not restart it; the user is told
why it was not installed.

drive/clipboard.c puts the text on the Windows clipboard from within the
same Wine session, so the program sees the change as it sees a user's copy."""
import hashlib
import os
import shutil
import subprocess
import tempfile
import unittest

from quillo import JUST_DO_IT, ProgramFolder, mail_server, request, request_of, resident, wait_for
from window import Clipboard, MainWindow

PAGES = "webpage@pages.example.org"
URL = "http://www.example.org/copied.html"
LONGEST = "http://www.example.org/" + "a" * (512 - 28) + ".html"

# Copies in order while the program runs, each with the URL it requests
# (None: nothing is requested). Every refused copy stands before a
# requested one, so a wrongly requested copy would arrive out of turn.
COPIES = [
    (URL, URL),
    (URL + "?line-end\r\n", None),
    ("Please read http://www.example.org/in-a-sentence.html today", None),
    (LONGEST + "x" * 88, None),
    ("", None),
    ("HTTP://WWW.EXAMPLE.ORG/LOUD.HTML", "HTTP://WWW.EXAMPLE.ORG/LOUD.HTML"),
    (LONGEST, LONGEST),
]


def no_test_message(folder):
    """The one-time test message counts as sent: only requests arrive."""
    folder.write("Test Message.Flg", b" ")


class CopiedUrls(unittest.TestCase):
    def test_a_copied_url_is_requested_and_other_copies_are_not(self):
        self.assertEqual((len(LONGEST), len(COPIES[3][0])), (512, 600))
        server = self.enterContext(mail_server(self))
        folder = ProgramFolder()
        self.addCleanup(folder.cleanup)
        no_test_message(folder)
        clipboard, seen = Clipboard(), set()
        # On the clipboard before the program starts: never requested.
        clipboard.copy("http://www.example.org/before-start.html")
        with resident(self, folder, {"Confirm": JUST_DO_IT},
                      {"SMTP": f"127.0.0.1:{server.port}", "HTTPPages": PAGES}):
            for text, url in COPIES:
                with self.subTest(copied=text[:60]):
                    clipboard.copy(text)
                    if url is None:
                        continue
                    mail = server.next_mail(seen)
                    self.assertIsNotNone(mail, f"no mail for {url}")
                    self.assertEqual(request_of(mail), request(PAGES, "Page request", f"GET {url}"))
                    history = wait_for(lambda: folder.entries("History.Dat") or [], 30,
                                       done=lambda entries: entries[:1] and entries[0].startswith(url + " via "))
                    self.assertTrue(history and history[0].startswith(url + " via "),
                                    f"the request of {url} did not end: {folder.log_messages()[-3:]}")
        self.assertEqual(len(server.messages()), len([url for _, url in COPIES if url]))


def uuencoded(name, data, work):
    """`data` as GNU uuencode writes it under `name`, with CR LF line ends."""
    path = os.path.join(work, "data")
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, 0o600)
    out = subprocess.run(["uuencode", path, name], check=True, capture_output=True).stdout
    return out.replace(b"\n", b"\r\n")


def update_mail(files):
    """A mail carrying the files (name, data) as an update."""
    with tempfile.TemporaryDirectory() as work:
        blocks = b"".join(uuencoded(name, data, work) for name, data in files)
    return (b"From: updates@example.com\r\nSubject: Fresh Quillo data\r\n\r\n"
            b"Copy this whole mail to update your gateways.\r\n\r\n"
            b"---Begin Quillo Update File---\r\n" + blocks + b"---End Quillo Update File---\r\n")


FRESH_SERVERS = (b"[pages@fresh.example.org]\r\nType=0\r\nInfo=Fresh page gateway\r\nSubject=page\r\n"
                 b"verbPagesHttp=GET\r\n\r\n"
                 b"[files@fresh.example.org]\r\nType=1\r\nInfo=Fresh file gateway\r\nSubject=file\r\n"
                 b"verbBinaryHttp=GETBIN\r\n\r\n"
                 b"[ftp@fresh.example.org]\r\nType=2\r\nInfo=Fresh FTP robot\r\nSubject=ftp\r\n"
                 b"open=open\r\nbinary=binary\r\nuuencode=uuencode\r\ncd=chdir\r\nls=dir\r\nget=get\r\n"
                 b"quit=quit\r\n")
FRESH_SUGGEST = b"; fresh\r\n[Servers]\r\nHTTPPages=pages@fresh.example.org\r\nUsed=1\r\n"
COMBOS = {"cboHTTPServersPages": "pages@fresh.example.org", "cboHTTPServersBinary": "files@fresh.example.org",
          "cboFTPservers": "ftp@fresh.example.org"}

# Updates that must be refused whole: each names files the program may not
# write, beside a gateway file it may.
HOSTILE = [
    ("every kind at once", ["..\\..\\x.tpl", "C:\\x.tpl", "Quillo.exe", "evil.dll", "Installer.Flg"]),
    ("the program", ["Quillo.exe"]),
    ("a library", ["evil.dll"]),
    ("the stop signal", ["Installer.Flg"]),
    ("the debug log", ["DebugLog.Txt"]),
]


def tree(root, skip):
    """Every file under root but `skip`, with a digest of its content."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if path != skip:
                with open(path, "rb") as f:
                    found[os.path.relpath(path, root)] = hashlib.sha256(f.read()).hexdigest()
    return found


class UpdateFiles(unittest.TestCase):
    def setUp(self):
        self.clipboard, self.window = Clipboard(), MainWindow()

    def started(self, folder):
        return folder.log_messages().count("Started Quillo")

    def refusals(self, folder):
        return sum(m.startswith("Update refused: ") for m in folder.log_messages())

    def test_a_copied_update_replaces_the_gateways_and_restarts(self):
        folder = ProgramFolder()
        self.addCleanup(folder.cleanup)
        with resident(self, folder) as first:
            self.clipboard.copy(update_mail([("uservers.da3", FRESH_SERVERS), ("Suggest.Ini", FRESH_SUGGEST)]))
            box = self.window.answer()
            self.assertIsNotNone(box, f"no restart notice: {folder.log_messages()}")
            self.assertIn("Quillo will restart with fresh data", box)
            self.assertIsNotNone(wait_for(first.poll, 30), "the old copy ends")
            self.assertTrue(wait_for(lambda: folder.log_messages().count("Log trimmed") >= 2, 60),
                            "a new copy starts")
            try:
                self.assertEqual((folder.read("uservers.da3"), folder.read("Suggest.Ini")),
                                 (FRESH_SERVERS, FRESH_SUGGEST))
                self.assertIsNone(folder.read("uudecoder.tmp"))
                self.assertIsNone(folder.read("AllowDuplicateInstance.Flg"), "the new copy took the flag")
                for combo, gateway in COMBOS.items():
                    self.assertEqual(self.window.items(combo), [gateway], combo)
                # The update is still on the clipboard: the new copy does not
                # take it again at start-up.
                self.assertEqual(self.started(folder), 2)
                self.assertIn("Updated uservers.da3", folder.log_messages())
            finally:
                folder.write("Installer.Flg", b"")
                self.assertTrue(wait_for(lambda: not self.window.exists(), 60), "the new copy ends")

    def test_a_hostile_update_writes_nothing_and_does_not_restart(self):
        root = tempfile.mkdtemp(prefix="quillo-e2e-root-")
        self.addCleanup(shutil.rmtree, root, True)
        os.makedirs(os.path.join(root, "outer"))
        folder = ProgramFolder(parent=os.path.join(root, "outer"))
        self.addCleanup(folder.cleanup)
        drive_c = os.path.join(os.environ["WINEPREFIX"], "drive_c")
        with resident(self, folder) as program:
            before = tree(root, folder.file("DebugLog.Txt"))
            for what, names in HOSTILE:
                with self.subTest(what):
                    count = self.refusals(folder)
                    files = [(name, b"hostile\r\n") for name in names] + [("uservers.da3", FRESH_SERVERS)]
                    self.clipboard.copy(update_mail(files))
                    self.assertTrue(wait_for(lambda: self.refusals(folder) > count, 30),
                                    f"not refused: {folder.log_messages()[-5:]}")
                    box = self.window.answer()
                    self.assertIsNotNone(box, "the refusal is not told")
                    self.assertTrue(any(t.startswith("The update was not installed: ") for t in box), box)
            self.assertEqual(tree(root, folder.file("DebugLog.Txt")), before)
            self.assertFalse(os.path.exists(os.path.join(drive_c, "x.tpl")))
            self.assertEqual(self.window.run("answer", "1")[0], 2, "no restart notice")
            self.assertIsNone(program.poll())
            self.assertEqual(self.started(folder), 1)


if __name__ == "__main__":
    unittest.main()
