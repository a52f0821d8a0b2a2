#!/usr/bin/python3
"""The operator's install, following the README's recipe as far as this
machine allows: the release preset builds quillo-gateway optimised and
without sanitizers, and `cmake --install` puts the program, its sample
configuration, its sample request and its manual page under the prefix;
--check-config passes the installed sample; the installed sample request,
piped into the installed program, gets a reply through an aiosmtpd server
on 127.0.0.1 (the page itself from a local http.server, and the shipped
URL as it is: its page, or a reply saying the fetch failed, where this
machine has no way out); the manual page names every key of the sample.

Usage: release_install.py SOURCE_DIR"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from operator_servers import LocalWeb, Relay

SOURCE = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
BUILD = os.path.join(SOURCE, "build", "release")


def run(*args, **kw):
    return subprocess.run(args, cwd=SOURCE, capture_output=True, text=True, **kw)


class ReleaseInstall(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for step in (["cmake", "--preset", "release"], ["cmake", "--build", "--preset", "release"]):
            done = run(*step)
            if done.returncode != 0:
                raise AssertionError(f"{' '.join(step)} failed:\n{done.stdout}{done.stderr}")
        cls.prefix = tempfile.mkdtemp(prefix="quillo-install-")
        done = run("cmake", "--install", BUILD, "--prefix", cls.prefix)
        if done.returncode != 0:
            raise AssertionError(f"cmake --install failed:\n{done.stdout}{done.stderr}")
        cls.program = os.path.join(cls.prefix, "bin", "quillo-gateway")
        cls.sample = os.path.join(cls.prefix, "share", "doc", "quillo-gateway", "quillo-gateway.ini")
        cls.manual = os.path.join(cls.prefix, "share", "man", "man1", "quillo-gateway.1")
        cls.request = os.path.join(cls.prefix, "share", "doc", "quillo-gateway", "sample.eml")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def test_the_files_are_installed(self):
        self.assertTrue(os.access(self.program, os.X_OK), self.program)
        with open(os.path.join(SOURCE, "src", "gateway", "quillo-gateway.ini"), "rb") as f, \
                open(self.sample, "rb") as g:
            self.assertEqual(f.read(), g.read(), "the sample is the gateway's own")
        self.assertTrue(os.path.isfile(self.manual), self.manual)
        self.assertTrue(os.path.isfile(self.request), self.request)

    def test_the_build_is_optimised_and_not_sanitized(self):
        with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
            cache = f.read()
        self.assertIn("CMAKE_BUILD_TYPE:STRING=Release", cache)
        libraries = run("ldd", self.program).stdout
        self.assertNotRegex(libraries, r"lib(asan|ubsan)", "no sanitizer runtime")

    def test_the_installed_program_runs(self):
        cases = [  # arguments, standard input, exit status
            (["--bogus"], "", 64),
            # the sample is a good configuration; an empty mail is ignored
            (["--config", self.sample, "--state", os.path.join(self.prefix, "state")], "", 0),
        ]
        for args, mail, status in cases:
            with self.subTest(args=args):
                done = subprocess.run([self.program, *args], input=mail, capture_output=True, text=True,
                                      timeout=30)
                self.assertEqual(done.returncode, status, done.stderr)

    def test_check_config_passes_the_installed_sample(self):
        done = subprocess.run([self.program, "--config", self.sample, "--check-config"],
                              capture_output=True, text=True, timeout=30)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        with open(self.sample) as f:
            settings = set(re.findall(r"(?m)^\w+=.*$", f.read()))
        self.assertEqual(set(re.findall(r"(?m)^\w+=.*$", done.stdout)), settings,
                         "every key, at the sample's values")

    def test_the_sample_request_is_answered(self):
        with open(self.request, "rb") as f:
            sample = f.read()
        with LocalWeb() as web, Relay() as relay, tempfile.TemporaryDirectory(prefix="quillo-operator-") as work:
            config = os.path.join(work, "quillo-gateway.ini")
            with open(self.sample) as f, open(config, "w") as g:
                g.write(re.sub(r"(?m)^(AllowLoopback|AllowedPorts|Port)=.*$",
                               lambda m: {"AllowLoopback": "AllowLoopback=1", "AllowedPorts": "AllowedPorts=any",
                                          "Port": f"Port={relay.port}"}[m.group(1)], f.read()))
            cases = [  # the request, what the reply's text holds
                (sample.replace(b"http://example.org/", web.url.encode()), [web.TEXT]),
                (sample, ["example.org"]),  # the page, or why it could not be fetched
            ]
            log = os.path.join(work, "gateway.log")
            for number, (mail, expected) in enumerate(cases):
                with self.subTest(request=mail.splitlines()[-1].decode()):
                    relay.mails.clear()
                    done = subprocess.run([self.program, "--config", config, "--state", os.path.join(work, f"state{number}"),
                                           "--log", log], input=mail, capture_output=True, timeout=180)
                    self.assertEqual((done.returncode, done.stdout), (0, b""), done.stderr)
                    self.assertEqual(len(relay.mails), 1, "one reply")
                    envelope, reply = relay.mails[0]
                    self.assertEqual(envelope, ("gateway@quillo.example", ["user@example.org"]))
                    text = reply.get_body(("plain",)).get_content()
                    for part in expected:
                        self.assertIn(part, text)
            with open(log) as f:
                lines = f.read().splitlines()
            self.assertEqual(len(lines), 2, lines)
            for line in lines:
                self.assertRegex(line, r"from=<user@example.org> request=\"PAGE http://\S+\" outcome=answered bytes=\d+ ")

    def test_the_manual_page_names_every_key_of_the_sample(self):
        with open(self.manual) as f:
            manual = f.read()
        with open(self.sample) as f:
            sample = f.read()
        for section in re.findall(r"(?m)^\[(\w+)\]", sample):
            self.assertIn(f".SS [{section}]", manual)
        for key in re.findall(r"(?m)^(\w+)=", sample):
            self.assertRegex(manual, r"\.BR? " + key + r"\b", key)
        if shutil.which("groff"):
            done = subprocess.run(["groff", "-man", "-ww", "-z", self.manual], capture_output=True, text=True)
            self.assertEqual((done.returncode, done.stderr), (0, ""), "the page formats without warnings")


if __name__ == "__main__":
    unittest.main()
