#!/usr/bin/python3
"""Requests for every sample gateway, composed and sent by the Windows tests'
RequestsTest.SampleGatewaysOverSmtp under Wine to a real aiosmtpd; Python's
email package reads each mail back and it must hold exactly what was composed.

Usage: requests_real_server.py WINE_RUN TEST_EXE"""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "smtp"))
from aiosmtpd_server import Aiosmtpd  # noqa: E402


def normalised(text):
    return text.replace("\r\n", "\n").rstrip("\n")


def main():
    wine_run, test_exe = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        maildir = os.path.join(work, "Maildir")
        expect_file = os.path.join(work, "expected.json")
        with Aiosmtpd(maildir) as server:
            env = dict(os.environ, QUILLO_SMTP_PORT=str(server.port), QUILLO_EXPECT_FILE=expect_file)
            run = subprocess.run([wine_run, test_exe, "--gtest_filter=RequestsTest.SampleGatewaysOverSmtp"],
                                 env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                 timeout=240)
            print(run.stdout)
            if run.returncode != 0 or "[  PASSED  ] 1 test" not in run.stdout or "SKIPPED" in run.stdout:
                print(run.stderr)
                sys.exit("the Windows side failed")
            messages = server.messages()
        with open(expect_file, encoding="latin-1") as f:
            expected = json.load(f)
    delivered = sorted(messages, key=lambda m: m.get_date() if hasattr(m, "get_date") else 0)
    if len(delivered) != len(expected):
        sys.exit(f"expected {len(expected)} mails, found {len(delivered)}")
    failures, passed = [], 0
    remaining = list(delivered)
    for want in expected:
        match = None
        for mail in remaining:
            body = mail.get_payload(decode=True).decode("latin-1")
            if (mail["To"] == f"<{want['to']}>" and (mail["Subject"] or "") == want["subject"]
                    and normalised(body) == normalised(want["body"])):
                match = mail
                break
        if match is None:
            failures.append(f"no delivered mail matches {want!r}")
        else:
            remaining.remove(match)
            passed += 1
    for f in failures:
        print(f)
    print(f"{passed} passed, {len(failures)} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
