#!/usr/bin/python3
"""The IMAP test server of dovecot_server.py, proved with Python's imaplib:
logins over STARTTLS and over TLS with the test authority checked, none in
clear; no STARTTLS where it is turned off; the forged certificate refused;
delivered mails fetched back byte for byte in the order they came; a
renumbered INBOX; and no Dovecot left running when the harness ends, even
when the process that started it is killed."""
import imaplib
import os
import random
import re
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from dovecot_server import DovecotServer  # noqa: E402


def verifying_context(server):
    """What a careful client uses: the test authority only, names checked."""
    return ssl.create_default_context(cafile=server.ca_file)


def mail(subject, body):
    return b"From: files@gateway.example.org\r\nSubject: " + subject + b"\r\n\r\n" + body


# Shapes that a careless delivery would damage: 8-bit bytes, lines that
# begin with a dot or "From ", uuencoded lines, a body of 300 KiB, a last
# line without its end.
MAILS = [
    mail(b"[1 of 2] data.bin", b"begin 644 data.bin\r\nM86)C9&5F9VAI:FML;6YO<'%R<W1U=G=X>7HP,3(S-#4V-S@Y86)C9&5F9VAI\r\n"),
    mail(b"[2 of 2] data.bin", b"*:FML;6YO<'%R\r\n`\r\nend\r\n"),
    mail(b"Caf\xe9", b"Na\xefve bytes \xff\xfe in the body\r\n"),
    mail(b"dots", b".\r\n..\r\n.hidden\r\nFrom the start\r\n>From quoted\r\n"),
    mail(b"large", b"".join(b"%06d " % n + b"x" * 60 + b"\r\n" for n in range(4500))),
    mail(b"no end", b"the last line has no line end"),
    mail(b"spaces", b"trailing spaces   \r\n\ttab first\r\n"),
]


def close(imap):
    """Ends a session whatever state it is in."""
    try:
        imap.shutdown()
    except OSError:
        pass


def fetch_all(imap):
    """Every mail of the examined mailbox as (uid, bytes), in UID order."""
    status, data = imap.uid("SEARCH", None, "ALL")
    uids = [int(uid) for uid in data[0].split()]
    if not uids:
        return []
    status, data = imap.uid("FETCH", "1:*", "(BODY.PEEK[])")
    bodies = {}
    for item in data:
        if isinstance(item, tuple):
            bodies[int(re.search(rb"UID (\d+)", item[0]).group(1))] = item[1]
    return [(uid, bodies[uid]) for uid in uids]


class DovecotHarness(unittest.TestCase):
    def start(self, **options):
        work = tempfile.TemporaryDirectory(prefix="dovecot-check-")
        self.addCleanup(work.cleanup)
        return self.enterContext(DovecotServer(work.name, **options))

    def session(self, server):
        imap = imaplib.IMAP4_SSL(server.host, server.imaps_port, ssl_context=verifying_context(server), timeout=30)
        self.addCleanup(close, imap)
        imap.login(server.user, server.password)
        return imap

    def test_logins_over_starttls_and_tls_with_the_authority_checked_and_none_in_clear(self):
        server = self.start()
        clear = imaplib.IMAP4(server.host, server.imap_port, timeout=30)
        self.addCleanup(close, clear)
        self.assertIn("STARTTLS", clear.capabilities)
        with self.assertRaisesRegex(imaplib.IMAP4.error, "TLS"):
            clear.login(server.user, server.password)

        starttls = imaplib.IMAP4(server.host, server.imap_port, timeout=30)
        self.addCleanup(close, starttls)
        starttls.starttls(verifying_context(server))
        implicit = imaplib.IMAP4_SSL(server.host, server.imaps_port, ssl_context=verifying_context(server),
                                     timeout=30)
        self.addCleanup(close, implicit)
        for name, imap in (("STARTTLS", starttls), ("TLS", implicit)):
            with self.subTest(name):
                self.assertEqual(imap.login(server.user, server.password)[0], "OK")
                self.assertEqual(imap.select("INBOX", readonly=True), ("OK", [b"0"]))

    def test_without_starttls_no_tls_is_offered_on_the_imap_port_and_a_clear_login_is_refused(self):
        server = self.start(starttls=False)
        with socket.create_connection(("127.0.0.1", server.imap_port), timeout=30) as raw:
            replies = raw.makefile("rb")
            greeting = replies.readline()
            self.assertNotIn(b"STARTTLS", greeting)
            raw.sendall(b"a1 CAPABILITY\r\n")
            capability = replies.readline()
            self.assertTrue(capability.startswith(b"* CAPABILITY"), capability)
            self.assertNotIn(b"STARTTLS", capability)
            replies.readline()
            raw.sendall(b"a2 STARTTLS\r\n")
            self.assertRegex(replies.readline(), rb"^a2 (BAD|NO) ")
            raw.sendall(b'a3 LOGIN "%s" "%s"\r\n' % (server.user.encode(), server.password.encode()))
            self.assertRegex(replies.readline(), rb"^a3 NO ")
        # TLS from the first byte is still there.
        self.assertEqual(self.session(server).select("INBOX", readonly=True)[0], "OK")

    def test_the_forged_certificate_fails_verification_against_the_test_authority(self):
        server = self.start(certificate="forged")
        with self.assertRaises(ssl.SSLCertVerificationError):
            imaplib.IMAP4_SSL(server.host, server.imaps_port, ssl_context=verifying_context(server), timeout=30)
        starttls = imaplib.IMAP4(server.host, server.imap_port, timeout=30)
        self.addCleanup(close, starttls)
        with self.assertRaises(ssl.SSLCertVerificationError):
            starttls.starttls(verifying_context(server))
        # Only its authority is wrong: it is made out to localhost, and
        # trusting the one that signed it, it verifies.
        trusting = imaplib.IMAP4_SSL(server.host, server.imaps_port, ssl_context=server.tls_context(), timeout=30)
        self.addCleanup(close, trusting)
        self.assertEqual(trusting.login(server.user, server.password)[0], "OK")

    def test_mails_delivered_in_shuffled_order_come_back_in_that_order_byte_for_byte(self):
        server = self.start()
        mails = MAILS[:]
        random.Random(7).shuffle(mails)
        first, later = mails[:4], mails[4:]
        names = server.deliver_many(first)
        self.assertEqual(sorted(os.listdir(os.path.join(server.maildir, "new"))), sorted(names))
        self.assertEqual(os.listdir(os.path.join(server.maildir, "tmp")), [])

        imap = self.session(server)
        imap.select("INBOX", readonly=True)
        seen = fetch_all(imap)
        self.assertEqual([body for _, body in seen], first)
        imap.logout()

        # Delivered while the server runs, between sessions: the next
        # session sees them after the others.
        server.deliver_many(later)
        imap = self.session(server)
        self.assertEqual(imap.select("INBOX", readonly=True), ("OK", [str(len(mails)).encode()]))
        again = fetch_all(imap)
        self.assertEqual([body for _, body in again], mails)
        self.assertEqual(again[:len(first)], seen, "the first mails keep their UIDs")

    def test_renumber_gives_inbox_a_new_uidvalidity_and_keeps_the_mails(self):
        server = self.start()
        server.deliver_many(MAILS[:3])
        imap = self.session(server)
        imap.select("INBOX", readonly=True)
        before = int(imap.response("UIDVALIDITY")[1][0])
        imap.logout()

        returned = server.renumber()

        imap = self.session(server)
        imap.select("INBOX", readonly=True)
        after = int(imap.response("UIDVALIDITY")[1][0])
        self.assertNotEqual(after, before)
        self.assertEqual(after, returned)
        self.assertEqual([body for _, body in fetch_all(imap)], MAILS[:3])

    def test_no_dovecot_is_left_when_the_harness_ends_or_its_process_is_killed(self):
        server = self.start()
        group = server.process.pid
        server.__exit__(None, None, None)
        self.assertEqual(live_processes_of_group(group), [])
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", server.imap_port), timeout=5).close()

        starting = [sys.executable, "-c", "import sys, time; sys.path.insert(0, sys.argv[1]); "
                    "from dovecot_server import DovecotServer; "
                    "server = DovecotServer(sys.argv[2]).__enter__(); "
                    "print(server.process.pid, flush=True); time.sleep(120)"]
        with tempfile.TemporaryDirectory(prefix="dovecot-check-") as work, \
                subprocess.Popen(starting + [here, work], stdout=subprocess.PIPE) as starter:
            self.addCleanup(starter.kill)
            group = int(starter.stdout.readline())
            self.assertNotEqual(live_processes_of_group(group), [])
            starter.send_signal(signal.SIGKILL)
            deadline = time.monotonic() + 30
            while live_processes_of_group(group) and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertEqual(live_processes_of_group(group), [])


def live_processes_of_group(group):
    """The processes of the process group that are running (not zombies)."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[2]) == group and fields[0] != "Z":
                found.append(int(entry))
    return found


if __name__ == "__main__":
    unittest.main()
