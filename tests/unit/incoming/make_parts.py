#!/usr/bin/python3
"""Wraps each piece of a split uuencoded file in a mail written by Python's
email package, as a gateway sends the parts, with CR LF line ends as the
Windows clipboard holds them. Empty pieces are skipped. The subjects name
the parts in the three forms gateways use. Prints the mail files in order.

Usage: make_parts.py FOLDER NAME PIECE...
"""
import email.message
import email.policy
import os
import sys

folder, name, pieces = sys.argv[1], sys.argv[2], sys.argv[3:]
bodies = [body for body in (open(p, encoding="ascii").read() for p in pieces) if body]
forms = ["{name} [{n} of {total}]", "{name} (part {n} of {total})", "{name} ({n}/{total})"]
for n, body in enumerate(bodies, 1):
    msg = email.message.EmailMessage(policy=email.policy.SMTP)
    msg["From"] = "ftpmail@gateway.example.org"
    msg["To"] = "me@example.org"
    msg["Subject"] = forms[n % 3].format(name=name, n=n, total=len(bodies))
    msg.set_content(body, cte="7bit")
    path = os.path.join(folder, f"mail.{n:03d}")
    with open(path, "wb") as f:
        f.write(msg.as_bytes() + b"-- \r\nftpmail at gateway.example.org\r\n")
    print(path)
