#!/usr/bin/python3
"""The time a user's line is up on a satellite-like link: a delay proxy on
127.0.0.1 holds every byte 300 ms each way (a 600 ms round trip), and
optionally to 64 kbit/s, in front of aiosmtpd offering PIPELINING (and, for
the runs with a login, STARTTLS and AUTH on a test certificate).

For 1 request and for 20, each client's line time runs from its first
connection to the proxy to its last connection's close, as the proxy sees
them, so the start of a program does not count; between mails of a client
that connects per mail it does. Clients: Quillo under Wine (a typed URL,
and "&Send Queue" with 20 queued), plain and with STARTTLS and a login;
msmtp from Debian, one invocation per mail (it pipelines); Python smtplib,
a connection per mail. The floor is the round trips the protocol cannot
avoid on the link: greeting, EHLO, one round trip per mail (its envelope
and DATA in one write, its end going with the next one's), and the last
end with QUIT; STARTTLS, the TLS handshake and EHLO again, and AUTH with a
login; plus the time of Quillo's own mails' bytes at the link's rate.
Beside each time, the bytes through the proxy (both ways) and the mails'
own bytes as the server took them.

Usage: bench.py [--rate BITS_PER_SECOND]. Environment: QUILLO_EXE,
QUILLO_DATA, WINEPREFIX, DISPLAY (see run.sh)."""
import argparse
import asyncio
import os
import smtplib
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import warnings

here = os.path.dirname(os.path.abspath(__file__))
e2e = os.path.join(here, "..", "..", "tests", "e2e")
sys.path[:0] = [e2e, os.path.join(e2e, "smtp")]
from aiosmtpd.controller import Controller  # noqa: E402
from aiosmtpd.smtp import AuthResult  # noqa: E402
from aiosmtpd_server import free_port  # noqa: E402
from quillo import JUST_DO_IT, SENDER, ProgramFolder, settings, wait_for, write_settings  # noqa: E402
from window import MainWindow  # noqa: E402

warnings.filterwarnings("ignore", message="Session.login_data")
ONE_WAY = 0.3
FLUSH = 20
GATEWAY = "webpage@pages.example.org"
USER, PASSWORD = "quillo-user", "pa55-w0rd!"


class DelayProxy:
    """Carries each connection to the server a one-way delay after it came,
    and every byte the same delay later in each direction, at `rate` bit/s
    when given. Keeps (opened, closed) per client connection, and counts the bytes."""

    def __init__(self, target_port, rate=None):
        self.target_port, self.rate = target_port, rate
        self.sessions = []
        self.bytes = 0  # carried, both ways, since the last reset
        self.loop = asyncio.new_event_loop()
        self.port = free_port()
        ready = threading.Event()
        threading.Thread(target=self._run, args=(ready,), daemon=True).start()
        ready.wait(10)

    def _run(self, ready):
        asyncio.set_event_loop(self.loop)
        server = self.loop.run_until_complete(asyncio.start_server(self._client, "127.0.0.1", self.port))
        ready.set()
        self.loop.run_until_complete(server.serve_forever())

    def reset(self):
        self.sessions = []
        self.bytes = 0

    def line_time(self):
        """From the first connection to the last close."""
        return max(c for _, c in self.sessions) - min(o for o, _ in self.sessions)

    async def _client(self, reader, writer):
        opened = time.monotonic()
        await asyncio.sleep(ONE_WAY)
        up_reader, up_writer = await asyncio.open_connection("127.0.0.1", self.target_port)
        closed = asyncio.get_running_loop().create_future()
        down = asyncio.create_task(self._pump(up_reader, writer, None))
        await self._pump(reader, up_writer, closed)
        self.sessions.append((opened, closed.result()))
        await down

    async def _pump(self, reader, writer, closed):
        """Delays each chunk; `closed` gets the time the source ended."""
        queue = asyncio.Queue()
        sender = asyncio.create_task(self._deliver(queue, writer))
        free_at = 0.0  # when the link is free to carry the next chunk
        while True:
            try:
                data = await reader.read(65536)
            except OSError:  # a reset ends the connection as a close does
                data = b""
            now = time.monotonic()
            if not data:
                if closed is not None:
                    closed.set_result(now)
                await queue.put((now + ONE_WAY, None))
                break
            self.bytes += len(data)
            start = max(now, free_at)
            free_at = start + (len(data) * 8 / self.rate if self.rate else 0)
            await queue.put((free_at + ONE_WAY, data))
        await sender

    @staticmethod
    async def _deliver(queue, writer):
        while True:
            due, data = await queue.get()
            await asyncio.sleep(max(0.0, due - time.monotonic()))
            if data is None:
                try:
                    writer.close()
                except OSError:
                    pass
                return
            try:
                writer.write(data)
                await writer.drain()
            except OSError:
                return


class Pipelining:
    """Counts the mails and offers PIPELINING in the EHLO reply."""

    def __init__(self):
        self.mails = 0
        self.sizes = []  # of each mail's DATA

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        return responses[:-1] + ["250-PIPELINING"] + responses[-1:]

    async def handle_DATA(self, server, session, envelope):
        self.mails += 1
        self.sizes.append(len(envelope.original_content or envelope.content))
        return "250 OK"


def certificates(work):
    """A test authority and a certificate for localhost."""
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=work, check=True, capture_output=True)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-subj", "/CN=Slow link CA",
            "-days", "2", "-out", "ca.crt")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-subj", "/CN=localhost",
            "-out", "server.csr")
    with open(os.path.join(work, "server.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "2", "-extfile", "server.ext", "-out", "server.crt")
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(work, "server.crt"), os.path.join(work, "server.key"))
    return ctx


def authenticator(server, session, envelope, mechanism, auth_data):
    return AuthResult(success=auth_data.login == USER.encode() and auth_data.password == PASSWORD.encode())


def start_server(handler, tls_context=None):
    kwargs = {}
    if tls_context:
        kwargs = dict(tls_context=tls_context, require_starttls=True, authenticator=authenticator,
                      auth_required=True)
    controller = Controller(handler, hostname="127.0.0.1", port=free_port(), server_hostname="localhost", **kwargs)
    controller.start()
    return controller


def wait_mails(handler, count, timeout=600):
    if wait_for(lambda: handler.mails, timeout, step=0.05, done=lambda n: n >= count) < count:
        sys.exit(f"expected {count} mails, the server has {handler.mails}")


class Client:
    def __init__(self, proxy, handler, login, work):
        self.proxy, self.handler, self.login, self.work = proxy, handler, login, work

    def measure(self, name, count, send):
        """The line time, the bytes through the proxy and the mails' own bytes."""
        self.proxy.reset()
        self.handler.mails = 0
        self.handler.sizes = []
        send(count)
        wait_mails(self.handler, count)
        wait_for(lambda: len(self.proxy.sessions), 60, done=lambda n: n >= 1)
        time.sleep(2 * ONE_WAY)  # the last close reaches the proxy
        return self.proxy.line_time(), self.proxy.bytes, sum(self.handler.sizes)


def quillo_settings(proxy_port, login, work):
    servers = {"SMTP": f"localhost:{proxy_port}", "HTTPPages": GATEWAY}
    if login:
        bench_exe = os.path.join(os.path.dirname(os.environ["QUILLO_EXE"]), "bench", "smtp", "quillo_smtp_bench.exe")
        stored = subprocess.run(["wine", bench_exe, "protect", PASSWORD], check=True, capture_output=True,
                                text=True, stdin=subprocess.DEVNULL).stdout.strip()
        ca = "Z:" + os.path.join(work, "ca.crt").replace("/", "\\")
        servers.update({"Security": 1, "Port": 587, "User": USER, "Password": stored, "TrustedAuthority": ca})
    return settings({"Confirm": JUST_DO_IT}, servers)


def quillo_send(proxy, login, work, count):
    """One program run: a typed URL for 1, "&Send Queue" for more."""
    urls = [f"http://www.example.org/slow/page-{i:02d}.html" for i in range(count)]
    folder = ProgramFolder()
    try:
        folder.keep_servers()
        folder.write("Test Message.Flg", b" ")  # the one-time test message has gone
        if count > 1:
            folder.write("Queue.Dat", "".join(u + "\r\n" for u in urls).encode())
        write_settings(quillo_settings(proxy.port, login, work))
        program = folder.start_resident("/s", "/i")
        if program is None:
            sys.exit("Quillo did not start")
        window = MainWindow()
        if count > 1:
            if not window.click("btnSend"):
                sys.exit("the Send Queue button is disabled")
            wait_for(lambda: folder.entries("Queue.Dat"), 600, done=lambda q: q == [])
        else:
            window.type_url(urls[0])
            wait_for(lambda: folder.entries("History.Dat") or [], 120, done=lambda h: len(h) >= 1)
        folder.stop(program, timeout=60)
    finally:
        folder.cleanup()
        write_settings(None)


def msmtp_send(proxy, login, work, count):
    args = ["msmtp", "--host=localhost", f"--port={proxy.port}", f"--from={SENDER}", "--auth=off", "--tls=off"]
    if login:
        args[4:] = ["--auth=plain", f"--user={USER}", f"--passwordeval=echo {PASSWORD}", "--tls=on",
                    "--tls-starttls=on", f"--tls-trust-file={os.path.join(work, 'ca.crt')}"]
    for i in range(count):
        mail = f"From: {SENDER}\nTo: {GATEWAY}\nSubject: Page request\n\nGET http://www.example.org/{i}.html\n"
        subprocess.run(args + [GATEWAY], input=mail.encode(), check=True, timeout=120)


def smtplib_send(proxy, login, work, count):
    for i in range(count):
        mail = f"From: {SENDER}\r\nTo: {GATEWAY}\r\nSubject: Page request\r\n\r\nGET http://www.example.org/{i}.html\r\n"
        with smtplib.SMTP("localhost", proxy.port, timeout=120) as client:
            if login:
                client.starttls(context=ssl.create_default_context(cafile=os.path.join(work, "ca.crt")))
                client.login(USER, PASSWORD)
            client.sendmail(SENDER, [GATEWAY], mail)


def floor(count, login, rate, mail_bytes):
    """The round trips no client can avoid, and the time of the mails'
    bytes (`mail_bytes`, all of them) on the link."""
    trips = 2 + count + 1
    if login:
        trips += 4  # STARTTLS, the handshake (one round trip at best), EHLO again, AUTH
    return trips * 2 * ONE_WAY + (mail_bytes * 8 / rate if rate else 0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rate", type=int, default=None, help="the link's rate in bit/s (default: unlimited)")
    rate = parser.parse_args().rate
    if subprocess.run(["which", "msmtp"], capture_output=True).returncode != 0:
        sys.exit("msmtp is missing: apt-get install msmtp")
    print(f"A {2 * ONE_WAY * 1000:.0f} ms round trip" + (f" at {rate} bit/s" if rate else "") +
          "; line time from the first connection to the last close, in seconds:")
    print(f"  {'':<42} {'1 request':>10} {f'{FLUSH} requests':>12}   bytes through the proxy (mails' own)")
    results = {}
    with tempfile.TemporaryDirectory() as work:
        tls = certificates(work)
        for login in (False, True):
            handler = Pipelining()
            server = start_server(handler, tls if login else None)
            proxy = DelayProxy(server.port, rate)
            client = Client(proxy, handler, login, work)
            kind = "STARTTLS and a login" if login else "plain"
            for name, send in (("Quillo", quillo_send), ("msmtp, one run per mail", msmtp_send),
                               ("Python smtplib, a connection per mail", smtplib_send)):
                runs = [client.measure(name, n, lambda n, s=send: s(proxy, login, work, n)) for n in (1, FLUSH)]
                results[(name, login)] = runs
                print(f"  {name + ', ' + kind:<42} {runs[0][0]:>10.1f} {runs[1][0]:>12.1f}   "
                      f"{runs[0][1]} ({runs[0][2]}), {runs[1][1]} ({runs[1][2]})", flush=True)
            # The floor carries Quillo's own mails: a smaller request mail lowers it.
            ours = results[("Quillo", login)]
            print(f"  {'the floor with those bytes, ' + kind:<42} {floor(1, login, rate, ours[0][2]):>10.1f} "
                  f"{floor(FLUSH, login, rate, ours[1][2]):>12.1f}")
            server.stop()
    quillo, smtplib_runs = results[("Quillo", False)], results[("Python smtplib, a connection per mail", False)]
    checks = [
        (f"flush of {FLUSH} at most 1.25 x the floor", quillo[1][0] / floor(FLUSH, False, rate, quillo[1][2]), 1.25),
        (f"flush of {FLUSH} at most 0.35 x smtplib", quillo[1][0] / smtplib_runs[1][0], 0.35),
        ("one request with a login no slower than msmtp",
         results[("Quillo", True)][0][0] / results[("msmtp, one run per mail", True)][0][0], 1.0),
    ]
    for text, ratio, limit in checks:
        print(f"  {text}: {ratio:.2f} ({'met' if ratio <= limit else 'NOT met'})")


if __name__ == "__main__":
    main()
