#!/usr/bin/python3
"""quillo-gateway with Require=authenticated behind the mail host of
mailhost.py, set up as the README's operator recipe says: Debian's
OpenDKIM as Postfix's milter (signing the gateway's replies, verifying
requests and writing Authentication-Results under the host's authserv-id)
and Debian's SPF policy server (postfix-policyd-spf-python, writing its
verdict as Authentication-Results too). Both run on configurations
written here; the keys come from opendkim-genkey, and the DKIM and SPF
records it and the recipe print are served by a DNS stub on 127.0.0.1.

Requests come in on Postfix's plain port from 127.0.0.2, a stranger on
the Internet as far as the servers can tell (the gateway's replies come
from 127.0.0.1, the host itself); the senders' domains are delivered
into the user's Maildir, so a reply to any of them would be seen:

  signed.example   signs its mail (a key of its own), no SPF record
  spf.example      no signature, SPF allows 127.0.0.2
  spffail.example  no signature, SPF allows only 192.0.2.1
  victim.example   neither: what a forger claims to be

A signed request and one whose SPF passes are answered; an unsigned one
whose SPF fails, a forged From with another domain's good signature, and
a request with an Authentication-Results of its own get no answer. Every
reply that reaches the Maildir carries a DKIM-Signature that Python's
dkim module verifies against the key in the stub.

QUILLO_GATEWAY names the gateway program. OpenDKIM takes no configuration
below a folder that other users may write: the work folder is made in the
current folder (CTest's is the build tree's) unless one of its folders is
such (a tree cloned under /tmp), else under /run. Postfix runs only as root: as another user the tests are skipped."""
import email
import email.policy
import os
import stat
import re
import smtplib
import subprocess
import sys
import tempfile
import time
import unittest

here = os.path.dirname(os.path.abspath(__file__))
e2e = os.path.dirname(here)
sys.path[:0] = [here, e2e, os.path.join(e2e, "imap")]
from mailhost import DOMAIN, MailHost  # noqa: E402
from dns_stub import DnsStub  # noqa: E402
from dovecot_server import ADDRESS, Harness, accepts, another_port, signal_group, start_watchdog, \
    stop_watchdog  # noqa: E402
from round_trip import WebServer  # noqa: E402

import dkim  # noqa: E402  (Debian's python3-dkim)

GATEWAY = os.environ.get("QUILLO_GATEWAY", "")
OPENDKIM, GENKEY = "/usr/sbin/opendkim", "/usr/sbin/opendkim-genkey"
POLICYD_SPF = "/usr/bin/policyd-spf"
# Where the requests come from: another address of the loopback network.
STRANGER = "127.0.0.2"
SENDER_DOMAINS = ("signed.example", "spf.example", "spffail.example", "victim.example")
PAGE = b"<html><body><p>The ferry leaves at nine.</p></body></html>\n"
LIFETIME = 600


def generate_key(folder, domain, selector):
    """opendkim-genkey's key for `selector` of `domain`, as the README
    makes it: (the private key in PEM, the TXT record's value it prints)."""
    os.makedirs(folder, exist_ok=True)
    subprocess.run([GENKEY, "-b", "2048", "-D", folder, "-d", domain, "-s", selector], check=True,
                   capture_output=True, timeout=60)
    with open(os.path.join(folder, f"{selector}.private"), "rb") as f:
        private = f.read()
    with open(os.path.join(folder, f"{selector}.txt")) as f:
        record = "".join(re.findall(r'"([^"]*)"', f.read()))
    return private, record


class OpenDkim(Harness):
    """Debian's OpenDKIM as a milter on 127.0.0.1, on a configuration of its
    own: it signs mail of `domain` from the host itself with `key_file`
    (selector `selector`) and verifies all other mail, writing
    Authentication-Results under `authserv_id`; keys are looked up at the
    DNS server on 127.0.0.1:`dns_port`."""

    def __init__(self, work, *, domain, selector, key_file, authserv_id, dns_port, lifetime=LIFETIME):
        self.work, self.lifetime = work, lifetime
        self.port = another_port(set())
        self.config_file = os.path.join(work, "opendkim.conf")
        self.settings = {
            "Mode": "sv",
            "Socket": f"inet:{self.port}@{ADDRESS}",
            "Domain": domain,
            "Selector": selector,
            "KeyFile": key_file,
            "AuthservID": authserv_id,
            "AlwaysAddARHeader": "yes",
            "InternalHosts": ADDRESS,
            "Canonicalization": "relaxed/simple",
            "OversignHeaders": "From",
            "Syslog": "no",
            # The test's own resolver set-up: the stub, and no DNSSEC.
            "ResolverConfiguration": os.path.join(work, "unbound.conf"),
        }
        self.dns_port = dns_port
        self.process = None
        self._watchdog = None

    def _prepare(self):
        os.makedirs(self.work, exist_ok=True)
        with open(self.settings["ResolverConfiguration"], "w") as f:
            f.write(f'server:\n    do-not-query-localhost: no\n    module-config: "iterator"\n'
                    f'forward-zone:\n    name: "."\n    forward-addr: {ADDRESS}@{self.dns_port}\n')
        with open(self.config_file, "w") as f:
            f.write("# Written by senders_test.py for one test.\n"
                    + "".join(f"{key} {value}\n" for key, value in self.settings.items()))

    def _start(self):
        self.log = open(os.path.join(self.work, "opendkim.log"), "wb")
        self.process = subprocess.Popen([OPENDKIM, "-f", "-x", self.config_file], stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        self._watchdog = start_watchdog(self.process.pid, self.lifetime, self.config_file)
        deadline = time.monotonic() + 30
        while not accepts(self.port):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"OpenDKIM did not start: {self.logs()}")
            time.sleep(0.1)

    def _stop(self):
        if self._watchdog:
            stop_watchdog(self._watchdog)
            self._watchdog = None
        if self.process:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                signal_group(self.process.pid, 9)
                self.process.wait()
            self.process = None
            self.log.close()

    def logs(self):
        try:
            with open(os.path.join(self.work, "opendkim.log"), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""


class AuthenticatingHost(MailHost):
    """The mail host with OpenDKIM as its milter and the SPF policy server
    as a policy service of its own, the senders' domains delivered into
    the user's Maildir."""

    def __init__(self, work_dir, gateway_program, gateway_config, *, milter_port, dns_port):
        super().__init__(work_dir, gateway_program, gateway_config)
        self.milter_port, self.dns_port = milter_port, dns_port
        self.spf_folder = os.path.join(self.work, "policyd-spf")

    def _prepare(self):
        os.makedirs(self.spf_folder, exist_ok=True)
        with open(os.path.join(self.spf_folder, "policyd-spf.conf"), "w") as f:
            # The recipe's settings, but that a failing SPF is not refused at
            # the door: the gateway's own check is what the test shows.
            f.write("debugLevel = 1\nHELO_reject = False\nMail_From_reject = False\nPermError_reject = False\n"
                    "TempError_Defer = False\nskip_addresses = 192.0.2.255/32\nHeader_Type = AR\n"
                    f"Authserv_Id = {DOMAIN}\n")
        # The policy server as Debian ships it, asking the stub instead of
        # the machine's resolver.
        with open(os.path.join(self.spf_folder, "policyd-spf-stub.py"), "w") as f:
            f.write("import sys\nimport dns.resolver\n"
                    "resolver = dns.resolver.Resolver(configure=False)\n"
                    f"resolver.nameservers, resolver.port = ['{ADDRESS}'], {self.dns_port}\n"
                    "dns.resolver.default_resolver = resolver\n"
                    f"sys.argv = ['{POLICYD_SPF}', sys.argv[1]]\n"
                    f"exec(open('{POLICYD_SPF}').read())\n")
        super()._prepare()
        config = self.postfix_config
        with open(os.path.join(config, "virtual"), "w") as f:
            f.write("".join(f"@{domain} {self.user_address}\n" for domain in SENDER_DOMAINS))
        self._postfix_command("/usr/sbin/postmap", os.path.join(config, "virtual"))

    def _main_cf(self):
        return super()._main_cf() + f"""# The README's recipe: OpenDKIM signs and verifies, the SPF policy server checks.
smtpd_milters = inet:{ADDRESS}:{self.milter_port}
non_smtpd_milters = $smtpd_milters
milter_default_action = tempfail
smtpd_recipient_restrictions = permit_mynetworks, permit_sasl_authenticated, reject_unauth_destination,
    check_policy_service unix:private/policyd-spf
policyd-spf_time_limit = 3600
# The senders' domains, delivered into the user's Maildir.
virtual_alias_domains = {" ".join(SENDER_DOMAINS)}
virtual_alias_maps = hash:{self.postfix_config}/virtual
"""

    def _master_cf(self):
        return super()._master_cf() + (
            "policyd-spf unix  -       n       n       -       0       spawn\n"
            f"  user=nobody argv=/usr/bin/python3 {self.spf_folder}/policyd-spf-stub.py "
            f"{self.spf_folder}/policyd-spf.conf\n")

    def send_from_outside(self, mail, sender):
        """Hands `mail` to the plain port as another mail server on the
        Internet would, from STRANGER, with `sender` as the envelope sender."""
        with smtplib.SMTP(self.host, self.smtp_port, timeout=30, source_address=(STRANGER, 0)) as smtp:
            smtp.sendmail(sender, [self.gateway_address], mail)


def request_mail(sender, url, extra=b""):
    return (extra + f"From: {sender}\r\nTo: gateway@{DOMAIN}\r\nSubject: request\r\n"
            f"Message-ID: <{time.time_ns()}@client.example>\r\n\r\nPAGE {url}\r\n".encode())


def private_base():
    """The current folder when no folder above it is writable by other
    users, else /run (root's own)."""
    folder = os.getcwd()
    while True:
        if os.stat(folder).st_mode & stat.S_IWOTH:
            return "/run"
        parent = os.path.dirname(folder)
        if parent == folder:
            return os.getcwd()
        folder = parent


class AuthenticatedSenders(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("Postfix runs only as root")
        if not (GATEWAY and os.access(GATEWAY, os.X_OK)):
            raise AssertionError(f"no quillo-gateway program at {GATEWAY!r} (QUILLO_GATEWAY)")
        # OpenDKIM takes its configuration and keys only from folders no other
        # user may write, all the way up: not below /tmp.
        work = cls.enterClassContext(tempfile.TemporaryDirectory(prefix="quillo-senders-", dir=private_base()))
        os.chmod(work, 0o711)
        keys = os.path.join(work, "keys")
        # The host's key, as the recipe makes it, and the signing sender's.
        _, host_record = generate_key(keys, DOMAIN, "quillo")
        cls.sender_key, sender_record = generate_key(os.path.join(work, "sender-keys"), "signed.example", "s1")
        cls.dns = cls.enterClassContext(DnsStub({
            f"quillo._domainkey.{DOMAIN}": [host_record],
            # The recipe's SPF record for the relay: the host itself.
            DOMAIN: [f"v=spf1 ip4:{ADDRESS} -all"],
            "s1._domainkey.signed.example": [sender_record],
            "spf.example": [f"v=spf1 ip4:{STRANGER} -all"],
            "spffail.example": ["v=spf1 ip4:192.0.2.1 -all"],
        }))
        cls.opendkim = cls.enterClassContext(OpenDkim(
            os.path.join(work, "opendkim"), domain=DOMAIN, selector="quillo",
            key_file=os.path.join(keys, "quillo.private"), authserv_id=DOMAIN, dns_port=cls.dns.port))
        web = os.path.join(work, "web")
        os.makedirs(web)
        with open(os.path.join(web, "notes.html"), "wb") as f:
            f.write(PAGE)
        cls.web = cls.enterClassContext(WebServer(web))
        settings = {"Senders": {"Require": "authenticated", "AuthServId": DOMAIN}}
        cls.host = cls.enterClassContext(AuthenticatingHost(
            os.path.join(work, "host"), GATEWAY, settings, milter_port=cls.opendkim.port, dns_port=cls.dns.port))

    def signed(self, mail, domain="signed.example"):
        signature = dkim.sign(mail, b"s1", domain.encode(), self.sender_key,
                              include_headers=[b"from", b"to", b"subject", b"message-id"])
        return signature + mail

    def handle(self, mail, sender):
        """Sends `mail` from outside; returns the gateway's log line for it
        and the mails that reached the Maildir since, once Postfix is done."""
        host = self.host
        before, done = len(host.mails()), len(host.deliveries(host.gateway_address))
        host.send_from_outside(mail, sender)
        status, text = host.wait_for_delivery(host.gateway_address, done + 1)[-1]
        self.assertEqual(status, "sent", f"{text}\n{self.opendkim.logs()}")
        host.wait_for_empty_queue()
        return host.gateway_log().splitlines()[-1], host.mails()[before:]

    def assert_signed_by_the_host(self, raw):
        verifier = dkim.DKIM(raw)
        self.assertTrue(verifier.verify(dnsfunc=lambda name, timeout=5: self.dns.txt(name.decode())),
                        raw[:2000])
        self.assertEqual(verifier.domain, DOMAIN.encode())

    def test_senders_the_host_vouches_for_are_answered_with_signed_replies(self):
        url = self.web.url("notes.html")
        cases = [  # what, the mail, its envelope sender, what the host's verdict holds
            ("signed", self.signed(request_mail("ann@signed.example", url)), "ann@signed.example",
             "dkim=pass"),
            ("SPF passes", request_mail("bob@spf.example", url), "bob@spf.example", "spf=pass"),
        ]
        for what, mail, sender, verdict in cases:
            with self.subTest(what):
                line, mails = self.handle(mail, sender)
                self.assertRegex(line, rf"from=<{re.escape(sender)}> .*outcome=answered ")
                [raw] = mails
                reply = email.message_from_bytes(raw, policy=email.policy.default)
                self.assertEqual(reply["To"], sender)
                self.assertIn("The ferry leaves at nine.", reply.get_body(("plain",)).get_content())
                self.assert_signed_by_the_host(raw)

    def test_senders_it_does_not_vouch_for_get_no_answer(self):
        url = self.web.url("notes.html")
        forged_results = b"Authentication-Results: " + DOMAIN.encode() + b"; dkim=pass header.d=victim.example\r\n"
        cases = [  # what, the mail, its envelope sender, what the log's note says
            ("unsigned, SPF fails", request_mail("eve@spffail.example", url), "eve@spffail.example",
             r"not vouched for by mail\.example\.test as spffail\.example: dkim=none, spf=fail"),
            ("a forged From, another domain's good signature",
             self.signed(request_mail("ann@victim.example", url)), "ann@victim.example",
             r"dkim=pass \(signed\.example\)"),
            ("its own Authentication-Results", request_mail("ann@victim.example", url, forged_results),
             "ann@victim.example", r"not vouched for by mail\.example\.test as victim\.example: dkim=none"),
        ]
        for what, mail, sender, note in cases:
            with self.subTest(what):
                line, mails = self.handle(mail, sender)
                self.assertRegex(line, rf"from=<{re.escape(sender)}> .*outcome=ignored .*note=\".*{note}")
                self.assertEqual(mails, [], "no reply")


if __name__ == "__main__":
    unittest.main()
