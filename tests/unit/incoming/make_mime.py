#!/usr/bin/python3
"""Builds test mails with Python's email package and writes, beside each
NAME.eml, what Python itself reads back from it in NAME.facts, one fact a line:

    multipart: 0 or 1
    subject: HEX OF THE DECODED SUBJECT (UTF-8)
    from: HEX OF THE DECODED NAME|ADDRESS
    leaf: TYPE|FILENAME|TRANSFER ENCODING|HEX OF THE DECODED BYTES   (walk order)

Usage: make_mime.py FOLDER
"""
import email
import email.charset
import email.header
import email.policy
import email.utils
import os
import random
import sys
from email.mime.application import MIMEApplication
from email.mime.base import MIMEBase
from email.mime.image import MIMEImage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

QP_UTF8 = email.charset.Charset("utf-8")
QP_UTF8.header_encoding = email.charset.QP
QP_UTF8.body_encoding = email.charset.QP

rng = random.Random(20240601)


def data(n):
    return bytes(rng.randrange(256) for _ in range(n))


def address(msg, subject_encoding):
    name = email.header.Header("José Ñandú", QP_UTF8).encode()
    msg["From"] = f"{name} <jose@example.org>"
    msg["To"] = "bob@example.org"
    charset = QP_UTF8 if subject_encoding == "q" else "utf-8"
    msg["Subject"] = email.header.Header("Grüße aus Köln: Daten", charset)
    return msg


def attachment(part, filename):
    part.add_header("Content-Disposition", "attachment", filename=filename)
    return part


def long_text():
    words = " ".join(f"wört{i}=x" for i in range(60))
    return f"Hallo Welt,\nüber = gleich\n{words}\n.dot line\n\nEnde\n"


def mixed():
    msg = address(MIMEMultipart("mixed"), "b")
    msg.attach(MIMEText(long_text(), "plain", QP_UTF8))
    msg.attach(attachment(MIMEApplication(data(1000), "octet-stream"), "data.bin"))
    msg.attach(attachment(MIMEImage(data(3000), "png"), "picture.png"))
    msg.attach(attachment(MIMEText("Notizen: 100% = voll\näöü\n", "plain", QP_UTF8), "notes.txt"))
    msg.attach(attachment(MIMEApplication(b"", "octet-stream"), "empty.bin"))
    return msg


def nested():
    msg = address(MIMEMultipart("mixed"), "q")
    alternative = MIMEMultipart("alternative")
    alternative.attach(MIMEText("Plain text\nsecond line\n", "plain", "us-ascii"))
    alternative.attach(MIMEText("<p>Gr\u00fc\u00dfe = <b>HTML</b></p>\n", "html", QP_UTF8))
    msg.attach(alternative)
    msg.attach(attachment(MIMEApplication(data(5000), "zip"), "report.zip"))
    msg.attach(attachment(MIMEApplication(data(57), "octet-stream"), "small.bin"))
    return msg


def alternative():
    msg = address(MIMEMultipart("alternative"), "b")
    msg.attach(MIMEText(long_text(), "plain", QP_UTF8))
    msg.attach(MIMEText("<html><body>\u00c4rger</body></html>\n", "html", "utf-8"))  # base64
    return msg


def single():
    msg = address(MIMEApplication(data(2000), "octet-stream", Name="only.bin"), "q")
    return msg


def base64_body():
    return address(MIMEText("Zeile eins\nZeile zwei: \u00e4\u00f6\u00fc\n", "plain", "utf-8"), "b")


def facts(raw):
    msg = email.message_from_bytes(raw)
    lines = [f"multipart: {int(msg.is_multipart())}"]
    subject = str(email.header.make_header(email.header.decode_header(msg["Subject"])))
    lines.append("subject: " + subject.encode("utf-8").hex())
    name, addr = email.utils.parseaddr(str(email.header.make_header(email.header.decode_header(msg["From"]))))
    lines.append("from: " + name.encode("utf-8").hex() + "|" + addr)
    for part in msg.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        lines.append("leaf: " + "|".join([part.get_content_type(), part.get_filename() or "",
                                          (part["Content-Transfer-Encoding"] or "").lower(), payload.hex()]))
    return "\n".join(lines) + "\n"


def main(folder):
    policy = email.policy.compat32.clone(linesep="\r\n")
    for build in (mixed, nested, alternative, single, base64_body):
        raw = build().as_bytes(policy=policy)
        with open(os.path.join(folder, build.__name__ + ".eml"), "wb") as f:
            f.write(raw)
        with open(os.path.join(folder, build.__name__ + ".facts"), "w") as f:
            f.write(facts(raw))
        print(build.__name__)


if __name__ == "__main__":
    main(sys.argv[1])
