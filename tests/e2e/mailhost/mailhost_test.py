#!/usr/bin/python3
"""quillo-gateway behind a real mail host (mailhost.py): Postfix takes the
user's requests on its submission port (STARTTLS and a login through
Dovecot), hands them to the gateway through the README's alias pipe or a
pipe service, and delivers the gateway's replies into the user's Maildir,
read back over IMAP with TLS. What Postfix makes of the gateway's exit
status is checked in its queue and its log: a mail answered, ignored or
answered with an error is done with; a gateway that cannot work keeps the
mail queued for a later try, never bounced.

QUILLO_GATEWAY names the gateway program of the native build. Postfix runs
only as root: as another user the tests are skipped."""
import binascii
import email
import email.policy
import imaplib
import os
import random
import re
import signal
import smtplib
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

here = os.path.dirname(os.path.abspath(__file__))
e2e = os.path.dirname(here)
sys.path[:0] = [here, e2e, os.path.join(e2e, "imap")]
from mailhost import MailHost  # noqa: E402
from dovecot_check import live_processes_of_group  # noqa: E402
from round_trip import WebServer  # noqa: E402

GATEWAY = os.environ.get("QUILLO_GATEWAY", "")
PAGE = b"<html><body><h1>Harbour notes</h1><p>The ferry leaves at nine.</p></body></html>\n"
FILE = random.Random(5).randbytes(150 * 1024)
PART = re.compile(r"\[(\d+) of (\d+)\]")
# The gateway's timeouts in these tests: a silent server is given up soon.
TIMEOUT_SECONDS = 3


def request(host, body, sender=None, message_id=None):
    """A request mail as Quillo sends one, from `sender` (default: the user)."""
    return (f"From: {sender or host.user_address}\r\nTo: {host.gateway_address}\r\nSubject: request\r\n"
            f"Message-ID: <{message_id or time.time_ns()}@client.example.test>\r\n\r\n{body}\r\n").encode()


def read_over_imap(host):
    """Every mail of the user's INBOX in UID order, fetched over STARTTLS on
    Dovecot's IMAP port with the test authority checked."""
    imap = imaplib.IMAP4(host.host, host.imap_port, timeout=30)
    try:
        imap.starttls(ssl_context=host.tls_context())
        imap.login(host.user, host.password)
        imap.select("INBOX", readonly=True)
        _, data = imap.uid("SEARCH", None, "ALL")
        mails = []
        for uid in data[0].split():
            _, parts = imap.uid("FETCH", uid, "(BODY.PEEK[])")
            mails.append(parts[0][1])
        return mails
    finally:
        imap.logout()


def wait_until(find, timeout=30):
    """What `find` returns once it is true, asked every tenth of a second."""
    deadline = time.monotonic() + timeout
    while not (found := find()) and time.monotonic() < deadline:
        time.sleep(0.1)
    return found


def parsed(raw):
    return email.message_from_bytes(raw, policy=email.policy.default)


def body_text(mail):
    part = mail.get_body(preferencelist=("plain",))
    return part.get_content() if part else ""


def uudecoded(parts):
    """The file in the uuencoded parts (parsed mails in part order), decoded
    line by line with binascii, which no one here wrote."""
    lines = "".join(body_text(part) for part in parts).splitlines()
    begin = next(i for i, line in enumerate(lines) if line.startswith("begin "))
    data = b""
    for line in lines[begin + 1:]:
        if line == "end":
            return data
        if line:
            data += binascii.a2b_uu(line)
    raise AssertionError("no end line")


class SilentServer:
    """A loopback port that takes every connection and never says a word."""

    def __init__(self):
        self.socket = socket.create_server(("127.0.0.1", 0))
        self.port = self.socket.getsockname()[1]
        self.held = []

    def __enter__(self):
        threading.Thread(target=self._accept, daemon=True).start()
        return self

    def _accept(self):
        while True:
            try:
                self.held.append(self.socket.accept()[0])
            except OSError:
                return

    def __exit__(self, *exc):
        self.socket.close()
        for connection in self.held:
            connection.close()


class HostTest(unittest.TestCase):
    """One mail host for the class, its gateway delivered to by `delivery`
    (and MailHost's other options in `host_options`), and a web server
    with a page and a file."""

    delivery = "alias"
    host_options = {}
    page, file = PAGE, FILE

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("Postfix runs only as root")
        if not (GATEWAY and os.access(GATEWAY, os.X_OK)):
            raise AssertionError(f"no quillo-gateway program at {GATEWAY!r} (QUILLO_GATEWAY)")
        work = cls.enterClassContext(tempfile.TemporaryDirectory(prefix="quillo-mailhost-"))
        os.chmod(work, 0o711)  # Postfix and the gateway reach their folders below it
        cls.work = work
        web = os.path.join(work, "web")
        os.makedirs(web)
        for name, data in (("notes.html", cls.page), ("archive.bin", cls.file)):
            with open(os.path.join(web, name), "wb") as f:
                f.write(data)
        cls.web = cls.enterClassContext(WebServer(web))
        cls.silent = cls.enterClassContext(SilentServer())
        settings = {"Limits": {"TimeoutSeconds": TIMEOUT_SECONDS, "ConnectTimeoutSeconds": TIMEOUT_SECONDS}}
        cls.host = cls.enterClassContext(MailHost(os.path.join(work, "host"), GATEWAY, settings,
                                                  delivery=cls.delivery, **cls.host_options))

    def replies(self, before, count, timeout=60):
        """The `count` mails delivered after the first `before`, as IMAP gives
        them, parsed; the Maildir must hold exactly that many."""
        self.host.wait_for_mail(before + count, timeout)
        self.host.wait_for_empty_queue()
        mails = read_over_imap(self.host)
        self.assertEqual(len(mails), before + count, [parsed(raw)["Subject"] for raw in mails[before:]])
        return [parsed(raw) for raw in mails[before:]]

    def assert_done_with(self, deliveries):
        """Postfix handed the gateway its mail and the pipe exited 0 without
        a word: nothing is queued, nothing to retry or bounce."""
        status, text = self.host.wait_for_delivery(self.host.gateway_address, deliveries)[-1]
        self.assertEqual(status, "sent", text)
        if self.delivery == "pipe":
            self.assertEqual(text, "delivered via quillo service", "the pipe said something")
        # The gateway's reply may still be on its way to the Maildir; the
        # request itself and any bounce must be gone.
        gateway = self.host.gateway_address
        held = [m for m in self.host.queue()
                if m["sender"] == "" or any(r["address"] == gateway for r in m["recipients"])]
        self.assertEqual(held, [])


class EnvelopeSenders:
    """The reply goes to the envelope sender as Postfix gives it (the
    Return-Path that the alias pipe's local delivery writes, or the pipe
    service's --sender ${sender}), not to the mail's From; a bounce, with
    the empty sender, gets no answer and is done with."""

    def test_the_envelope_sender_is_answered_and_a_bounce_is_not(self):
        host = self.host
        url = self.web.url("notes.html")
        # A From and a Return-Path outside the host: a reply there would be
        # refused by Postfix.
        forged = b"Return-Path: <someone@elsewhere.test>\r\n"
        cases = [("a request", host.user_address, 1, rf"from=<{host.user_address}> .* outcome=answered "),
                 ("a bounce", "", 0, r'from=<> .* outcome=ignored .* note="a bounce \(empty envelope sender\)"')]
        for what, sender, count, logged in cases:
            with self.subTest(what):
                before = len(host.mails())
                done = len(host.deliveries(host.gateway_address))
                host.submit(forged + request(host, f"PAGE {url}", sender="someone@elsewhere.test"), sender=sender)
                self.assert_done_with(done + 1)
                mails = self.replies(before, count)
                if count:
                    self.assertEqual(mails[0]["To"], host.user_address)
                    self.assertIn("The ferry leaves at nine.", body_text(mails[0]))
                self.assertRegex(host.gateway_log().splitlines()[-1], logged)


class GatewayBehindPostfix(HostTest, EnvelopeSenders):
    """The gateway piped from the test's alias map, as the README's recipe
    writes it."""

    def test_a_page_comes_back_into_the_users_maildir(self):
        host = self.host
        before = len(host.mails())
        host.submit(request(host, f"PAGE {self.web.url('notes.html')}"))
        [reply] = self.replies(before, 1)
        self.assertEqual(reply["From"], host.gateway_address)
        self.assertEqual(reply["To"], host.user_address)
        self.assertEqual(reply["Auto-Submitted"], "auto-replied")
        self.assertIn("The ferry leaves at nine.", body_text(reply))
        self.assertNotIn("<p>", body_text(reply))
        self.assertEqual([(a.get_filename(), a.get_payload(decode=True)) for a in reply.iter_attachments()],
                         [("notes.html", PAGE)])
        self.assert_done_with(1)
        self.assertRegex(host.gateway_log().splitlines()[-1],
                         rf"from=<{host.user_address}> request=\"PAGE http://127\.0\.0\.1:\d+/notes\.html\" "
                         r"outcome=answered")

    def test_a_file_in_several_parts_arrives_whole(self):
        host = self.host
        before = len(host.mails())
        done = len(host.deliveries(host.gateway_address))
        host.submit(request(host, f"FILE {self.web.url('archive.bin')}\r\nSPLIT 20"))
        # 150 KiB uuencoded is some 207 KB: eleven parts of 20 KiB.
        parts = self.replies(before, 11)
        numbers = sorted((int(PART.search(part["Subject"])[1]), int(PART.search(part["Subject"])[2]), i)
                         for i, part in enumerate(parts))
        self.assertEqual([(n, total) for n, total, _ in numbers], [(n, 11) for n in range(1, 12)])
        self.assertEqual(uudecoded([parts[i] for _, _, i in numbers]), FILE)
        self.assert_done_with(done + 1)

    def test_a_fetch_that_times_out_is_answered_with_the_reason_and_not_retried(self):
        host = self.host
        before = len(host.mails())
        done = len(host.deliveries(host.gateway_address))
        started = time.monotonic()
        host.submit(request(host, f"PAGE http://127.0.0.1:{self.silent.port}/never"))
        [reply] = self.replies(before, 1)
        self.assertGreaterEqual(time.monotonic() - started, TIMEOUT_SECONDS)
        self.assertIn("timed out", body_text(reply))
        self.assertEqual(reply["To"], host.user_address)
        self.assert_done_with(done + 1)
        self.assertEqual(len(host.deliveries(host.gateway_address)), done + 1, "tried once")

    def test_a_gateway_that_cannot_work_keeps_the_mail_queued_until_it_can(self):
        """Exit status 75: Postfix defers the mail with the gateway's words,
        bounces nothing, and delivers it once the fault is mended and the
        queue flushed."""
        host = self.host
        with open(host.gateway_config_file) as f:
            settings = f.read()

        def write_settings(text):
            with open(host.gateway_config_file, "w") as f:
                f.write(text)

        state_owner = os.stat(host.state_folder)
        faults = [
            ("a state folder it cannot write", lambda: os.chown(host.state_folder, 0, 0),
             lambda: os.chown(host.state_folder, state_owner.st_uid, state_owner.st_gid),
             "cannot lock the state folder"),
            ("a mistake in its settings", lambda: write_settings(settings + "[Limits]\nTimeOut=5\n"),
             lambda: write_settings(settings), "unknown key TimeOut in [Limits]"),
        ]
        for what, break_it, mend_it, reason in faults:
            with self.subTest(what):
                before = len(host.mails())
                done = len(host.deliveries(host.gateway_address))
                break_it()
                try:
                    host.submit(request(host, f"PAGE {self.web.url('notes.html')}"))
                    status, text = host.wait_for_delivery(host.gateway_address, done + 1)[-1]
                    self.assertEqual(status, "deferred", text)
                    self.assertIn(reason, text)
                    [queued] = wait_until(lambda: [mail for mail in host.queue() if mail["queue_name"] == "deferred"])
                    self.assertEqual([r["address"] for r in queued["recipients"]], [host.gateway_address])
                    self.assertIn(reason, queued["recipients"][0]["delay_reason"])
                    self.assertEqual(host.mails()[before:], [], "no reply and no bounce")
                finally:
                    mend_it()
                host.flush()
                [reply] = self.replies(before, 1)
                self.assertIn("The ferry leaves at nine.", body_text(reply))
                self.assert_done_with(done + 2)

    def test_submission_wants_tls_and_a_good_login(self):
        host = self.host
        mail = request(host, f"PAGE {self.web.url('notes.html')}")
        with smtplib.SMTP(host.host, host.submission_port, timeout=30) as smtp:
            smtp.ehlo()
            self.assertTrue(smtp.has_extn("starttls"))
            self.assertFalse(smtp.has_extn("auth"), "AUTH offered in clear")
            with self.assertRaises(smtplib.SMTPSenderRefused) as refused:
                smtp.sendmail(host.user_address, [host.gateway_address], mail)
            self.assertEqual(refused.exception.smtp_code, 530)
            self.assertIn(b"Must issue a STARTTLS command first", refused.exception.smtp_error)

        with smtplib.SMTP(host.host, host.submission_port, timeout=30) as smtp:
            smtp.starttls(context=host.tls_context())
            with self.assertRaises(smtplib.SMTPRecipientsRefused) as refused:
                smtp.sendmail(host.user_address, [host.gateway_address], mail)
            code, words = refused.exception.recipients[host.gateway_address]
            self.assertEqual(code, 554, "no login, no mail")
            self.assertIn(b"Access denied", words)

        with self.assertRaises(smtplib.SMTPAuthenticationError) as refused:
            host.submit(mail, host.user, host.password + "x")
        self.assertEqual(refused.exception.smtp_code, 535)
        self.assertIn(b"authentication failed", refused.exception.smtp_error)

        # Logged in, for nowhere but this host: nothing leaves the machine.
        with self.assertRaises(smtplib.SMTPRecipientsRefused) as refused:
            host.submit(mail, to=["someone@elsewhere.test"])
        code, words = refused.exception.recipients["someone@elsewhere.test"]
        self.assertEqual(code, 554)
        self.assertIn(b"Relay access denied", words)
        self.assertEqual(host.queue(), [])


class PipeService(HostTest, EnvelopeSenders):
    """The gateway as a pipe service of master.cf, given the sender with
    --sender ${sender}, as the README's recipe writes it."""

    delivery = "pipe"


class NothingLeftRunning(unittest.TestCase):
    def test_no_server_is_left_when_the_process_that_started_them_is_killed(self):
        if os.geteuid() != 0:
            self.skipTest("Postfix runs only as root")
        starting = [sys.executable, "-c", "import sys, time; sys.path.insert(0, sys.argv[1]); "
                    "from mailhost import MailHost; host = MailHost(sys.argv[2], sys.argv[3]).__enter__(); "
                    "print(host.master_pid, host.dovecot.process.pid, flush=True); time.sleep(120)"]
        with tempfile.TemporaryDirectory(prefix="quillo-mailhost-") as work, \
                subprocess.Popen(starting + [here, os.path.join(work, "host"), GATEWAY or "/bin/false"],
                                 stdout=subprocess.PIPE) as starter:
            os.chmod(work, 0o711)
            self.addCleanup(starter.kill)
            groups = [int(pid) for pid in starter.stdout.readline().split()]
            self.assertEqual(len(groups), 2)
            for group in groups:
                self.assertNotEqual(live_processes_of_group(group), [])
            starter.send_signal(signal.SIGKILL)
            deadline = time.monotonic() + 30
            while any(live_processes_of_group(group) for group in groups) and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertEqual([live_processes_of_group(group) for group in groups], [[], []])


if __name__ == "__main__":
    unittest.main()
