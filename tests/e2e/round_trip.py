#!/usr/bin/python3
"""A page and a file requested by the real program and answered by
quillo-gateway, all on this machine:

  web server (http.server, 127.0.0.1)  <- the gateway fetches
  Quillo.exe under Wine --SMTP--> aiosmtpd --> the gateway's Maildir
  quillo-gateway --maildir --SMTP--> aiosmtpd --> the user's Maildir
  the user's mailbox on Dovecot --IMAP, TLS--> Fetch Replies --> downloads

gateway_round_trip.py checks it; scripts/demo.sh runs it for a person to
watch (this file run as a program). Wine's environment (WINEPREFIX,
DISPLAY) comes from the caller; QUILLO_EXE and QUILLO_DATA name the program
and its data files, as for every end-to-end test."""
import argparse
import email
import email.policy
import functools
import http.server
import mailbox
import os
import random
import re
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from quillo import (JUST_DO_IT, SENDER, ProgramFolder, keep_demo_downloads, settings, wait_for, wine_path,  # noqa: E402
                    write_settings)
from aiosmtpd_server import Aiosmtpd, delivered_at  # noqa: E402  (quillo put its folder on the path)
from window import DecoderWizard, MainWindow  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "imap"))
from dovecot_server import DovecotServer  # noqa: E402

GATEWAY = "gateway@quillo.example"  # its section in data/uservers.da3
PAGE_NAME, FILE_NAME = "news.html", "archive.bin"
PAGE = (b"<html><head><title>Station news</title></head>\n<body><h1>Station news</h1>\n"
        b"<p>The supply ship arrives on Tuesday.</p></body></html>\n")
FILE_SIZE = 2 * 1024 * 1024
CHUNK_KB = 60
PART = re.compile(r"\[(\d+) of (\d+)\] ")


class RoundTripError(Exception):
    pass


class WebServer:
    """Python's http.server on a free loopback port, in a thread of this
    process, serving the files of `folder`."""

    class Handler(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    def __init__(self, folder):
        handler = functools.partial(self.Handler, directory=folder)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.server.daemon_threads = True

    def __enter__(self):
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()

    def url(self, name):
        return f"http://127.0.0.1:{self.server.server_address[1]}/{name}"


def gateway_config(smtp_port):
    """The gateway's settings: the defaults, with loopback and any port
    allowed (the web server is on this machine, on a port of its own) and
    its replies going to the user's server."""
    return (f"[Gateway]\nAddress={GATEWAY}\n\n[Network]\nAllowLoopback=1\nAllowedPorts=any\n\n"
            f"[Smtp]\nHost=127.0.0.1\nPort={smtp_port}\nTimeoutSeconds=30\n")


def raw_mails(maildir):
    """The raw mails of a Maildir, earliest delivered first."""
    box = mailbox.Maildir(maildir, create=False)
    return [box.get_bytes(key) for key in sorted(box.keys(), key=delivered_at)]


def as_copied(raw):
    """A mail's text as a mail program copies it to the clipboard: every
    line, headers included, ending in CR LF."""
    return raw.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


class RoundTrip:
    """The servers, the gateway and one running Quillo, in `work`; `say`
    hears about every step."""

    def __init__(self, work, gateway_exe, say=print):
        self.work, self.gateway_exe, self.say = work, gateway_exe, say
        self.web_folder = os.path.join(work, "web")
        os.makedirs(self.web_folder)
        self.page, self.file = PAGE, random.Random(20).randbytes(FILE_SIZE)
        for name, data in ((PAGE_NAME, self.page), (FILE_NAME, self.file)):
            with open(os.path.join(self.web_folder, name), "wb") as f:
                f.write(data)
        self.gateway_inbox = Aiosmtpd(os.path.join(work, "gateway-Maildir"))
        self.user_inbox = Aiosmtpd(os.path.join(work, "user-Maildir"))
        self.config = os.path.join(work, "quillo-gateway.ini")
        self.web = WebServer(self.web_folder)
        self.folder = self.program = self.mailbox = None
        self.seen = set()

    def __enter__(self):
        self.web.__enter__()
        self.gateway_inbox.__enter__()
        self.user_inbox.__enter__()
        with open(self.config, "w") as f:
            f.write(gateway_config(self.user_inbox.port))
        self.say(f"web server on {self.web.url('')} serving {PAGE_NAME} ({len(self.page)} bytes) "
                 f"and {FILE_NAME} ({len(self.file)} bytes)")
        self.say(f"the gateway's mail server on port {self.gateway_inbox.port}, "
                 f"the user's on port {self.user_inbox.port}")
        return self

    def __exit__(self, *exc):
        try:
            if self.program is not None and self.program.poll() is None:
                self.say("stopping Quillo")
                self.folder.stop(self.program, timeout=60)
        finally:
            if self.folder is not None:
                self.folder.cleanup()
            write_settings(None)
            if self.mailbox is not None:
                self.mailbox.__exit__(None, None, None)
            self.user_inbox.__exit__()
            self.gateway_inbox.__exit__()
            self.web.__exit__()

    def open_mailbox(self):
        """The user's mailbox on an IMAP server (Dovecot), which the program
        reads the replies from; call before start_program."""
        self.mailbox = DovecotServer(os.path.join(self.work, "dovecot"))
        self.mailbox.__enter__()
        self.say(f"the user's mailbox on an IMAP server, TLS on port {self.mailbox.imaps_port}")

    def incoming_settings(self):
        """The Incoming mail settings of Advanced..., the password sealed as
        the dialog stores it; {} without a mailbox."""
        if self.mailbox is None:
            return {}, {}
        return {"TrustedAuthority": wine_path(self.mailbox.ca_file)}, {
            "Server": f"localhost:{self.mailbox.imaps_port}", "Security": 1, "SameLogin": 0,
            "User": self.mailbox.user, "Password": MainWindow().protect(self.mailbox.password)}

    def start_program(self, *args):
        """Quillo in a program folder of its own, sending through the
        gateway's mail server, with the gateway chosen for pages and files,
        which come back uuencoded in parts of CHUNK_KB KiB."""
        self.folder = ProgramFolder(parent=self.work)
        self.folder.keep_servers()
        trust, incoming = self.incoming_settings()
        write_settings(settings(
            {"Confirm": JUST_DO_IT, "prefBinaryFormat": 0, "Chunks": 1, "ChunkSize": CHUNK_KB},
            {"SMTP": f"127.0.0.1:{self.gateway_inbox.port}", "HTTPPages": GATEWAY, "HTTPBinary": GATEWAY, **trust},
            incoming))
        self.say(f"starting Quillo in {self.folder.path}, with the settings a user gives it:")
        for line in (
                f"  My Details, Address: {SENDER} (requests go out from it, replies come back to it)",
                f"  My Details, SMTP server address: 127.0.0.1:{self.gateway_inbox.port} (the mail server"
                " it sends through; here the gateway's own)",
                f"  Servers: {GATEWAY} for pages and for binary files",
                "  General: \"Just do it\" (each request is sent at once, without a question)",
                f"  Preferences: UUencoded, split into parts of {CHUNK_KB} Kbytes",
                "  (they are written into QUILLO.INI in the Wine prefix's Windows folder, as the"
                " window's Ok does)"):
            self.say(line)
        self.program = self.folder.start_resident(*args)
        if self.program is None:
            raise RoundTripError(f"Quillo's start-up did not end: {self.folder.log_messages()[-5:]}")

    def request(self, url):
        """Types the URL and presses Go; the request mail as the gateway's
        server received it."""
        self.say(f"Quillo requests {url}")
        MainWindow().type_url(url)
        while True:
            mail = self.gateway_inbox.next_mail(self.seen)
            if mail is None:
                raise RoundTripError(f"no request for {url}: {self.folder.log_messages()[-5:]}")
            if mail["X-RcptTo"] == GATEWAY:
                self.say(f"  the gateway's mailbox got: {mail['Subject']!r}, "
                         f"{mail.get_payload(decode=True).decode('latin-1').strip()!r}")
                # After the first request the program sends its one-time test
                # message to the user; the next request waits until it is out.
                wait_for(lambda: self.folder.read("Test Message.Flg") is not None, 60)
                return mail
            self.say(f"  (mail for {mail['X-RcptTo']}: {mail['Subject']!r})")
            if mail["X-RcptTo"] == SENDER:
                self.say("  That is Quillo's one-time test message: after the first request it mails the"
                         " user once, so the user knows that mail from Quillo arrives. In this demo it goes"
                         " through the same server into the gateway's mailbox.")

    def run_gateway(self):
        """quillo-gateway over its Maildir once; its exit status and log."""
        self.say("quillo-gateway answers the new mails of its Maildir")
        done = subprocess.run([self.gateway_exe, "--config", self.config, "--log", "-",
                               "--maildir", self.gateway_inbox.maildir],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
        log = done.stderr.splitlines()
        for line in log:
            self.say("  " + line)
        if any(" outcome=ignored " in line for line in log):
            self.say("  (\"ignored\": the gateway answers only requests. The test message asks for"
                     " nothing, so it gets no reply; nor would bounces, automatic replies or list mail.)")
        return done.returncode, log

    def replies(self):
        """The mails in the user's mailbox: the raw text of each, read with
        Python's email package too."""
        mails = [(raw, email.message_from_bytes(raw, policy=email.policy.default))
                 for raw in raw_mails(self.user_inbox.maildir)]
        self.say(f"the user's mailbox holds {len(mails)} mails")
        return mails

    def fetch(self, names, timeout=120):
        """The replies in the user's mail server go into the IMAP mailbox, and
        "Fetch Replies" reads them; waits until `names` are in downloads."""
        raws = raw_mails(self.user_inbox.maildir)
        self.mailbox.deliver_many(raws)
        self.say(f"{len(raws)} mails delivered into the user's IMAP mailbox; Quillo's Fetch Replies reads them")
        MainWindow().click("btnFetchReplies")
        downloads = self.folder.file("downloads")
        got = wait_for(lambda: all(os.path.exists(os.path.join(downloads, n)) for n in names), timeout)
        if not got:
            raise RoundTripError(f"not in downloads after the fetch: {sorted(os.listdir(downloads))}; "
                                 f"{self.folder.log_messages()[-8:]}")
        # The fetch ends (its button comes back) after the last file is written.
        wait_for(lambda: MainWindow().enabled("btnFetchReplies"), 60)
        for name in sorted(os.listdir(downloads)):
            self.say(f"  downloads\\{name}: {os.path.getsize(os.path.join(downloads, name))} bytes")

    def decode(self, parts):
        """Copies each part to the clipboard in turn and presses Next in the
        UUDecoder wizard; the texts of the dialogs it showed at the end."""
        wizard = DecoderWizard()
        self.say("the UUDecoder wizard opens")
        if not wizard.open():
            raise RoundTripError(f"the wizard did not open: {wizard.state()}")
        copied = os.path.join(self.work, "copied.txt")
        for number, raw in enumerate(parts, 1):
            with open(copied, "wb") as f:
                f.write(as_copied(raw))
            wizard.feed(copied)
            if number < len(parts):
                expect = f"Part {number + 1}"
                if wizard.wait_part(expect) != expect:
                    raise RoundTripError(f"after part {number}: {wizard.state()}")
                if number == 1 or number % 10 == 0:
                    self.say(f"  part {number} of {len(parts)} taken")
        self.say(f"  part {len(parts)} of {len(parts)} taken: the wizard joins and decodes")
        texts = []
        while True:
            text = wizard.answer(timeout=120 if not texts else 10)
            if text is None:
                break
            self.say("  the wizard says: " + text.replace("\n", " "))
            texts.append(text)
        if wait_for(lambda: wizard.state().get("wizard"), 30, done=lambda w: w == "0") != "0":
            raise RoundTripError(f"the wizard stays open: {wizard.state()}")
        return texts

    def downloaded(self, name):
        return self.folder.read(os.path.join("downloads", name))


def split_replies(mails):
    """The page reply and the parts of the file (raw texts in part order),
    told apart by the part number the subjects lead with."""
    pages, parts = [], []
    for raw, mail in mails:
        numbered = PART.match(mail["Subject"] or "")
        if numbered:
            parts.append((int(numbered.group(1)), int(numbered.group(2)), raw))
        else:
            pages.append(mail)
    parts.sort()
    return pages, parts


def page_of(mail):
    """The page reply's body text and its attachment (name, bytes)."""
    body = mail.get_body(preferencelist=("plain",))
    attachments = [(a.get_filename(), a.get_payload(decode=True)) for a in mail.iter_attachments()]
    return (body.get_content() if body else ""), attachments


def demo(gateway_exe, show):
    """The whole round trip, told step by step; False when a step failed."""
    def say(text):
        print(text, flush=True)

    with tempfile.TemporaryDirectory(prefix="quillo-demo-") as work, RoundTrip(work, gateway_exe, say) as trip:
        try:
            trip.open_mailbox()
            trip.start_program("/s", "/p" if show else "/i")
            if show:
                # The window comes at the first timer tick; the typing is then seen.
                wait_for(lambda: DecoderWizard().state().get("main"), 30, done=lambda shown: shown == "1")
            page_url, file_url = trip.web.url(PAGE_NAME), trip.web.url(FILE_NAME)
            for url in (page_url, file_url):
                trip.request(url)
                time.sleep(2 if show else 0)
            code, _ = trip.run_gateway()
            if code != 0:
                raise RoundTripError(f"quillo-gateway ended with status {code}")
            pages, parts = split_replies(trip.replies())
            for mail in pages:
                text, attachments = page_of(mail)
                say(f"page reply {mail['Subject']!r}:")
                for line in text.strip().splitlines():
                    say("  | " + line)
                say(f"  attached: {[name for name, _ in attachments]}")
            if not parts:
                raise RoundTripError(f"no reply carries {FILE_NAME}")
            say(f"{len(parts)} mails carry {FILE_NAME}, numbered [1 of {parts[0][1]}] "
                f"to [{parts[-1][0]} of {parts[-1][1]}]")
            trip.fetch([FILE_NAME, PAGE_NAME + ".txt"])
            same = trip.downloaded(FILE_NAME) == trip.file
            keep_demo_downloads(trip.folder.file("downloads"), say)
            say(f"downloads\\{FILE_NAME} is {'byte-identical to' if same else 'NOT the same as'} the served file")
            if show and sys.stdin.isatty():
                input("Quillo keeps running; press Enter to stop everything. ")
            return same
        except RoundTripError as e:
            say(f"FAILED: {e}")
            return False


def main():
    parser = argparse.ArgumentParser(description="The round trip through quillo-gateway, told step by step.")
    parser.add_argument("--gateway", required=True, help="the quillo-gateway program")
    parser.add_argument("--hidden", action="store_true", help="keep Quillo's main window hidden")
    args = parser.parse_args()
    sys.exit(0 if demo(args.gateway, not args.hidden) else 1)


if __name__ == "__main__":
    main()
