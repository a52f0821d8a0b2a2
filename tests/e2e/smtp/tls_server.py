#!/usr/bin/python3
"""The SMTP client over TLS against real servers: aiosmtpd with STARTTLS and
with TLS from the first byte, both asking for a login, with certificates of
a test authority made here by openssl; and servers whose certificates must
be refused. The Windows tests' SmtpTls cases run under Wine against them.

A second run trusts the authority through the system store instead of the
settings' file. Wine builds its store of trusted roots from the host's
bundle, so that run sees a bundle with the test authority added, mounted
over the host's own in a mount namespace of its own: nothing outside it
changes.

Usage: tls_server.py WINE_RUN TEST_EXE"""
import functools
import http.server
import os
import secrets
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [here, os.path.dirname(here)]
from aiosmtpd_server import free_port  # noqa: E402
from certificates import chain_file, make_authority, make_key, make_leaf, openssl  # noqa: E402

USER, PASSWORD = "quillo-user", "pa55-w0rd!"


def make_certificates(work, crl_name, crl_url, unreachable_crl_url):
    """A test authority and certificates: good for localhost, for another
    name, expired, self-signed, one from an unknown authority, two
    forgeries of the authority, one the authority has revoked (its list
    `crl_name` at `crl_url`) and one whose list cannot be fetched."""
    for ca in ("ca", "stranger"):
        make_authority(work, ca)
    make_leaf(work, "good", "localhost", "ca")
    make_leaf(work, "other", "mail.example.org", "ca")
    make_leaf(work, "unknown", "localhost", "stranger")
    make_key(work, "self")
    openssl("req", "-x509", "-new", "-key", "self.key", "-subj", "/CN=localhost", "-days", "30",
            "-addext", "subjectAltName=DNS:localhost", "-out", "self.crt", cwd=work)
    # Forgeries of the test authority: its subject, issuer and serial number
    # (all public) on a key of the forger's. One is itself the server's
    # certificate; the other signs a certificate for localhost.
    serial = subprocess.run(["openssl", "x509", "-in", "ca.crt", "-noout", "-serial"], cwd=work, check=True,
                            capture_output=True, text=True).stdout.strip().split("=")[1]
    for forged, extra in (("forged-root", ["-addext", "subjectAltName=DNS:localhost",
                                           "-addext", "extendedKeyUsage=serverAuth"]),
                          ("forged-ca", [])):
        make_key(work, forged)
        openssl("req", "-x509", "-new", "-key", f"{forged}.key", "-subj", "/CN=Quillo test ca", "-days", "30",
                "-set_serial", f"0x{serial}", *extra, "-out", f"{forged}.crt", cwd=work)
    make_leaf(work, "forged-leaf", "localhost", "forged-ca")
    # Expired: valid for a day that has passed; "openssl ca" takes dates.
    make_key(work, "expired")
    openssl("req", "-new", "-key", "expired.key", "-subj", "/CN=localhost", "-out", "expired.csr", cwd=work)
    with open(os.path.join(work, "expired.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost\n")
    with open(os.path.join(work, "ca.cnf"), "w") as f:
        f.write("[ca]\ndefault_ca=test\n[test]\ndatabase=index.txt\nserial=serial\nnew_certs_dir=.\n"
                "default_md=sha256\nunique_subject=no\npolicy=any\n[any]\ncommonName=supplied\n")
    open(os.path.join(work, "index.txt"), "w").close()
    # Serial numbers of their own: Wine keeps revocation answers by serial
    # number in the prefix.
    with open(os.path.join(work, "serial"), "w") as f:
        f.write(f"1{secrets.token_hex(8)}0\n")
    openssl("ca", "-batch", "-config", "ca.cnf", "-cert", "ca.crt", "-keyfile", "ca.key", "-in", "expired.csr",
            "-out", "expired.crt", "-extfile", "expired.ext", "-startdate", "20200101000000Z",
            "-enddate", "20200102000000Z", "-notext", cwd=work)
    # Revocation: the authority's list names one certificate; another names
    # a list on a port where no one answers.
    ca = ["-batch", "-config", "ca.cnf", "-cert", "ca.crt", "-keyfile", "ca.key"]
    for name, url in (("revoked", crl_url), ("offline", unreachable_crl_url)):
        make_key(work, name)
        openssl("req", "-new", "-key", f"{name}.key", "-subj", "/CN=localhost", "-out", f"{name}.csr", cwd=work)
        with open(os.path.join(work, f"{name}.ext"), "w") as f:
            f.write(f"subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\ncrlDistributionPoints=URI:{url}\n")
        openssl("ca", *ca, "-in", f"{name}.csr", "-out", f"{name}.crt", "-extfile", f"{name}.ext", "-days", "30",
                "-notext", cwd=work)
    openssl("ca", *ca, "-revoke", "revoked.crt", cwd=work)
    # Issued an hour ago: a list that is new to the second may not count yet.
    issued = time.strftime("%Y%m%d%H%M%SZ", time.gmtime(time.time() - 3600))
    openssl("ca", *ca, "-gencrl", "-crl_lastupdate", issued, "-crldays", "30", "-out", "ca-crl.pem", cwd=work)
    openssl("crl", "-in", "ca-crl.pem", "-outform", "DER", "-out", crl_name, cwd=work)


def crl_server(work):
    """Serves the authority's revocation list from `work` on a free port."""
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=work))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def context(work, name, chain=("ca",)):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(chain_file(work, name, chain), os.path.join(work, f"{name}.key"))
    return ctx


class Collect:
    def __init__(self):
        self.mails = []

    async def handle_DATA(self, server, session, envelope):
        self.mails.append((session.authenticated, envelope.content))
        return "250 OK"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = auth_data.login == USER.encode() and auth_data.password == PASSWORD.encode()
    return AuthResult(success=ok)


def start(handler, work, cert, implicit, chain=("ca",), asks_for_client_certificate=False):
    ctx = context(work, cert, chain)
    if asks_for_client_certificate:
        # A certificate is asked for, but the connection goes on without one.
        ctx.verify_mode = ssl.CERT_OPTIONAL
        ctx.load_verify_locations(os.path.join(work, "ca.crt"))
    kwargs = dict(authenticator=authenticator, auth_required=True)
    if implicit:
        # The connection is TLS from the start, which the server cannot tell
        # from its session: it must offer AUTH all the same.
        kwargs.update(ssl_context=ctx, auth_require_tls=False)
    else:
        kwargs.update(tls_context=ctx, require_starttls=True)
    controller = Controller(handler, hostname="127.0.0.1", port=free_port(), server_hostname="localhost", **kwargs)
    controller.start()
    return controller


def trickle_proxy(target_port):
    """A proxy on a free port that passes the server's bytes on a few at a
    time, so the client sees every record cut at odd places."""
    listener = socket.create_server(("127.0.0.1", 0))
    listener.settimeout(120)

    def pump(src, dst, piece):
        try:
            while data := src.recv(4096):
                for i in range(0, len(data), piece):
                    dst.sendall(data[i:i + piece])
        except OSError:
            pass
        finally:
            for sock in (src, dst):
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def serve():
        try:
            client, _ = listener.accept()
        except OSError:
            return
        server = socket.create_connection(("127.0.0.1", target_port))
        threading.Thread(target=pump, args=(client, server, 4096), daemon=True).start()
        pump(server, client, 7)

    threading.Thread(target=serve, daemon=True).start()
    return listener.getsockname()[1]


def injecting_server():
    """Offers STARTTLS and then sends bytes of its own before any handshake,
    as an attacker on the way could; the client must refuse them."""
    listener = socket.create_server(("127.0.0.1", 0))
    listener.settimeout(120)

    def serve():
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        with conn:
            f = conn.makefile("rb")
            conn.sendall(b"220 hi\r\n")
            f.readline()
            conn.sendall(b"250-hello\r\n250 STARTTLS\r\n")
            f.readline()
            conn.sendall(b"220 go ahead\r\n250 forged reply\r\n")
            f.read()

    threading.Thread(target=serve, daemon=True).start()
    return listener.getsockname()[1]


HOST_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def run_cases(wine_run, test_exe, env, cases, namespace=()):
    run = subprocess.run([*namespace, wine_run, test_exe, f"--gtest_filter={cases}"], env=env,
                         stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
    print(run.stdout)
    if run.returncode != 0 or "FAILED" in run.stdout or "SKIPPED" in run.stdout:
        print(run.stderr)
        sys.exit(f"the Windows TLS cases {cases} failed")


def with_authority_in_system_store(work):
    """The command prefix that runs a program with the test authority among
    the host's trusted roots."""
    bundle = os.path.join(work, "roots.pem")
    with open(bundle, "w") as out:
        out.write(open(HOST_BUNDLE).read() + "\n" + open(os.path.join(work, "ca.crt")).read())
    mount = 'mount --bind "$1" "$2" && shift 2 && exec "$@"'
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c", mount, "sh", bundle, HOST_BUNDLE]


def main():
    wine_run, test_exe = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        lists = crl_server(work)
        crl = f"ca-{secrets.token_hex(8)}.crl"  # Wine keeps fetched lists in the prefix
        make_certificates(work, crl, f"http://127.0.0.1:{lists.server_address[1]}/{crl}",
                          f"http://127.0.0.1:{free_port()}/{crl}")
        handler = Collect()
        servers = {
            "STARTTLS": start(handler, work, "good", implicit=False),
            "TLS": start(handler, work, "good", implicit=True),
            "OTHER": start(handler, work, "other", implicit=True),
            "EXPIRED": start(handler, work, "expired", implicit=True),
            "SELF": start(handler, work, "self", implicit=True, chain=()),
            "UNKNOWN_LEAF": start(handler, work, "unknown", implicit=True, chain=()),
            "UNKNOWN_CHAIN": start(handler, work, "unknown", implicit=True, chain=("stranger",)),
            "FORGED_ROOT": start(handler, work, "forged-root", implicit=True, chain=()),
            "FORGED_CHAIN": start(handler, work, "forged-leaf", implicit=True, chain=("forged-ca",)),
            "REVOKED": start(handler, work, "revoked", implicit=True),
            "OFFLINE": start(handler, work, "offline", implicit=True),
            "CLIENT_CERTIFICATE": start(handler, work, "good", implicit=True, asks_for_client_certificate=True),
        }
        plain = Controller(handler, hostname="127.0.0.1", port=free_port())  # offers no STARTTLS
        plain.start()
        try:
            env = dict(os.environ, QUILLO_TLS_CA="Z:" + os.path.join(work, "ca.crt").replace("/", "\\"),
                       QUILLO_TLS_USER=USER, QUILLO_TLS_PASSWORD=PASSWORD,
                       QUILLO_TLS_PLAIN=str(plain.port))
            for name, controller in servers.items():
                env[f"QUILLO_TLS_{name}"] = str(controller.port)
            env["QUILLO_TLS_TRICKLE"] = str(trickle_proxy(servers["TLS"].port))
            env["QUILLO_TLS_INJECTING"] = str(injecting_server())
            run_cases(wine_run, test_exe, env, "SmtpTls.*")
            system_env = {k: v for k, v in env.items() if k != "QUILLO_TLS_CA"}
            system_env["QUILLO_TLS_SYSTEM_STORE"] = env["QUILLO_TLS_STARTTLS"]
            run_cases(wine_run, test_exe, system_env, "SmtpTlsSystemStore.*", with_authority_in_system_store(work))
        finally:
            for controller in list(servers.values()) + [plain]:
                controller.stop()
            lists.shutdown()
        delivered = [content for authenticated, content in handler.mails if authenticated]
        if len(delivered) != 6 or len(handler.mails) != 6:
            sys.exit(f"expected six mails after a login, found {len(handler.mails)}")
        if not any(len(content) > 16384 for content in delivered):
            sys.exit("the large mail did not arrive whole")
        print("6 mails delivered over TLS after a login")


if __name__ == "__main__":
    main()
