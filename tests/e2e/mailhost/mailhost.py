#!/usr/bin/python3
"""A whole mail host on 127.0.0.1 for tests: Debian's Postfix in front of
the Dovecot of imap/dovecot_server.py, with quillo-gateway behind an
address of its own, as an operator sets it up (the README's "Running a
gateway of your own").

  the user --submission, STARTTLS + login--> Postfix --LMTP--> Dovecot (Maildir, IMAP)
                                                |
                            alias pipe (or a pipe service) to quillo-gateway
                                                |
        quillo-gateway --SMTP on the plain port--> Postfix --> the user's Maildir

Everything is the test's own: Postfix runs from a configuration folder
written here (`postfix -c DIR start`), with its queue, data and alias map
under the work folder and its log in postfix.log; Dovecot from a
configuration file written by its harness. Nothing of /etc/postfix,
/etc/aliases or /etc/dovecot is read or written, and the machine's own mail
services are never started. Both servers listen on 127.0.0.1 only, stop
with the context, and stop by themselves when the process that started
them dies or their lifetime runs out.

The domain is mail.example.test. Postfix takes mail for two addresses
there and for nothing else (no relaying: whatever else is refused at RCPT,
and no lookup of any name ever leaves the machine):

  quillo-user@mail.example.test  delivered over LMTP into Dovecot's Maildir;
                                 logs in as quillo-user with PASSWORD
                                 (Postfix's submission port through
                                 Dovecot's SASL, and Dovecot's IMAP ports)
  gateway@mail.example.test      piped into quillo-gateway

Postfix runs as root (it must), its daemons as the user postfix; the pipe
runs the gateway as nobody (the alias map belongs to root, so Postfix uses
default_privs), which owns the gateway's folder.

Usage as a program:
    mailhost.py GATEWAY_PROGRAM [--work DIR] [--delivery alias|pipe] [--lifetime SECONDS]
prints where everything is and runs until Ctrl-C or the end of its
lifetime, for trying a client (Quillo under Wine, say) by hand."""
import argparse
import grp
import json
import mailbox
import os
import pwd
import re
import signal
import smtplib
import ssl
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(os.path.dirname(here), "imap")]
from dovecot_server import (ADDRESS, LIFETIME, PASSWORD, USER, DovecotServer, Harness, accepts,  # noqa: E402
                            another_port, serve_by_hand, signal_group, start_watchdog, stop_watchdog)
from aiosmtpd_server import delivered_at  # noqa: E402  (dovecot_server put its folder on the path)

DOMAIN = "mail.example.test"
USER_ADDRESS = f"{USER}@{DOMAIN}"
GATEWAY_ADDRESS = f"gateway@{DOMAIN}"
# The user the gateway runs as: Postfix's default_privs, which runs a pipe
# of an alias map that root owns; the pipe service names it too.
GATEWAY_USER, GATEWAY_GROUP = "nobody", "nogroup"
POSTFIX, POSTQUEUE, POSTALIAS, POSTMAP = "/usr/sbin/postfix", "/usr/sbin/postqueue", "/usr/sbin/postalias", \
    "/usr/sbin/postmap"
POSTSUPER, POSTCAT = "/usr/sbin/postsuper", "/usr/sbin/postcat"
# The services of master.cf that every configuration needs, none chrooted:
# name, type, private, unprivileged, chroot, wakeup, process limit, command.
SERVICES = """\
pickup    unix  n       -       n       60      1       pickup
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
tlsmgr    unix  -       -       n       1000?   1       tlsmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
showq     unix  n       -       n       -       -       showq
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
local     unix  -       n       n       -       -       local
lmtp      unix  -       -       n       -       -       lmtp
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
"""


class MailHost(Harness):
    """Postfix and Dovecot for one test, and quillo-gateway behind
    GATEWAY_ADDRESS. The ports are chosen at once; the servers run inside
    the context.

    `gateway_config` is a dict of INI sections, each a dict of keys, laid
    over the gateway's settings here: its address, the state folder in its
    own folder, the replies through Postfix's plain SMTP port, and fetches
    from 127.0.0.1 on any port allowed. `delivery` is how Postfix hands the
    gateway its mail: "alias" (a "|command" line of the alias map, which
    gives the envelope sender as the Return-Path) or "pipe" (a pipe service
    of master.cf and a transport map, the sender as --sender ${sender}).
    With `hold_replies`, Postfix puts every mail that comes in on the plain
    port (the gateway's replies) on hold, where it stays until `release`
    lets it go on to the Maildir: a test decides when each reply arrives.
    `dovecot` is a dict of DovecotServer's options (idle, compress).

    Attributes: host (the certificate's name, "localhost") and address
    (127.0.0.1); submission_port (STARTTLS required, then a login),
    smtp_port (plain, no login: where the gateway's replies go), imap_port
    (STARTTLS) and imaps_port (TLS), lmtp_port and auth_port (Dovecot's, for
    Postfix); user, password, user_address, gateway_address; ca_file (the
    test authority, PEM); maildir (the user's); gateway_folder,
    gateway_config_file, gateway_log_file, state_folder; postfix_config
    (Postfix's configuration folder) and postfix_log."""

    def __init__(self, work_dir, gateway_program, gateway_config=None, *, delivery="alias", lifetime=LIFETIME,
                 hold_replies=False, dovecot=None):
        if os.geteuid() != 0:
            raise PermissionError("Postfix runs only as root")
        if delivery not in ("alias", "pipe"):
            raise ValueError(f"delivery must be 'alias' or 'pipe', not {delivery!r}")
        self.work = os.path.abspath(work_dir)
        self.gateway_program = os.path.abspath(gateway_program)
        self.delivery, self.lifetime, self.hold_replies = delivery, lifetime, hold_replies
        self.dovecot = DovecotServer(self.work, lmtp=True, sasl=True, lifetime=lifetime, **(dovecot or {}))
        self.host, self.address = self.dovecot.host, ADDRESS
        self.user, self.password = self.dovecot.user, self.dovecot.password
        self.user_address, self.gateway_address = USER_ADDRESS, GATEWAY_ADDRESS
        self.imap_port, self.imaps_port = self.dovecot.imap_port, self.dovecot.imaps_port
        self.lmtp_port, self.auth_port = self.dovecot.lmtp_port, self.dovecot.auth_port
        taken = {self.imap_port, self.imaps_port, self.lmtp_port, self.auth_port}
        self.submission_port = another_port(taken)
        self.smtp_port = another_port(taken)
        self.ca_file, self.maildir = self.dovecot.ca_file, self.dovecot.maildir
        self.postfix_folder = os.path.join(self.work, "postfix")
        self.postfix_config = os.path.join(self.postfix_folder, "config")
        self.queue_directory = os.path.join(self.postfix_folder, "queue")
        self.postfix_log = os.path.join(self.work, "postfix.log")
        self.gateway_folder = os.path.join(self.work, "gateway")
        self.gateway_config_file = os.path.join(self.gateway_folder, "quillo-gateway.ini")
        self.gateway_log_file = os.path.join(self.gateway_folder, "gateway.log")
        self.state_folder = os.path.join(self.gateway_folder, "state")
        self.gateway_settings = self._gateway_settings(gateway_config or {})
        self.master_pid = None  # Postfix's master, leader of its process group
        self._watchdog = None

    def __exit__(self, *exc):
        try:
            super().__exit__(*exc)
        finally:
            self.dovecot.__exit__(*exc)

    # --- mail ------------------------------------------------------------------

    def tls_context(self):
        """A client context that trusts the test authority only."""
        return ssl.create_default_context(cafile=self.ca_file)

    def submit(self, mail, user=USER, password=PASSWORD, *, sender=USER_ADDRESS, to=(GATEWAY_ADDRESS,)):
        """Hands `mail` (bytes) to Postfix's submission port as a mail
        program does: EHLO, STARTTLS with the certificate checked, EHLO
        again, a login, then the envelope (`sender` may be "" for a bounce)
        and the text. Raises smtplib's exceptions as the server answers
        (the refusal's code and words in them); returns the recipients
        refused, as smtplib's sendmail does."""
        with smtplib.SMTP(self.host, self.submission_port, timeout=30) as smtp:
            smtp.starttls(context=self.tls_context())
            smtp.login(user, password)
            return smtp.sendmail(sender, list(to), mail)

    def mails(self):
        """The raw mails in the user's Maildir, earliest delivered first."""
        box = mailbox.Maildir(self.maildir, create=False)
        return [box.get_bytes(key) for key in sorted(box.keys(), key=delivered_at)]

    def wait_for_mail(self, count, timeout=60):
        """Waits until the user's Maildir holds at least `count` mails;
        returns them all (raw bytes, earliest first). Raises TimeoutError,
        with Postfix's queue and the logs, when they do not come."""
        deadline = time.monotonic() + timeout
        while True:
            mails = self.mails()
            if len(mails) >= count:
                return mails
            if time.monotonic() > deadline:
                raise TimeoutError(f"{len(mails)} of {count} mails arrived in {timeout} s; queue: {self.queue()}\n"
                                   f"{self.logs()}")
            time.sleep(0.1)

    def queue(self):
        """What Postfix holds: one dict per queued mail, as `postqueue -j`
        gives it (queue_name "incoming", "active", "deferred" or "hold",
        sender, recipients each with its address and delay_reason)."""
        result = self._postfix_command(POSTQUEUE, "-j")
        return [json.loads(line) for line in result.stdout.splitlines() if line.strip()]

    def wait_for_empty_queue(self, timeout=60):
        """Waits until Postfix has done with every mail; raises TimeoutError
        with what it still holds."""
        deadline = time.monotonic() + timeout
        while queued := self.queue():
            if time.monotonic() > deadline:
                raise TimeoutError(f"Postfix still holds {queued}\n{self.logs()}")
            time.sleep(0.1)

    def held(self):
        """The mails on hold, oldest first: (queue ID, Subject)."""
        held = sorted((m["arrival_time"], m["queue_id"]) for m in self.queue() if m["queue_name"] == "hold")
        return [(queue_id, self._subject(queue_id)) for _, queue_id in held]

    def _subject(self, queue_id):
        headers = self._postfix_command(POSTCAT, "-h", "-q", queue_id).stdout
        found = re.search(r"^Subject: (.*)$", headers, re.M)
        return found.group(1).strip() if found else ""

    def release(self, *queue_ids):
        """Lets mails on hold go on to delivery at once."""
        for queue_id in queue_ids:
            self._postfix_command(POSTSUPER, "-H", queue_id)
            self._postfix_command(POSTQUEUE, "-i", queue_id)

    def discard_held(self):
        """Deletes every mail on hold."""
        self._postfix_command(POSTSUPER, "-d", "ALL", "hold")

    def flush(self):
        """Has Postfix try every deferred mail now (`postqueue -f`)."""
        self._postfix_command(POSTQUEUE, "-f")

    def deliveries(self, recipient):
        """What Postfix's log says of each delivery to `recipient`, in
        order: (status, text) as in "status=sent (delivered to command:
        ...)", status being sent, deferred or bounced."""
        pattern = re.compile(r"\bto=<" + re.escape(recipient) + r">.*?\bstatus=(\w+) \((.*)\)$", re.M)
        return pattern.findall(_read(self.postfix_log))

    def wait_for_delivery(self, recipient, count=1, timeout=60):
        """Waits until Postfix has logged `count` deliveries to `recipient`
        (sent, deferred or bounced); returns them all."""
        deadline = time.monotonic() + timeout
        while len(found := self.deliveries(recipient)) < count:
            if time.monotonic() > deadline:
                raise TimeoutError(f"{len(found)} of {count} deliveries to {recipient} logged\n{self.logs()}")
            time.sleep(0.1)
        return found

    def gateway_log(self):
        """The gateway's log lines so far."""
        return _read(self.gateway_log_file)

    def logs(self):
        """What Postfix, Dovecot and the gateway logged so far."""
        return (f"--- Postfix\n{_read(self.postfix_log)}--- Dovecot\n{self.dovecot.logs()}"
                f"--- quillo-gateway\n{self.gateway_log()}")

    # --- set-up ----------------------------------------------------------------

    def _gateway_settings(self, overrides):
        settings = {
            # The user's mailbox is at the gateway's own domain.
            "Gateway": {"Address": GATEWAY_ADDRESS, "AnswerOwnDomain": "1"},
            "State": {"Folder": self.state_folder},
            "Network": {"AllowLoopback": "1", "AllowedPorts": "any"},
            "Smtp": {"Host": ADDRESS, "Port": str(self.smtp_port), "TimeoutSeconds": "30"},
        }
        for section, keys in overrides.items():
            settings.setdefault(section, {}).update({key: str(value) for key, value in keys.items()})
        return settings

    def gateway_command(self):
        """The command Postfix runs for the gateway's mail: the README's,
        with the test's configuration and a log file the test reads."""
        command = [self.gateway_program, "--config", self.gateway_config_file, "--log", self.gateway_log_file]
        if self.delivery == "pipe":
            command += ["--sender", "${sender}"]
        return command

    def _prepare(self):
        # Dovecot first: Postfix's TLS uses its certificates.
        self.dovecot.__enter__()
        # Postfix's processes, as postfix, open its data folder, and the
        # gateway, as nobody, its own folder: both by their paths, through
        # the work folder and every folder above it.
        os.makedirs(self.work, exist_ok=True)
        os.chmod(self.work, os.stat(self.work).st_mode | 0o111)
        closed = [folder for folder in _ancestors(self.work) if not os.stat(folder).st_mode & 0o001]
        if closed:
            raise PermissionError(f"other users cannot pass through {closed[0]} to the work folder {self.work}: "
                                  f"chmod o+x it, or work elsewhere")
        uid, gid = pwd.getpwnam(GATEWAY_USER).pw_uid, grp.getgrnam(GATEWAY_GROUP).gr_gid
        os.makedirs(self.gateway_folder, exist_ok=True)
        _write(self.gateway_config_file,
               "".join(f"[{section}]\n" + "".join(f"{key}={value}\n" for key, value in keys.items())
                       for section, keys in self.gateway_settings.items()))
        os.makedirs(self.state_folder, mode=0o700, exist_ok=True)
        for path in (self.gateway_folder, self.gateway_config_file, self.state_folder):
            os.chown(path, uid, gid)
        os.makedirs(self.postfix_config, exist_ok=True)
        # Postfix's check makes the queue's folders as it wants them, under
        # one that belongs to root.
        os.makedirs(self.queue_directory, mode=0o755, exist_ok=True)
        config = self.postfix_config
        _write(os.path.join(config, "main.cf"), self._main_cf())
        _write(os.path.join(config, "master.cf"), self._master_cf())
        command = " ".join(self.gateway_command())
        _write(os.path.join(config, "aliases"),
               "# Written by mailhost.py; the test's own alias map.\n"
               f"postmaster: {USER}\nroot: {USER}\nMAILER-DAEMON: {USER}\n"
               + (f'gateway: "|{command}"\n' if self.delivery == "alias" else ""))
        _write(os.path.join(config, "recipients"), f"{USER_ADDRESS} ok\n{GATEWAY_ADDRESS} ok\n")
        _write(os.path.join(config, "transport"), f"{GATEWAY_ADDRESS} quillo:\n" if self.delivery == "pipe" else "")
        self._postfix_command(POSTALIAS, os.path.join(config, "aliases"))
        for name in ("recipients", "transport"):
            self._postfix_command(POSTMAP, os.path.join(config, name))
        self._postfix_command(POSTFIX, "check")

    def _main_cf(self):
        certificates = self.dovecot.certificates
        config = self.postfix_config
        return f"""# Written by mailhost.py for one test; nothing of /etc/postfix is read.
compatibility_level = 3.6
queue_directory = {self.queue_directory}
data_directory = {os.path.join(self.postfix_folder, "data")}
mail_owner = postfix
setgid_group = postdrop
default_privs = {GATEWAY_USER}
maillog_file = {self.postfix_log}
maillog_file_prefixes = {self.work}
myhostname = {DOMAIN}
mydomain = {DOMAIN}
myorigin = $myhostname
mydestination = $myhostname
inet_interfaces = {ADDRESS}
inet_protocols = ipv4
mynetworks = {ADDRESS}/32
biff = no
# Nothing leaves the machine: no relaying, no DNS, and whatever is not for
# this domain ends in the error transport.
smtpd_relay_restrictions = reject_unauth_destination
smtp_dns_support_level = disabled
smtp_host_lookup = native
lmtp_host_lookup = native
default_transport = error:this test host delivers to {DOMAIN} only
relay_transport = $default_transport
# The two addresses; the rest of the domain is unknown.
local_recipient_maps = hash:{config}/recipients
alias_maps = hash:{config}/aliases
alias_database = hash:{config}/aliases
transport_maps = hash:{config}/transport
mailbox_transport = lmtp:inet:{ADDRESS}:{self.lmtp_port}
# No notices to the postmaster: the user's Maildir holds only what a test sends.
notify_classes =
smtpd_tls_cert_file = {os.path.join(certificates, "server-chain.pem")}
smtpd_tls_key_file = {os.path.join(certificates, "server.key")}
smtpd_tls_security_level = none
smtpd_tls_loglevel = 1
smtpd_sasl_type = dovecot
smtpd_sasl_path = inet:{ADDRESS}:{self.auth_port}
smtpd_sasl_auth_enable = no
"""

    def _master_cf(self):
        text = (f"# Written by mailhost.py for one test.\n"
                f"# The plain port: no TLS, no login; the gateway's replies come in here.\n"
                f"{ADDRESS}:{self.smtp_port} inet n - n - - smtpd\n"
                + ("  -o smtpd_client_restrictions=check_client_access,static:HOLD\n" if self.hold_replies else "")
                + f"# Submission: STARTTLS first, then a login through Dovecot, then mail.\n"
                f"{ADDRESS}:{self.submission_port} inet n - n - - smtpd\n"
                f"  -o syslog_name=postfix/submission\n"
                f"  -o smtpd_tls_security_level=encrypt\n"
                f"  -o smtpd_tls_auth_only=yes\n"
                f"  -o smtpd_sasl_auth_enable=yes\n"
                f"  -o smtpd_client_restrictions=permit_sasl_authenticated,reject\n"
                + SERVICES)
        if self.delivery == "pipe":
            text += (f"quillo    unix  -       n       n       -       -       pipe\n"
                     f"  user={GATEWAY_USER}:{GATEWAY_GROUP} null_sender= argv={' '.join(self.gateway_command())}\n")
        return text

    # --- the server process ----------------------------------------------------------

    def _postfix_command(self, *command, check=True):
        result = subprocess.run([*command[:1], "-c", self.postfix_config, *command[1:]], stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=60)
        if check and result.returncode != 0:
            raise RuntimeError(f"{' '.join(command)} failed (status {result.returncode}): {result.stderr}\n"
                               f"{self.logs()}")
        return result

    def _start(self):
        self._postfix_command(POSTFIX, "start")
        with open(os.path.join(self.queue_directory, "pid", "master.pid")) as f:
            self.master_pid = int(f.read().split()[0])
        # The master is the leader of a session of its own, and its
        # processes are in its group.
        self._watchdog = start_watchdog(self.master_pid, self.lifetime, f"MAIL_CONFIG={self.postfix_config}", "environ")
        deadline = time.monotonic() + 30
        while not all(accepts(port) for port in (self.smtp_port, self.submission_port)):
            if time.monotonic() > deadline:
                raise RuntimeError(f"Postfix did not answer on {self.smtp_port} and {self.submission_port}:\n"
                                   f"{self.logs()}")
            time.sleep(0.1)

    def _stop(self):
        if self._watchdog:
            stop_watchdog(self._watchdog)
            self._watchdog = None
        if self.master_pid:
            self._postfix_command(POSTFIX, "stop", check=False)
            deadline = time.monotonic() + 5
            while signal_group(self.master_pid, 0) and time.monotonic() < deadline:
                time.sleep(0.05)
            signal_group(self.master_pid, signal.SIGKILL)
            self.master_pid = None


def _ancestors(path):
    """The folders above `path`, nearest first."""
    parent = os.path.dirname(path)
    return [] if parent == path else [parent] + _ancestors(parent)


def _read(path):
    """A log's text; empty while there is none."""
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def _write(path, text):
    with open(path, "w") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description="Runs Postfix, Dovecot and quillo-gateway on 127.0.0.1 for "
                                                 "trying a client by hand.")
    parser.add_argument("gateway", help="the quillo-gateway program")
    parser.add_argument("--work", help="the work folder (default: a temporary one, removed at the end)")
    parser.add_argument("--delivery", choices=("alias", "pipe"), default="alias")
    parser.add_argument("--lifetime", type=float, default=3600, help="seconds until it stops by itself")
    args = parser.parse_args()
    serve_by_hand(
        args.work, "mailhost-", args.lifetime,
        lambda work: MailHost(work, args.gateway, delivery=args.delivery, lifetime=args.lifetime),
        lambda host: (f"host        {host.host} (listening on {ADDRESS} only)\n"
                      f"submission  {host.submission_port} (STARTTLS, then a login)\n"
                      f"smtp        {host.smtp_port} (plain, no login)\n"
                      f"imap        {host.imap_port} (STARTTLS)\n"
                      f"imaps       {host.imaps_port}\n"
                      f"user        {host.user} <{host.user_address}>\n"
                      f"password    {host.password}\n"
                      f"gateway     {host.gateway_address} ({args.delivery})\n"
                      f"ca_file     {host.ca_file}\n"
                      f"maildir     {host.maildir}\n"
                      f"logs        {host.postfix_log}, {host.dovecot.log_file}, {host.gateway_log_file}\n"))


if __name__ == "__main__":
    main()
