#!/usr/bin/python3
"""A split reply in one mailbox among other mails, as a mail program saves
it: DATA uuencoded by GNU uuencode, split into PARTS by GNU split, each
piece a mail whose subject reads "[i of n] NAME" (as the gateway writes
it), in random order with OTHERS unrelated mails between them, written by
Python's mailbox module.

Usage: make_mailbox.py DATA NAME PARTS OTHERS MBOX"""
import email.message
import mailbox
import os
import random
import subprocess
import sys
import tempfile


def main():
    data, name, parts, others, target = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "data.uu"), "wb") as out:
            subprocess.run(["uuencode", os.path.abspath(data), name], stdout=out, check=True)
        subprocess.run(["split", "-n", f"l/{parts}", "-d", "-a", "4", "data.uu", "piece."], cwd=work, check=True)
        pieces = sorted(p for p in os.listdir(work) if p.startswith("piece."))
        mails = []
        for i, piece in enumerate(pieces, 1):
            mail = email.message.EmailMessage()
            mail["From"] = "files@gateway.example.org"
            mail["Subject"] = f"[{i} of {len(pieces)}] {name}"
            with open(os.path.join(work, piece), encoding="ascii") as f:
                mail.set_content(f.read(), cte="7bit")
            mails.append(mail)
    rng = random.Random(parts)
    for n in range(others):
        mail = email.message.EmailMessage()
        mail["From"] = "colleague@example.org"
        mail["Subject"] = f"Minutes of the meeting {n % 12 + 1}/{n % 5 + 1}"
        mail.set_content("From the chair: the budget is agreed.\n" * rng.randrange(5, 200))
        mails.append(mail)
    rng.shuffle(mails)
    box = mailbox.mbox(target)
    for mail in mails:
        box.add(mail)
    box.close()


if __name__ == "__main__":
    main()
