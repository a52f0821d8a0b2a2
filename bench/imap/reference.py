#!/usr/bin/python3
"""The reference side of the IMAP benchmark: Python's imaplib over TLS from
the first byte, the test authority checked, logs in, EXAMINEs INBOX,
searches the mails from SENDER by UID and fetches each one (BODY.PEEK[])
into a file of its own; then Debian's uudeview decodes those files into
OUT/decoded (uudeview -i -o -q -f -p OUT/decoded FILES...). One process, so that /usr/bin/time sees both steps.

Usage: reference.py HOST PORT USER PASSWORD CA_FILE SENDER OUT"""
import imaplib
import os
import re
import ssl
import subprocess
import sys


def main():
    host, port, user, password, ca_file, sender, out = sys.argv[1:]
    mails, decoded = os.path.join(out, "mails"), os.path.join(out, "decoded")
    os.makedirs(mails)
    os.makedirs(decoded)
    imap = imaplib.IMAP4_SSL(host, int(port), ssl_context=ssl.create_default_context(cafile=ca_file))
    imap.login(user, password)
    status, _ = imap.select("INBOX", readonly=True)
    if status != "OK":
        sys.exit("EXAMINE INBOX failed")
    status, data = imap.uid("SEARCH", None, "FROM", f'"{sender}"')
    uids = data[0].split()
    if status != "OK" or not uids:
        sys.exit(f"no mail from {sender}")
    names = []
    for uid in uids:
        status, data = imap.uid("FETCH", uid, "(BODY.PEEK[])")
        body = next((item[1] for item in data if isinstance(item, tuple) and re.search(rb"\bUID %s\b" % uid, item[0])),
                    None)
        if status != "OK" or body is None:
            sys.exit(f"UID FETCH {uid.decode()} failed")
        names.append(os.path.join(mails, uid.decode() + ".eml"))
        with open(names[-1], "wb") as f:
            f.write(body)
    imap.logout()
    # -f: uudeview's fast mode, for files that hold one part each, as these do.
    subprocess.run(["uudeview", "-i", "-o", "-q", "-f", "-p", decoded, *names], stdout=subprocess.DEVNULL,
                   check=True)


if __name__ == "__main__":
    main()
