"""A scripted IMAP server over TLS from the first byte, for the client's
worst cases: it answers the login, the mailbox and the search as a server
would, then misbehaves while the mails are fetched. Each server takes one
connection at a time and stops with the test (its threads are daemons and
every connection has a deadline). One scenario compresses the session
(COMPRESS=DEFLATE) and then spoils the stream."""
import socket
import ssl
import threading
import time
import zlib

# The request its mails answer: the fetch takes them only when the program
# folder's record holds it.
REQUEST = "<hostile-request@example.org>"
FIELDS = f"From: gw@gateway.example\r\nIn-Reply-To: {REQUEST}\r\n\r\n".encode()
MAIL = (b"From: gw@gateway.example\r\nTo: user@example.org\r\nSubject: Page: http://www.example.com/\r\n"
        b"In-Reply-To: " + REQUEST.encode() + b"\r\n\r\nThe page's text.\r\n")


def _answer_fetch_summaries(tag):
    items = b"".join(b"* %d FETCH (UID %d RFC822.SIZE %d BODY[HEADER.FIELDS (FROM IN-REPLY-TO)] {%d}\r\n%s)\r\n"
                     % (uid, uid, len(MAIL), len(FIELDS), FIELDS) for uid in (1, 2))
    return items + f"{tag} OK done\r\n".encode()


def _endless(conn, chunk, deadline):
    while time.time() < deadline:
        conn.sendall(chunk)


# What each scenario does when the mails' texts are asked for.
def huge_literal(conn, tag, deadline):
    conn.sendall(b"* 1 FETCH (UID 1 BODY[] {2000000000}\r\n" + b"x" * 65536)
    while time.time() < deadline:
        time.sleep(0.1)


def line_without_end(conn, tag, deadline):
    conn.sendall(b"* 1 FETCH (UID 1 FLAGS (")
    _endless(conn, b"\\Seen " * 8192, deadline)


def endless_untagged(conn, tag, deadline):
    _endless(conn, b"* 1 EXISTS\r\n" * 4096, deadline)


def bye_mid_fetch(conn, tag, deadline):
    """The first mail whole, then the server ends the session before the second."""
    conn.sendall(b"* 1 FETCH (UID 1 BODY[] {%d}\r\n" % len(MAIL) + MAIL + b")\r\n* BYE shutting down\r\n")


def silent(conn, tag, deadline):
    while time.time() < deadline:
        time.sleep(0.1)


def corrupt_deflate(conn, tag, deadline):
    """Part of the first mail, compressed, then bytes that are no deflate stream."""
    conn.sendall(b"* 1 FETCH (UID 1 BODY[] {%d}\r\n" % len(MAIL) + MAIL[:30])
    conn.raw.sendall(b"\xff\xfe" + b"\x00" * 64)
    while time.time() < deadline:
        time.sleep(0.1)


SCENARIOS = {f.__name__: f for f in (huge_literal, line_without_end, endless_untagged, bye_mid_fetch, silent,
                                     corrupt_deflate)}


class Deflated:
    """The connection once COMPRESS DEFLATE was answered: raw deflate both
    ways, each answer flushed."""

    def __init__(self, raw):
        self.raw = raw
        self.inflate = zlib.decompressobj(-15)
        self.deflate = zlib.compressobj(6, zlib.DEFLATED, -15)
        self.buffer = b""

    def readline(self, limit):
        while b"\n" not in self.buffer and len(self.buffer) < limit:
            data = self.raw.recv(4096)
            if not data:
                break
            self.buffer += self.inflate.decompress(data)
        line, newline, self.buffer = self.buffer.partition(b"\n")
        return line + newline

    def sendall(self, data):
        self.raw.sendall(self.deflate.compress(data) + self.deflate.flush(zlib.Z_SYNC_FLUSH))


class HostileImapServer:
    """`scenario` names one of SCENARIOS; the server lives `lifetime` seconds."""

    def __init__(self, scenario, certfile, keyfile, lifetime=60):
        self.misbehave = SCENARIOS[scenario]
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(certfile, keyfile)
        self.deadline = time.time() + lifetime
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(0.5)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def close(self):
        self.deadline = 0
        self.listener.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _serve(self):
        while time.time() < self.deadline:
            try:
                raw, _ = self.listener.accept()
            except (socket.timeout, OSError):
                continue
            threading.Thread(target=self._session, args=(raw,), daemon=True).start()

    def _session(self, raw):
        try:
            raw.settimeout(max(1, self.deadline - time.time()))
            with self.context.wrap_socket(raw, server_side=True) as conn:
                self._dialogue(conn)
        except (OSError, ssl.SSLError):
            pass  # the client gave up: what the worst cases are for

    def _dialogue(self, conn):
        conn.sendall(b"* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR] hostile server ready\r\n")
        reader = conn.makefile("rb")
        while time.time() < self.deadline:
            line = reader.readline(8192)
            if not line:
                return
            tag, _, command = line.decode("latin-1").strip().partition(" ")
            verb = command.upper()
            if verb.startswith("UID FETCH") and "BODY.PEEK[]" in verb:
                self.misbehave(conn, tag, self.deadline)
                return
            if verb == "COMPRESS DEFLATE" and self.misbehave is corrupt_deflate:
                conn.sendall(f"{tag} OK DEFLATE active\r\n".encode())
                conn = reader = Deflated(conn)
                continue
            conn.sendall(self._answer(tag, verb))

    def _answer(self, tag, verb):
        if verb.startswith("AUTHENTICATE") and self.misbehave is corrupt_deflate:
            return f"{tag} OK [CAPABILITY IMAP4rev1 COMPRESS=DEFLATE] logged in\r\n".encode()
        if verb.startswith("COMPRESS"):
            return f"{tag} BAD Unknown command\r\n".encode()  # as a server without it answers
        if verb.startswith("EXAMINE") or verb.startswith("SELECT"):
            return f"* 2 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n{tag} OK [READ-ONLY] done\r\n".encode()
        if verb.startswith("UID SEARCH"):
            return f"* SEARCH 1 2\r\n{tag} OK done\r\n".encode()
        if verb.startswith("UID FETCH"):
            return _answer_fetch_summaries(tag)
        if verb.startswith("LOGOUT"):
            return f"* BYE bye\r\n{tag} OK done\r\n".encode()
        return f"{tag} OK done\r\n".encode()
