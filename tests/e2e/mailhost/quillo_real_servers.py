#!/usr/bin/python3
"""The whole path on the servers people run (mailhost.py): the real
Quillo.exe under Wine sends its requests through Postfix's submission port
with STARTTLS and a login checked by Dovecot; Postfix hands them to
quillo-gateway through the alias pipe; the gateway's replies go back
through Postfix into the user's Dovecot mailbox; Quillo's Fetch Replies
reads them over IMAP with TLS and decodes them into downloads. No clipboard
and no copy by hand anywhere.

QUILLO_EXE, QUILLO_DATA and QUILLO_GATEWAY as for the other end-to-end
tests. Postfix runs only as root: as another user the tests are skipped."""
import os
import random
import re
import sys
import unittest

here = os.path.dirname(os.path.abspath(__file__))
e2e = os.path.dirname(here)
sys.path[:0] = [here, e2e, os.path.join(e2e, "imap")]
from mailhost_test import HostTest  # noqa: E402
from quillo import JUST_DO_IT, ProgramFolder, keep_demo_downloads, settings, wait_for, wine_path, write_settings  # noqa: E402,E501
from window import IDOK, MainWindow, answer_dialog  # noqa: E402

FILE = random.Random(29).randbytes(2 * 1024 * 1024)
# scripts/demo.sh --real-servers: the window shows and every step is told.
DEMO = bool(os.environ.get("QUILLO_DEMO"))


def say(text):
    if DEMO:
        print(text, flush=True)


def add_gateway(folder, address):
    """The program folder's gateway file gets the sample gateway's section
    under the address the operator gives the host's gateway."""
    servers = folder.read("uservers.da3").decode("latin-1")
    section = re.search(r"\[gateway@quillo\.example\]\r?\n(.*?)(?=\r?\n\[|\Z)", servers, re.S).group(1)
    folder.write("uservers.da3", (servers + f"\r\n[{address}]\r\n" + section + "\r\n").encode("latin-1"))


def host_settings(host, sealed, submission_port, imap_port, security=1, incoming=None):
    """Quillo's settings for the host: requests through `submission_port`
    (STARTTLS with `security` 1) with the user's login (`sealed`: the
    password as the settings store it), replies from `imap_port` with TLS;
    `incoming` adds to or replaces the keys of [Incoming]."""
    return settings(
        {"Email": host.user_address, "Confirm": JUST_DO_IT, "prefBinaryFormat": 0, "Chunks": 1, "ChunkSize": 60},
        {"SMTP": f"localhost:{submission_port}", "Security": security, "User": host.user, "Password": sealed,
         "TrustedAuthority": wine_path(host.ca_file), "HTTPPages": host.gateway_address,
         "HTTPBinary": host.gateway_address},
        {"Server": f"localhost:{imap_port}", "Security": 1, "SameLogin": 1, **(incoming or {})})


class QuilloOnHost(HostTest):
    """Quillo under Wine, a program folder of its own per test, set up to
    send to the host's gateway and to read the user's mailbox."""

    def setUp(self):
        self.folder = ProgramFolder(parent=self.work)
        self.addCleanup(self.folder.cleanup)
        self.addCleanup(write_settings, None)
        self.folder.keep_servers()
        add_gateway(self.folder, self.host.gateway_address)

    def start(self, password=None, security=1, incoming=None):
        """Starts Quillo; `incoming` adds to or replaces the keys of its
        [Incoming] section."""
        window = MainWindow()
        sealed = window.protect(password or self.host.password)
        write_settings(host_settings(self.host, sealed, self.host.submission_port, self.host.imaps_port, security,
                                     incoming))
        say(f"Quillo starts in {self.folder.path}: it sends through Postfix's submission port "
            f"{self.host.submission_port} (STARTTLS, login {self.host.user}) and reads its mailbox on Dovecot's "
            f"IMAP port {self.host.imaps_port} (TLS)")
        program = self.folder.start_resident("/s", "/p" if DEMO else "/i")
        self.assertIsNotNone(program, self.folder.log_messages()[-5:])
        self.addCleanup(self.folder.stop, program)
        return window

    def request(self, window, url, mails_after):
        """Types the URL and presses Go; waits until at least `mails_after`
        mails are in the mailbox and Postfix holds nothing more. The gateway's
        replies are queued before its pipe ends, and the request leaves the
        queue only then: an empty queue means every reply is delivered."""
        say(f"Quillo requests {url}; Postfix hands the request to quillo-gateway through its alias pipe")
        window.type_url(url)
        self.host.wait_for_mail(mails_after, timeout=120)
        self.host.wait_for_empty_queue(timeout=120)

    def fetch(self, window, names, timeout=120):
        say(f"the user's mailbox holds {len(self.host.mails())} mails; Quillo's Fetch Replies reads them")
        window.click("btnFetchReplies")
        downloads = self.folder.file("downloads")
        wait_for(lambda: all(os.path.exists(os.path.join(downloads, n)) for n in names), timeout)
        wait_for(lambda: window.enabled("btnFetchReplies"), 60)
        for name in sorted(os.listdir(downloads)):
            say(f"  downloads\\{name}: {os.path.getsize(os.path.join(downloads, name))} bytes")
        return sorted(os.listdir(downloads))


class RealServers(QuilloOnHost):
    """The mail host of the gateway's own tests, with the 2 MiB file."""

    file = FILE

    def test_a_page_and_a_file_come_back_through_postfix_and_dovecot(self):
        window = self.start()
        before = len(self.host.mails())
        # The page's reply, and the one-time test message Quillo mails the user.
        self.request(window, self.web.url("notes.html"), before + 2)
        self.request(window, self.web.url("archive.bin"), before + 3)
        files = self.fetch(window, ["archive.bin", "notes.html.txt"])
        self.assertEqual(self.folder.read(os.path.join("downloads", "archive.bin")), FILE)
        self.assertIn(b"The ferry leaves at nine.", self.folder.read(os.path.join("downloads", "notes.html.txt")))
        self.assertEqual(files, ["archive.bin", "notes.html", "notes.html.txt"])
        self.assertEqual(self.host.queue(), [], "nothing waits in Postfix's queue")
        keep_demo_downloads(self.folder.file("downloads"), say)
        say("downloads\\archive.bin is byte-identical to the served file")

    def test_a_fetch_that_times_out_reaches_the_user_as_the_gateways_reason(self):
        window = self.start()
        before = len(self.host.mails())
        self.request(window, f"http://127.0.0.1:{self.silent.port}/never.html", before + 2)
        window.click("btnFetchReplies")
        texts = answer_dialog(window.run, IDOK, 120)
        self.assertIsNotNone(texts, self.folder.log_messages()[-8:])
        shown = "\n".join(texts)
        self.assertIn("A gateway did not serve a request:", shown)
        self.assertIn("was not served:", shown)
        self.assertEqual(self.host.queue(), [], "Postfix does not try the request again")

    def test_a_refused_login_gives_the_user_the_servers_words(self):
        window = self.start(password="not the password")
        window.type_url(self.web.url("notes.html"))
        texts = answer_dialog(window.run, IDOK, 120)
        self.assertIsNotNone(texts, self.folder.log_messages()[-8:])
        self.assertRegex("\n".join(texts), r"535 5\.7\.8 .*authentication failed")

    def test_without_starttls_the_password_is_never_sent(self):
        window = self.start(security=0)
        window.type_url(self.web.url("notes.html"))
        texts = answer_dialog(window.run, IDOK, 120)
        self.assertIsNotNone(texts, self.folder.log_messages()[-8:])
        self.assertIn("A login is sent only over TLS", "\n".join(texts))
        self.assertTrue(self.folder.stop(*self.folder.processes))  # the session log is written at the end
        log = (self.folder.read("SMTP.LOG") or b"").decode("latin-1")
        self.assertNotIn("AUTH", log)
        self.assertNotIn(self.host.password, log)


if __name__ == "__main__":
    unittest.main()
