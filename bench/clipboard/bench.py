#!/usr/bin/python3
"""From a copied URL to the request accepted by aiosmtpd: the real
Quillo.exe under Wine, median over 50 copies, against Python's smtplib
sending the same mail over a new connection to the same server, each right
after the program's, in the same run.

One clock serves both sides: the clipboard helper prints the time it closed
the clipboard, smtplib's side reads the time before it connects, and the
server's delivery time comes from the Maildir file name (to the
microsecond). Wine's start of the helper counts for neither side: one
helper copies every URL.

Environment: QUILLO_EXE, QUILLO_DATA, WINEPREFIX, DISPLAY (see run.sh)."""
import mailbox
import os
import smtplib
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
e2e = os.path.join(here, "..", "..", "tests", "e2e")
sys.path[:0] = [e2e, os.path.join(e2e, "smtp")]
from aiosmtpd_server import Aiosmtpd, delivered_at  # noqa: E402
from quillo import JUST_DO_IT, SENDER, ProgramFolder, settings, wait_for, write_settings  # noqa: E402
from window import Clipboard, built  # noqa: E402

COPIES = 50
GATEWAY = "webpage@pages.example.org"
ENVELOPE = ("X-Peer", "X-MailFrom", "X-RcptTo")  # added by the server


def new_key(server, seen, timeout=60):
    """Waits for the next mail; its key."""
    box = mailbox.Maildir(server.maildir, create=False)
    keys = wait_for(lambda: [k for k in box.keys() if k not in seen], timeout, step=0.002)
    if len(keys) != 1:
        sys.exit(f"expected one new mail, found {len(keys)}")
    seen.update(keys)
    return keys[0]


def smtplib_send(server, seen, mail):
    """The mail over a new connection; seconds from the connect to delivery."""
    for name in ENVELOPE:
        del mail[name]
    data = mail.as_bytes()
    start = time.time()
    with smtplib.SMTP("127.0.0.1", server.port) as client:
        client.sendmail(SENDER, [GATEWAY], data)
    return delivered_at(new_key(server, seen)) - start


def main():
    ours, theirs = [], []
    with tempfile.TemporaryDirectory() as work, Aiosmtpd(os.path.join(work, "Maildir")) as server:
        seen = set()
        folder = ProgramFolder()
        copier = None
        try:
            folder.keep_servers()
            folder.write("Test Message.Flg", b" ")  # only requests arrive
            write_settings(settings({"Confirm": JUST_DO_IT}, {"SMTP": f"127.0.0.1:{server.port}", "HTTPPages": GATEWAY}))
            program = folder.start_resident("/s", "/i")
            if program is None:
                sys.exit("Quillo did not start")
            copier = subprocess.Popen(["wine", built(Clipboard.SOURCE), "lines"], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, text=True)
            for i in range(COPIES):
                copier.stdin.write(f"http://www.example.org/copied/page-{i:03d}.html\n")
                copier.stdin.flush()
                copied = float(copier.stdout.readline())
                key = new_key(server, seen)
                ours.append(delivered_at(key) - copied)
                # The program has ended the request before the next copy.
                if len(wait_for(lambda: folder.entries("History.Dat") or [], 30,
                                done=lambda e: len(e) > i)) <= i:
                    sys.exit("the request did not end")
                box = mailbox.Maildir(server.maildir, create=False)
                theirs.append(smtplib_send(server, seen, box[key]))
            copier.stdin.write("\n")
            copier.stdin.close()
            copier.wait(30)
            folder.stop(program, timeout=60)
        finally:
            if copier and copier.poll() is None:
                copier.kill()
            folder.cleanup()
            write_settings(None)
    ours_ms, theirs_ms = statistics.median(ours) * 1000, statistics.median(theirs) * 1000
    target = 2 * theirs_ms + 50
    print(f"{COPIES} copied URLs, from the clipboard change to the mail accepted by aiosmtpd, median:")
    print(f"  Quillo under Wine (clipboard to delivery):   {ours_ms:7.1f} ms "
          f"(min {min(ours) * 1000:.1f}, max {max(ours) * 1000:.1f})")
    print(f"  Python smtplib, a new connection per mail:   {theirs_ms:7.1f} ms "
          f"(min {min(theirs) * 1000:.1f}, max {max(theirs) * 1000:.1f})")
    print(f"  target at most 2 x smtplib + 50 ms = {target:.1f} ms: {'met' if ours_ms <= target else 'NOT met'}")


if __name__ == "__main__":
    main()
