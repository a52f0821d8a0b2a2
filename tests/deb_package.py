#!/usr/bin/python3
"""The operator's install from the Debian package: scripts/build-deb.sh
builds quillo-gateway's package from a copy of the tree, lintian finds no
error or warning in it, `apt install ./...deb` installs it; then the user
and group, the state folder's owner and mode, the conffile, the units
(installed, not enabled), --check-config on the installed configuration
and --postfix-lines are checked, and the shipped sample request, piped
into the installed program as the gateway's user, is answered through an
aiosmtpd server on 127.0.0.1 (its page from a local http.server). The
package is purged at the end, whatever happened, and the machine is left
without its user, group, folders or files. Root only, as CI runs.

Usage: deb_package.py SOURCE_DIR"""
import grp
import os
import pwd
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

from operator_servers import LocalWeb, Relay

SOURCE = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
PACKAGE = "quillo-gateway"
USER = "quillo-gateway"
HOME = "/var/lib/quillo-gateway"
CONFIG = "/etc/quillo-gateway/gateway.ini"
PROGRAM = "/usr/bin/quillo-gateway"
SAMPLE = "/usr/share/doc/quillo-gateway/sample.eml"
# What the package brings or makes, and purging takes away again.
LEFT_BEHIND = [HOME, "/etc/quillo-gateway", PROGRAM, "/lib/systemd/system/quillo-gateway.service",
               "/lib/systemd/system/quillo-gateway.timer", "/usr/share/doc/quillo-gateway"]


def run(*args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def installed():
    done = run("dpkg-query", "-W", "-f=${Status}", PACKAGE)
    return done.returncode == 0 and "not-installed" not in done.stdout


def account_exists():
    return run("getent", "passwd", USER).returncode == 0 or run("getent", "group", USER).returncode == 0


def as_gateway(*args, **kw):
    return subprocess.run(["runuser", "-u", USER, "--", *args], capture_output=True, timeout=180, **kw)


@unittest.skipUnless(os.geteuid() == 0, "installs a package: root only")
class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A machine that has the package, or its user, is not one to test on:
        # purging at the end would take the operator's.
        if installed() or account_exists() or any(os.path.lexists(p) for p in LEFT_BEHIND):
            raise AssertionError(f"{PACKAGE} (or its user or files) is already on this machine")
        done = run(os.path.join(SOURCE, "scripts", "build-deb.sh"), timeout=1500)
        if done.returncode != 0:
            raise AssertionError(f"build-deb.sh failed:\n{done.stdout}{done.stderr}")
        cls.deb = done.stdout.strip().splitlines()[-1]
        try:
            env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
            done = run("apt-get", "install", "-y", "--no-install-recommends", cls.deb, env=env, timeout=600)
            if done.returncode != 0:
                raise AssertionError(f"apt install {cls.deb} failed:\n{done.stdout}{done.stderr}")
        except BaseException:
            cls.purge()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.purge()

    @classmethod
    def purge(cls):
        if installed():
            run("apt-get", "purge", "-y", PACKAGE, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"),
                timeout=600)

    def test_lintian_finds_no_error_or_warning(self):
        done = run("lintian", "--fail-on", "error,warning", self.deb, timeout=600)
        tags = [line for line in done.stdout.splitlines() if re.match(r"[EW]: ", line)]
        self.assertEqual((done.returncode, tags), (0, []), done.stdout + done.stderr)

    def test_the_version_is_the_projects(self):
        with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
            version = re.search(r"project\(Quillo VERSION ([\d.]+)", f.read()).group(1)
        self.assertEqual(run("dpkg-query", "-W", "-f=${Version}", PACKAGE).stdout, version)
        self.assertRegex(os.path.basename(self.deb), rf"^quillo-gateway_{re.escape(version)}_\w+\.deb$")

    def test_the_libraries_it_links_are_its_dependencies(self):
        depends = run("dpkg-deb", "-f", self.deb, "Depends").stdout
        for library in ("libcurl4", "libhiredis"):
            self.assertIn(library, depends)

    def test_the_user_and_its_folder(self):
        user = pwd.getpwnam(USER)
        group = grp.getgrnam(USER)
        self.assertEqual(user.pw_gid, group.gr_gid)
        self.assertLess(user.pw_uid, 1000, "a system user")
        self.assertEqual((user.pw_dir, user.pw_shell), (HOME, "/usr/sbin/nologin"))
        info = os.stat(HOME)
        self.assertEqual((info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)),
                         (user.pw_uid, group.gr_gid, 0o700))

    def test_the_configuration_is_a_conffile_that_check_config_passes(self):
        conffiles = run("dpkg-query", "-W", "-f=${Conffiles}", PACKAGE).stdout
        self.assertIn(CONFIG, conffiles)
        done = as_gateway(PROGRAM, "--config", CONFIG, "--check-config", text=True)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertIn(f"keeps its state in {HOME}/state ([State] Folder)", done.stdout)
        self.assertIn("Require=authenticated", done.stdout)

    def test_the_units_are_installed_but_not_enabled(self):
        for unit in ("quillo-gateway.service", "quillo-gateway.timer"):
            with self.subTest(unit=unit):
                self.assertTrue(os.path.isfile(f"/lib/systemd/system/{unit}"))
                self.assertNotEqual(run("systemctl", "is-enabled", unit).stdout.strip(), "enabled")
        with open("/lib/systemd/system/quillo-gateway.service") as f:
            service = f.read()
        self.assertIn(f"User={USER}\n", service)
        self.assertIn(f"ExecStart={PROGRAM} --config {CONFIG} --maildir {HOME}/Maildir\n", service)

    def test_postfix_lines_name_the_installed_program_user_and_address(self):
        done = run(PROGRAM, "--config", CONFIG, "--postfix-lines")
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        lines = [line for line in done.stdout.splitlines() if not line.startswith("#")]
        self.assertEqual(lines[0].split(), [USER, "unix", "-", "n", "n", "-", "4", "pipe"])
        self.assertEqual(lines[1].split(), [f"user={USER}", "null_sender=", f"argv={PROGRAM}", "--config", CONFIG,
                                            "--sender", "${sender}"])
        self.assertIn(f"{USER}_destination_concurrency_limit = 4", lines)
        self.assertEqual(lines[-1].split(), ["gateway@quillo.example", f"{USER}:"])

    def test_the_sample_request_is_answered_as_the_gateways_user(self):
        with open(SAMPLE, "rb") as f:
            sample = f.read()
        with LocalWeb() as web, Relay() as relay, tempfile.TemporaryDirectory(prefix="quillo-deb-") as work:
            os.chmod(work, 0o755)
            config = os.path.join(work, "gateway.ini")
            with open(CONFIG) as f, open(config, "w") as g:
                g.write(re.sub(r"(?m)^(AllowLoopback|AllowedPorts|Port)=.*$",
                               lambda m: {"AllowLoopback": "AllowLoopback=1", "AllowedPorts": "AllowedPorts=any",
                                          "Port": f"Port={relay.port}"}[m.group(1)], f.read()))
            os.chmod(config, 0o644)
            mail = sample.replace(b"http://example.org/", web.url.encode())
            done = as_gateway(PROGRAM, "--config", config, "--log", "-", input=mail)
            self.assertEqual((done.returncode, done.stdout), (0, b""), done.stderr)
            self.assertRegex(done.stderr.decode(), r"outcome=answered")
            self.assertEqual(len(relay.mails), 1, "one reply")
            envelope, reply = relay.mails[0]
            self.assertEqual(envelope, ("gateway@quillo.example", ["user@example.org"]))
            self.assertIn(web.TEXT, reply.get_body(("plain",)).get_content())
        info = os.stat(f"{HOME}/state")
        self.assertEqual((info.st_uid, stat.S_IMODE(info.st_mode) & 0o077), (pwd.getpwnam(USER).pw_uid, 0),
                         "the state folder is the gateway's own")


class PurgeLeavesNothing(unittest.TestCase):
    """Runs last (unittest sorts the classes): after the purge above."""

    @unittest.skipUnless(os.geteuid() == 0, "installs a package: root only")
    def test_zz_nothing_is_left(self):
        self.assertFalse(installed())
        self.assertFalse(account_exists(), "the user and group are gone")
        self.assertEqual([p for p in LEFT_BEHIND if os.path.lexists(p)], [])


if __name__ == "__main__":
    unittest.main()
