#!/usr/bin/python3
"""Prints what Python's email package reads from a mail file, one fact a line:

    from: NAME|ADDRESS        (also to:, cc:, bcc:, one line per address)
    subject: TEXT
    container: TYPE           (a multipart part, in walk order)
    part: TYPE|FILENAME|CHARSET|HEX OF THE DECODED BYTES
    defect: NAME              (anything the parser found wrong)
"""
import email
import email.utils
import sys


def main(path):
    with open(path, "rb") as f:
        msg = email.message_from_binary_file(f)
    for field in ("From", "To", "Cc", "Bcc"):
        for name, address in email.utils.getaddresses(msg.get_all(field, [])):
            print(f"{field.lower()}: {name}|{address}")
    if msg["Subject"] is not None:
        print("subject:", msg["Subject"])
    for part in msg.walk():
        if part.is_multipart():
            print("container:", part.get_content_type())
            continue
        data = part.get_payload(decode=True) or b""
        print("part: " + "|".join([part.get_content_type(), part.get_filename() or "",
                                   part.get_content_charset() or "", data.hex()]))
    for part in msg.walk():
        for defect in part.defects:
            print("defect:", type(defect).__name__)


if __name__ == "__main__":
    main(sys.argv[1])
