#!/usr/bin/python3
"""The SMTP component against a real server: aiosmtpd receives a typical
request mail from the Windows tests' SmtpRealServer case (run under Wine),
and Python's email package reads it back.

Usage: real_server.py WINE_RUN TEST_EXE"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from aiosmtpd_server import Aiosmtpd  # noqa: E402

# What the test case composes.
EXPECTED = {
    "From": "<user@example.org>",
    "To": "<pages@gw.example.net>",
    "Subject": "Request",
}
# The composed body line, then the empty line with which the client ends
# every message's data (before the "." line).
EXPECTED_BODY = "SEND http://www.example.com/\n" + "\n"


def main():
    wine_run, test_exe = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        maildir = os.path.join(work, "Maildir")
        with Aiosmtpd(maildir) as server:
            env = dict(os.environ, QUILLO_SMTP_PORT=str(server.port))
            run = subprocess.run([wine_run, test_exe, "--gtest_filter=SmtpRealServer.*"], env=env,
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=240)
            print(run.stdout)
            if run.returncode != 0 or "[  PASSED  ] 1 test" not in run.stdout or "SKIPPED" in run.stdout:
                print(run.stderr)
                sys.exit("the Windows client case failed")
            messages = server.messages()
        if len(messages) != 1:
            sys.exit(f"expected one delivered mail, found {len(messages)}")
        mail = messages[0]
        failures = [f"{name}: {mail[name]!r} != {value!r}" for name, value in EXPECTED.items()
                    if mail[name] != value]
        body = mail.get_payload().replace("\r\n", "\n")
        if body != EXPECTED_BODY:
            failures.append(f"body: {body!r} != {EXPECTED_BODY!r}")
        if failures:
            sys.exit("\n".join(failures))
        print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
