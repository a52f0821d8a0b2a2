#!/usr/bin/python3
"""A real IMAP server for tests and benchmarks: Debian's Dovecot, started
here on free ports of 127.0.0.1 with a configuration written into the work
folder (nothing of /etc/dovecot is read, and the machine's own Dovecot
service is never touched), stopped with the context, and stopped by itself
when the process that started it dies or its lifetime runs out.

One user, USER with PASSWORD, whose mails live in a Maildir in the work
folder. With compress=True it offers COMPRESS=DEFLATE once logged in
(Debian's imap_zlib plugin); with idle=False it does not offer IDLE, as
some providers' servers do not. Two listeners: `imap_port` offers STARTTLS (with starttls=False it
offers no TLS at all) and `imaps_port` speaks TLS from the first byte. The
certificate is made out to "localhost" by a test authority made here
(`ca_file`); certificate="forged" serves one for localhost from another
authority, which nobody trusts.

Logins are taken over TLS only. Dovecot counts a connection from the
machine itself as secure, so it would take a login in clear on 127.0.0.1
and never announces LOGINDISABLED there; the password file it reads for a
connection without TLS marks the user as one who may not log in, so such a
login is answered NO.

Run as root (as CI does), Dovecot refuses mail access as root: the mail
processes then work as nobody, chrooted into the mail folder, which is why
a folder of root's that nobody could enter still works. Run as another
user, everything runs as that user.

For a mail server in front of it (mailhost/mailhost.py runs Postfix so),
two more listeners on loopback ports: with lmtp=True, `lmtp_port` takes
mail over LMTP into the same Maildir, for any recipient; with sasl=True,
`auth_port` answers Postfix's SASL requests (smtpd_sasl_type = dovecot,
smtpd_sasl_path = inet:127.0.0.1:PORT), logins of USER taken only from a
session that Postfix marks as under TLS. Ports rather than sockets: a
socket in a folder of root's would be out of reach of Postfix's processes,
which run as the user postfix.

Usage as a program:
    dovecot_server.py [--work DIR] [--no-starttls] [--certificate forged]
                      [--lifetime SECONDS]
prints where the server is and runs until Ctrl-C or the end of its
lifetime."""
import argparse
import contextlib
import grp
import imaplib
import os
import pwd
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
e2e = os.path.dirname(here)
sys.path[:0] = [e2e, os.path.join(e2e, "smtp")]
from aiosmtpd_server import free_port  # noqa: E402
from certificates import chain_file, make_authority, make_leaf  # noqa: E402

USER, PASSWORD = "quillo-user", "pa55-w0rd!"
HOST = "localhost"  # the certificate's name; the listeners are on ADDRESS only
# The junk mailbox, a name with a blank as providers give it.
JUNK = "Junk E-mail"
ADDRESS = "127.0.0.1"
DOVECOT = "/usr/sbin/dovecot"
LIFETIME = 1800  # seconds
# How long Dovecot gets to stop on SIGTERM before it is killed: it stops in
# milliseconds, but a login process that has just started can hold the
# master up for five seconds.
STOP_SECONDS = 2
# Dovecot's own capabilities once logged in, less IDLE: the list replaces
# Dovecot's and those its plugins add.
WITHOUT_IDLE = ("IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE SORT SORT=DISPLAY THREAD=REFERENCES THREAD=REFS "
                "THREAD=ORDEREDSUBJECT MULTIAPPEND URL-PARTIAL CATENATE UNSELECT CHILDREN NAMESPACE UIDPLUS "
                "LIST-EXTENDED I18NLEVEL=1 CONDSTORE QRESYNC ESEARCH ESORT SEARCHRES WITHIN CONTEXT=SEARCH "
                "LIST-STATUS BINARY MOVE SNIPPET=FUZZY PREVIEW=FUZZY PREVIEW STATUS=SIZE SAVEDATE LITERAL+ NOTIFY "
                "SPECIAL-USE")
# The longest name of a socket that Dovecot makes in its base_dir, with some
# room; a socket's path holds at most 107 bytes.
SOCKET_NAME_ROOM = 40

# Watches over one server's master process: when its standard input closes
# (the harness ended, however it ended) or the lifetime runs out, it stops
# the server's process group, after checking that the process is still that
# server: one of the strings of its /proc/PID/cmdline (or environ) is the
# mark. A "x" read from its input means the harness stops the server itself.
WATCHDOG = r"""
import os, select, signal, sys, time
STOP_SECONDS = %d
pid, lifetime, mark, where = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3].encode(), sys.argv[4]
readable, _, _ = select.select([0], [], [], lifetime)
if readable and os.read(0, 1) == b"x":
    sys.exit(0)
try:
    with open(f"/proc/{pid}/{where}", "rb") as f:
        if mark not in f.read().split(b"\0"):
            sys.exit(0)
except OSError:
    sys.exit(0)
for sig, patience in ((signal.SIGTERM, STOP_SECONDS), (signal.SIGKILL, 5)):
    try:
        os.killpg(pid, sig)
    except ProcessLookupError:
        sys.exit(0)
    deadline = time.monotonic() + patience
    while time.monotonic() < deadline:
        try:
            os.killpg(pid, 0)
        except ProcessLookupError:
            sys.exit(0)
        time.sleep(0.1)
""" % STOP_SECONDS


class Harness:
    """A server of the tests as a context: __enter__ runs _prepare and
    _start, __exit__ runs _stop; a failure on the way in stops what had
    started before it is raised."""

    def __enter__(self):
        try:
            self._prepare()
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        self._stop()


class DovecotServer(Harness):
    """The ports are chosen at once; the server runs inside the context,
    and stops by itself `lifetime` seconds after it started.

    Attributes: host, imap_port, imaps_port, user, password, ca_file (PEM of
    the trusted test authority), maildir; lmtp_port and auth_port (None
    unless asked for); config_file and log_file for a look at what Dovecot
    did."""

    def __init__(self, work_dir, *, starttls=True, certificate="good", lifetime=LIFETIME, lmtp=False, sasl=False,
                 compress=False, idle=True):
        if certificate not in ("good", "forged"):
            raise ValueError(f"certificate must be 'good' or 'forged', not {certificate!r}")
        self.starttls, self.certificate, self.lifetime = starttls, certificate, lifetime
        self.compress, self.idle = compress, idle
        self.host = HOST
        self.user, self.password = USER, PASSWORD
        self.imap_port = free_port()
        taken = {self.imap_port}
        self.imaps_port = another_port(taken)
        self.lmtp_port = another_port(taken) if lmtp else None
        self.auth_port = another_port(taken) if sasl else None
        work = os.path.abspath(work_dir)
        self.folder = os.path.join(work, "dovecot")  # configuration, certificates, passwords, state
        self.config_file = os.path.join(self.folder, "dovecot.conf")
        self.certificates = os.path.join(self.folder, "certificates")
        self.ca_file = os.path.join(self.certificates, "ca.crt")
        self.home = os.path.join(work, "mail")
        self.maildir = os.path.join(self.home, "Maildir")
        self.log_file = os.path.join(work, "dovecot.log")
        self.info_log_file = os.path.join(work, "dovecot-info.log")
        self.process = None
        self._watchdog = None
        self._base_dir = os.path.join(self.folder, "run")
        self._own_base_dir = False  # made under /tmp when the work folder's path is too long
        self._last_name_time = 0
        self._sequence = 0
        if os.geteuid() == 0:
            # Dovecot gives no mail access to root, nor runs its login
            # processes as root.
            self._mail_owner = (pwd.getpwnam("nobody").pw_uid, grp.getgrnam("nogroup").gr_gid)
            self._login_user = "dovenull" if _user_exists("dovenull") else "nobody"
            self._internal_user, self._internal_group = "root", "root"
        else:
            self._mail_owner = None
            self._login_user = self._internal_user = pwd.getpwuid(os.geteuid()).pw_name
            self._internal_group = grp.getgrgid(os.getegid()).gr_name

    def __exit__(self, *exc):
        super().__exit__(*exc)
        if self._own_base_dir:
            shutil.rmtree(self._base_dir, ignore_errors=True)

    # --- mail ------------------------------------------------------------------

    def deliver(self, mail, junk=False):
        """Puts one mail (bytes, as they are to be fetched: IMAP gives lines
        ending in CR LF) into the Maildir, written under tmp/ and renamed
        into new/, so a session that starts later sees it whole; with
        `junk`, into the junk mailbox. Mails delivered one after another
        get ascending UIDs. Returns the mail's file name."""
        if not isinstance(mail, (bytes, bytearray)):
            raise TypeError("a mail is bytes")
        folder = os.path.join(self.maildir, "." + JUNK) if junk else self.maildir
        for sub in ("cur", "new", "tmp"):
            os.makedirs(os.path.join(folder, sub), exist_ok=True)
            if self._mail_owner:
                os.chown(os.path.join(folder, sub), *self._mail_owner)
        if self._mail_owner:
            os.chown(folder, *self._mail_owner)
        name = self._unique_name()
        written = os.path.join(folder, "tmp", name)
        with open(written, "wb") as f:
            f.write(mail)
        if self._mail_owner:
            os.chown(written, *self._mail_owner)
        os.rename(written, os.path.join(folder, "new", name))
        return name

    def deliver_many(self, mails):
        """Delivers the mails in the given order; returns their file names."""
        return [self.deliver(mail) for mail in mails]

    def uidvalidity(self):
        """INBOX's UIDVALIDITY, asked over a session of its own."""
        with self._session() as imap:
            status, data = imap.status("INBOX", "(UIDVALIDITY)")
            if status != "OK":
                raise RuntimeError(f"STATUS INBOX failed: {data}")
            return int(data[0].split(b"UIDVALIDITY", 1)[1].strip(b" )"))

    def renumber(self):
        """Makes Dovecot give INBOX a new UIDVALIDITY, as a server does that
        lost its index: the server stops (cutting any open session), the
        INBOX's index and UID list are removed (the mails stay, and so does
        Dovecot's record of the last UIDVALIDITY it gave, from which it
        counts the next one), and it starts again on the same ports. The
        mails then have UIDs under the new UIDVALIDITY, which is returned."""
        before = self.uidvalidity()
        self._stop()
        for name in os.listdir(self.maildir):
            if name.startswith(("dovecot-uidlist", "dovecot.index", "dovecot.list.index")):
                os.remove(os.path.join(self.maildir, name))
        self._start()
        after = self.uidvalidity()
        if after == before:
            raise RuntimeError(f"INBOX kept its UIDVALIDITY {before} after its index was removed")
        return after

    def logs(self):
        """What Dovecot logged so far (errors, then information)."""
        text = []
        for path in (os.path.join(self.folder, "stderr.log"), self.log_file, self.info_log_file):
            with contextlib.suppress(OSError), open(path, errors="replace") as f:
                text.append(f.read())
        return "".join(text)

    # --- set-up ----------------------------------------------------------------

    def _prepare(self):
        os.makedirs(self.certificates, exist_ok=True)
        os.makedirs(os.path.join(self.folder, "state"), exist_ok=True)
        make_authority(self.certificates, "ca")
        if self.certificate == "good":
            make_leaf(self.certificates, "server", "localhost", "ca")
            chain = chain_file(self.certificates, "server", ("ca",))
        else:
            make_authority(self.certificates, "stranger")
            make_leaf(self.certificates, "server", "localhost", "stranger")
            chain = chain_file(self.certificates, "server", ("stranger",))
        # The password file is chosen by the service and %{secured}. For
        # IMAP that is "TLS" over TLS, and "secured" for a connection in
        # clear from this machine. Postfix says "secured" of a session under
        # TLS and nothing of one in clear, for which there is no file.
        entry = f"{self.user}:{{PLAIN}}{self.password}::::::"
        _write(os.path.join(self.folder, "users.imap.TLS"), entry + "\n")
        _write(os.path.join(self.folder, "users.imap.secured"), entry + "nologin reason=TLS-required\n")
        if self.auth_port:
            _write(os.path.join(self.folder, "users.smtp.secured"), entry + "\n")
        for sub in ("cur", "new", "tmp"):
            os.makedirs(os.path.join(self.maildir, sub), exist_ok=True)
        if self._mail_owner:
            for folder, subs, files in os.walk(self.home):
                for name in [folder] + [os.path.join(folder, n) for n in subs + files]:
                    os.chown(name, *self._mail_owner)
        if len(self._base_dir) + SOCKET_NAME_ROOM > 107:
            self._base_dir = tempfile.mkdtemp(prefix="dovecot-run-")
            self._own_base_dir = True
        _write(self.config_file, self._config(chain))

    def _config(self, chain):
        root = self._mail_owner is not None
        if root:
            # "/./" chroots the mail process into the mail folder before it
            # becomes nobody.
            uid, gid = self._mail_owner
            userdb = f"uid={uid} gid={gid} home={self.home}/./"
            chroot, login_chroot = "", "  chroot = login\n"
        else:
            # Only root can chroot.
            userdb = f"uid={os.geteuid()} gid={os.getegid()} home={self.home}"
            chroot = login_chroot = "  chroot =\n"
        listener = "  inet_listener {name} {{\n    address = {address}\n    port = {port}\n{ssl}  }}\n"
        imaps = listener.format(name="imaps", address=ADDRESS, port=self.imaps_port, ssl="    ssl = yes\n")
        imap = listener.format(name="imap", address=ADDRESS, port=self.imap_port, ssl="")
        if self.starttls:
            services = f"service imap-login {{\n{chroot}{imap}{imaps}}}\n"
        else:
            # A login service of its own, told that TLS is off: no STARTTLS
            # is offered on it, while the other keeps TLS for imaps.
            unused = listener.format(name="imap", address=ADDRESS, port=0, ssl="")
            services = (f"service imap-login {{\n{chroot}{unused}{imaps}}}\n"
                        f"service imap-login-clear {{\n  executable = imap-login -o ssl=no\n"
                        f"  protocol = imap\n  type = login\n  user = $default_login_user\n"
                        f"{login_chroot}{imap}}}\n")
        if not root:
            services += "service anvil {\n  chroot =\n}\n"
        protocols = "imap"
        if not self.idle:
            services += f"imap_capability = {WITHOUT_IDLE}{' COMPRESS=DEFLATE' if self.compress else ''}\n"
        if self.compress:
            services += "mail_plugins = $mail_plugins zlib\nprotocol imap {\n  mail_plugins = $mail_plugins imap_zlib\n}\n"
        if self.lmtp_port:
            # Every recipient is the one user: the mail server in front
            # decides who gets mail here.
            userdb += " allow_all_users=yes"
            protocols += " lmtp"
            services += ("service lmtp {\n" + listener.format(name="lmtp", address=ADDRESS, port=self.lmtp_port, ssl="")
                         + "}\n")
        if self.auth_port:
            services += ("service auth {\n" + listener.format(name="sasl", address=ADDRESS, port=self.auth_port, ssl="")
                         + "}\n")
        return f"""# Written by dovecot_server.py for one test server; nothing else is read.
base_dir = {self._base_dir}
state_dir = {os.path.join(self.folder, "state")}
log_path = {self.log_file}
info_log_path = {self.info_log_file}
protocols = {protocols}
listen = {ADDRESS}
ssl = yes
ssl_cert = <{chain}
ssl_key = <{os.path.join(self.certificates, "server.key")}
disable_plaintext_auth = yes
auth_mechanisms = plain login
auth_verbose = yes
# No statistics: a process that reports to them while the server stops
# would hold the stop up for seconds.
stats_writer_socket_path =
default_login_user = {self._login_user}
default_internal_user = {self._internal_user}
default_internal_group = {self._internal_group}
first_valid_uid = 0
first_valid_gid = 0
mail_location = maildir:~/Maildir
# A junk mailbox marked as such, as providers have one.
namespace inbox {{
  inbox = yes
  mailbox "{JUNK}" {{
    special_use = \\Junk
    auto = create
  }}
}}
{f"valid_chroot_dirs = {self.home}" if root else ""}
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {self.folder}/users.%{{service}}.%{{secured}}
}}
userdb {{
  driver = static
  args = {userdb}
}}
{services}"""

    # --- the server process ----------------------------------------------------------

    def _start(self):
        with open(os.path.join(self.folder, "stderr.log"), "ab") as errors:
            # A session of its own: a Ctrl-C in the terminal reaches the
            # harness, which stops the server, and the whole group can be
            # ended at once.
            self.process = subprocess.Popen([DOVECOT, "-F", "-c", self.config_file], stdin=subprocess.DEVNULL,
                                            stdout=errors, stderr=errors, start_new_session=True)
        self._watchdog = start_watchdog(self.process.pid, self.lifetime, self.config_file)
        deadline = time.monotonic() + 30
        while True:
            if self.process.poll() is not None:
                raise RuntimeError(f"Dovecot stopped at its start (status {self.process.returncode}):\n{self.logs()}")
            ports = [port for port in (self.imaps_port, self.lmtp_port, self.auth_port) if port]
            if self._greets(self.imap_port) and all(accepts(port) for port in ports):
                return
            if time.monotonic() > deadline:
                raise RuntimeError(f"Dovecot did not answer on {[self.imap_port] + ports}:\n{self.logs()}")
            time.sleep(0.1)

    @staticmethod
    def _greets(port):
        try:
            with socket.create_connection((ADDRESS, port), timeout=2) as s:
                return s.makefile("rb").readline().startswith(b"* OK")
        except OSError:
            return False

    def _stop(self):
        if self._watchdog:
            stop_watchdog(self._watchdog)
            self._watchdog = None
        if self.process:
            # The whole group at once: told alone, the master gives its
            # processes a second and leaves those with sessions behind.
            group = self.process.pid
            signal_group(group, signal.SIGTERM)
            try:
                self.process.wait(STOP_SECONDS)
            except subprocess.TimeoutExpired:
                signal_group(group, signal.SIGKILL)
                self.process.wait()
            deadline = time.monotonic() + 5
            while signal_group(group, 0) and time.monotonic() < deadline:
                time.sleep(0.05)
            signal_group(group, signal.SIGKILL)
            self.process = None

    # --- helpers ------------------------------------------------------------------

    def _unique_name(self):
        """A Maildir name, its time strictly after the last one's so that
        Dovecot numbers the mails in the order they came."""
        stamp = max(time.time_ns() // 1000, self._last_name_time + 1)
        self._last_name_time = stamp
        self._sequence += 1
        host = socket.gethostname().replace("/", r"\057").replace(":", r"\072")
        return f"{stamp // 1_000_000}.M{stamp % 1_000_000}P{os.getpid()}Q{self._sequence}.{host}"

    def tls_context(self):
        """A client context that trusts the authority of the certificate
        the server serves (the test authority, or for a forged certificate
        the stranger's), for sessions of the harness itself."""
        issuer = "ca" if self.certificate == "good" else "stranger"
        return ssl.create_default_context(cafile=os.path.join(self.certificates, f"{issuer}.crt"))

    @contextlib.contextmanager
    def _session(self):
        imap = imaplib.IMAP4_SSL(self.host, self.imaps_port, ssl_context=self.tls_context(), timeout=30)
        try:
            imap.login(self.user, self.password)
            yield imap
        finally:
            with contextlib.suppress(imaplib.IMAP4.error, OSError):
                imap.logout()


def start_watchdog(pid, lifetime, mark, where="cmdline"):
    """Starts the watchdog over the process group of `pid`, a server whose
    /proc/PID/`where` ("cmdline" or "environ") holds the string `mark`."""
    return subprocess.Popen([sys.executable, "-c", WATCHDOG, str(pid), str(lifetime), mark, where],
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)


def stop_watchdog(watchdog):
    """Tells the watchdog that the harness stops its server itself."""
    with contextlib.suppress(OSError):
        watchdog.stdin.write(b"x")
        watchdog.stdin.close()
    try:
        watchdog.wait(5)
    except subprocess.TimeoutExpired:
        watchdog.kill()
        watchdog.wait()


def accepts(port):
    """Whether something on ADDRESS accepts a connection on `port`."""
    try:
        with socket.create_connection((ADDRESS, port), timeout=2):
            return True
    except OSError:
        return False


def another_port(taken):
    """A free port not in `taken`, which it joins."""
    port = free_port()
    while port in taken:
        port = free_port()
    taken.add(port)
    return port


def _user_exists(name):
    try:
        pwd.getpwnam(name)
        return True
    except KeyError:
        return False


def _write(path, text):
    with open(path, "w") as f:
        f.write(text)


def signal_group(group, sig):
    """Sends `sig` to the process group; False when no process is left in it."""
    try:
        os.killpg(group, sig)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def serve_by_hand(work, prefix, lifetime, harness, describe):
    """Runs the server that `harness(work folder)` makes, in `work` or in a
    temporary folder that other users may pass through (removed at the
    end); prints `describe(server)` and waits for Ctrl-C, a plain kill or
    the end of `lifetime` seconds."""
    # Started in the background by a shell, the program would otherwise
    # ignore SIGINT.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    with contextlib.ExitStack() as stack:
        if not work:
            work = stack.enter_context(tempfile.TemporaryDirectory(prefix=prefix))
            os.chmod(work, 0o711)
        server = stack.enter_context(harness(work))
        print(describe(server) + f"Runs until Ctrl-C, or for {lifetime:g} s.", flush=True)
        with contextlib.suppress(KeyboardInterrupt):
            time.sleep(lifetime)


def main():
    parser = argparse.ArgumentParser(description="Runs a Dovecot IMAP server for trying a client by hand.")
    parser.add_argument("--work", help="the work folder (default: a temporary one, removed at the end)")
    parser.add_argument("--no-starttls", action="store_true", help="offer no STARTTLS on the imap port")
    parser.add_argument("--certificate", choices=("good", "forged"), default="good")
    parser.add_argument("--lifetime", type=float, default=3600, help="seconds until it stops by itself")
    args = parser.parse_args()
    serve_by_hand(
        args.work, "dovecot-", args.lifetime,
        lambda work: DovecotServer(work, starttls=not args.no_starttls, certificate=args.certificate,
                                   lifetime=args.lifetime),
        lambda server: (f"host      {server.host} (listening on {ADDRESS} only)\n"
                        f"imap      {server.imap_port} ({'STARTTLS' if server.starttls else 'no TLS'})\n"
                        f"imaps     {server.imaps_port}\n"
                        f"user      {server.user}\n"
                        f"password  {server.password}\n"
                        f"ca_file   {server.ca_file}\n"
                        f"maildir   {server.maildir}\n"
                        f"config    {server.config_file}\n"
                        f"log       {server.log_file}\n"))


if __name__ == "__main__":
    main()
