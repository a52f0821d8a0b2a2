"""Requests made in the real window reach a real SMTP server: typed URLs for
every sample gateway form, and hot-list entries; each leaves its history
entry in History.Dat. The first typed request of a run is followed by the
one-time test message to the user."""
import unittest

from quillo import (JUST_DO_IT, SENDER, ProgramFolder, history_entry, mail_server, request, request_of,
                    resident, wait_for)
from window import MainWindow

# The gateways of the sample directory (data/uservers.da3).
PAGES, LETTERS = "webpage@pages.example.org", "www@letters.example.net"
FILES, FTPMAIL = "files@fetch.example.org", "ftpmail@ftp.example.com"
MIRROR, AGENT = "getfile@mirror.example.net", "agent@all.example.com"
ZIP = "http://www.example.org/files/tool.zip"

# One program run per gateway choice and reply format. Each row: the text
# typed into the URL box, the URL requested, and the mail the gateway gets
# (recipient, subject, body).
TYPED = [
    ({"HTTPPages": PAGES, "HTTPBinary": FILES, "FTP": FTPMAIL},
     {"prefBinaryFormat": 0, "Chunks": 1, "ChunkSize": 60}, [
         ("www.example.org", "http://www.example.org/",
          PAGES, "Page request", "GET http://www.example.org/"),
         (f"  {ZIP}  ", ZIP, FILES, "file request", f"GETBIN {ZIP}\r\nFORMAT UUENCODE\r\nSPLIT 60\r\n"),
         ("ftp.example.com/pub/tools/tool.zip", "ftp://ftp.example.com/pub/tools/tool.zip", FTPMAIL, "",
          "open ftp.example.com\r\nbinary\r\nuuencode\r\nchunksize 60000\r\nchdir /pub/tools\r\n"
          "get tool.zip\r\nquit\r\n"),
     ]),
    ({"HTTPPages": LETTERS, "HTTPBinary": FILES, "FTP": MIRROR},
     {"prefBinaryFormat": 1, "Chunks": 0}, [
         ("http://www.example.org/news/#today", "http://www.example.org/news/",
          LETTERS, "web", "BEGIN\r\nSEND http://www.example.org/news/\r\nEND\r\n"),
         (ZIP, ZIP, FILES, "file request", f"GETBIN {ZIP}\r\nFORMAT MIME\r\nNOSPLIT\r\n"),
         ("ftp://ftp.example.net/pub/readme.txt", "ftp://ftp.example.net/pub/readme.txt", MIRROR, "get",
          "host ftp.example.net\r\nfile pub/readme.txt\r\nencode mime\r\n\r\n"),
     ]),
    ({"HTTPPages": AGENT, "HTTPBinary": AGENT, "FTP": AGENT},
     {"prefBinaryFormat": 1, "Chunks": 1, "ChunkSize": 30}, [
         ("http://www.example.com/page.html", "http://www.example.com/page.html",
          AGENT, "fetch", "PAGE http://www.example.com/page.html"),
         ("http://www.example.com/a.zip", "http://www.example.com/a.zip",
          AGENT, "fetch", "FILE  http://www.example.com/a.zip"),
         ("ftp://ftp.example.com/pub/", "ftp://ftp.example.com/pub/", AGENT, "",
          "open ftp.example.com\r\nbin\r\nmime\r\nSPLIT 30k\r\ncd /pub\r\nls\r\nquit\r\n"),
     ]),
]

# Hot-list lines (HotList.Dat), each with the URL it requests and its mail;
# the gateways are the first run's of TYPED.
HOT_LIST = [
    ("Fetch the news -> http://www.example.org/news/", "http://www.example.org/news/",
     PAGES, "Page request", "GET http://www.example.org/news/"),
    (ZIP, ZIP, FILES, "file request", f"GETBIN {ZIP}\r\nFORMAT UUENCODE\r\nSPLIT 60\r\n"),
    ("Join the list -> mailserver:list@example.org\x9fsubscribe\x9fsubscribe quillo\x9fend",
     "mailserver:list@example.org\x9fsubscribe\x9fsubscribe quillo\x9fend",
     "list@example.org", "subscribe", "subscribe quillo\r\nend"),
]

# The hot list shipped in data/HotList.Dat, with the program's own gateway
# chosen for everything: each entry's URL and the body of its mail.
OWN = "gateway@quillo.example"
HELLO = "http://ftp.gnu.org/gnu/hello/hello-2.12.1.tar.gz"
SHIPPED_HOT_LIST = [
    (f"mailserver:{OWN}\x9fquillo request\x9fHELP", "HELP"),
    ("http://www.debian.org/", "PAGE http://www.debian.org/"),
    (HELLO, f"FILE {HELLO}\r\nUUENCODE\r\nSPLIT 60\r\n"),
]


class Requests(unittest.TestCase):
    def setUp(self):
        self.server = self.enterContext(mail_server(self))
        self.seen = set()
        self.window = MainWindow()

    def run_program(self, folder, servers, general):
        return resident(self, folder, dict(general, Confirm=JUST_DO_IT),
                        dict(servers, SMTP=f"127.0.0.1:{self.server.port}"))

    def check_sent(self, folder, url, to, subject, body):
        """The next mail is this request, and the history's top entry names it."""
        sent = len(folder.entries("History.Dat") or [])
        mail = self.server.next_mail(self.seen)
        self.assertIsNotNone(mail, f"no mail for {url}")
        self.assertEqual(request_of(mail), request(to, subject, body))
        history = wait_for(lambda: folder.entries("History.Dat") or [], 60,
                           done=lambda entries: len(entries) > sent)
        self.assertEqual(len(history), sent + 1)
        self.assertRegex(history[0], history_entry(url, to))

    def check_test_message(self, folder):
        mail = self.server.next_mail(self.seen)
        self.assertIsNotNone(mail, "no test message")
        self.assertEqual((mail["X-RcptTo"], mail["Subject"]), (SENDER, "Test Message from your copy of Quillo"))
        self.assertTrue(wait_for(lambda: folder.read("Test Message.Flg") is not None, 60))

    def test_typed_urls_reach_each_gateway_form(self):
        for servers, general, rows in TYPED:
            folder = ProgramFolder()
            self.addCleanup(folder.cleanup)
            with self.subTest(servers=servers), self.run_program(folder, servers, general):
                for i, (typed, url, to, subject, body) in enumerate(rows):
                    self.window.type_url(typed)
                    self.check_sent(folder, url, to, subject, body)
                    if i == 0:
                        self.check_test_message(folder)

    def test_hot_list_entries_are_requested(self):
        folder = ProgramFolder()
        self.addCleanup(folder.cleanup)
        folder.write("HotList.Dat", "".join(row[0] + "\r\n" for row in HOT_LIST).encode("latin-1"))
        servers, general, _ = TYPED[0]
        with self.run_program(folder, servers, general):
            self.assertFalse(self.window.enabled("btnRequest"), "nothing selected: Request is disabled")
            for i, (_, url, to, subject, body) in enumerate(HOT_LIST):
                self.window.select("lstHot", i)
                self.assertTrue(self.window.click("btnRequest"))
                self.check_sent(folder, url, to, subject, body)

    def test_the_shipped_hot_list_asks_our_own_gateway(self):
        folder = ProgramFolder()
        self.addCleanup(folder.cleanup)
        own = {"HTTPPages": OWN, "HTTPBinary": OWN, "FTP": OWN}
        with self.run_program(folder, own, {"prefBinaryFormat": 0, "Chunks": 1, "ChunkSize": 60}):
            for i, (url, body) in enumerate(SHIPPED_HOT_LIST):
                self.window.select("lstHot", i)
                self.assertTrue(self.window.click("btnRequest"))
                self.check_sent(folder, url, OWN, "quillo request", body)


if __name__ == "__main__":
    unittest.main()
