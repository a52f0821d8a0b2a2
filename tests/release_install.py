#!/usr/bin/python3
"""The operator's install: the release preset builds quillo-gateway
optimised and without sanitizers, and `cmake --install` puts the program,
its sample configuration and its manual page under the prefix; the
installed program runs with the installed sample, and the manual page
names every key of the sample.

Usage: release_install.py SOURCE_DIR"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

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

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def test_the_files_are_installed(self):
        self.assertTrue(os.access(self.program, os.X_OK), self.program)
        with open(os.path.join(SOURCE, "src", "gateway", "quillo-gateway.ini"), "rb") as f, \
                open(self.sample, "rb") as g:
            self.assertEqual(f.read(), g.read(), "the sample is the gateway's own")
        self.assertTrue(os.path.isfile(self.manual), self.manual)

    def test_the_build_is_optimised_and_not_sanitized(self):
        with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
            cache = f.read()
        self.assertIn("CMAKE_BUILD_TYPE:STRING=Release", cache)
        libraries = run("ldd", self.program).stdout
        self.assertNotRegex(libraries, r"lib(asan|ubsan)", "no sanitizer runtime")

    def test_the_installed_program_runs(self):
        cases = [  # arguments, standard input, exit status
            (["--bogus"], "", 64),
            (["--config", self.sample], "", 0),  # the sample is a good configuration; an empty mail is ignored
        ]
        for args, mail, status in cases:
            with self.subTest(args=args):
                done = subprocess.run([self.program, *args], input=mail, capture_output=True, text=True,
                                      timeout=30)
                self.assertEqual(done.returncode, status, done.stderr)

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
