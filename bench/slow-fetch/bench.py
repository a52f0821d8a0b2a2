#!/usr/bin/python3
"""The fetch on a costly link: a delay proxy on 127.0.0.1 (bench/slow-link's:
every byte held 300 ms each way, a 600 ms round trip, optionally at 64
kbit/s) in front of Dovecot with TLS from the first byte and COMPRESS=DEFLATE
(tests/e2e/imap/dovecot_server.py, imap_zlib). The mailbox holds 100 other
mails and, per case, (a) one page reply of 200 KB of text or (b) the 48
replies of a 2 MiB file, all answering a request the program folder's record
holds.

Clients: Quillo's fetch (the Windows tests' ReplyFetch.OneRound under Wine:
the program's whole fetch into a program folder of its own); Python's
imaplib without compression (login, EXAMINE INBOX, UID SEARCH FROM the
gateway, one UID FETCH of every mail found: as few round trips as imaplib
can make). Per client: the line time (the proxy's first connection to its
last close, so Wine's start does not count) and the bytes through the proxy,
both ways. The floor: the round trips the protocol cannot avoid (TCP, the
TLS handshake, the login, the search and the fetch) plus the mails' deflated
size at the link's rate.

Usage: bench.py WINE_RUN TEST_EXE [--rates unlimited,64000] [--cases page,file]"""
import argparse
import importlib.util
import imaplib
import os
import random
import ssl
import sys
import tempfile
import time
import zlib

here = os.path.dirname(os.path.abspath(__file__))
imap_tests = os.path.join(here, "..", "..", "tests", "e2e", "imap")
sys.path.insert(0, imap_tests)
import fetch_replies  # noqa: E402
from dovecot_server import DovecotServer  # noqa: E402
from fetch_replies import GATEWAY, Fetcher, mail, page_mail, split_file_mails  # noqa: E402

spec = importlib.util.spec_from_file_location("slow_link", os.path.join(here, "..", "slow-link", "bench.py"))
slow_link = importlib.util.module_from_spec(spec)
spec.loader.exec_module(slow_link)
DelayProxy, ONE_WAY = slow_link.DelayProxy, slow_link.ONE_WAY

OTHERS = 100
FLOOR_TRIPS = 5  # TCP, the TLS handshake (TLS 1.3), the login, the search, the fetch
WORDS = [w for w in """the a of to and in is it that for on was with as by at from this be are or an not have
which but had one all were they we there been their has more will would when who what so some can out up
about into than them then other time only new these two may first any could its over such our like after
most also did many before must through years where much your way well down should because each just those
people how too little state good very make world still own see men work long here get both between life
being under never day same another know while last might great old year off come since against go came
right used take three states himself few house use during without again place around however home small
found thought went say part once general high upon school every don does got united left number course war
until always away something fact though water less public put think almost hand enough far took head yet
government system better set told nothing night end why called didn eyes find going look asked later knew
point next program city business give group toward young days let room president side social given present
several order national possible rather second face per among form important often things looked early white
case john become large big need four within felt along children saw best church ever least power development
light thank seemed family interest want members others mind country area done turned although open problem
sense service certain kind began thing seems help quite""".split()]


def page_text(size, seed=11):
    """Text of `size` bytes, words drawn as a language does (a few often,
    most rarely), in sentences and paragraphs: it deflates as a page does."""
    rng = random.Random(seed)
    weights = [1 / (rank + 1) for rank in range(len(WORDS))]
    out, length = [], 0
    while length < size:
        words = rng.choices(WORDS, weights, k=rng.randint(6, 22))
        sentence = " ".join(words).capitalize() + ". "
        if rng.random() < 0.15:
            sentence += "\n\n"
        out.append(sentence)
        length += len(sentence)
    return "".join(out)[:size]


def other_mails(rng):
    """Mails from people, 2 to 8 KB of text each."""
    return [mail(f"Note {n}", page_text(rng.randint(2000, 8000), seed=n).encode().replace(b"\n", b"\r\n"),
                 sender=f"friend{n}@example.org", answers=None) for n in range(OTHERS)]


def case_mails(case):
    if case == "page":
        text = page_text(200 * 1024)
        return [page_mail("http://www.example.com/long/", text, b"<p>The long page</p>")]
    data = random.Random(5).randbytes(2 * 1024 * 1024)
    return split_file_mails("big.bin", data)


def deflated_size(mails):
    """The mails in one raw deflate stream, as a compressed session carries them."""
    deflate = zlib.compressobj(6, zlib.DEFLATED, -15)
    return sum(len(deflate.compress(m) + deflate.flush(zlib.Z_SYNC_FLUSH)) for m in mails)


def floor(deflated, rate):
    return FLOOR_TRIPS * 2 * ONE_WAY + (deflated * 8 / rate if rate else 0)


def measure(proxy, run):
    proxy.reset()
    run()
    time.sleep(2 * ONE_WAY)  # the last close reaches the proxy
    return proxy.line_time(), proxy.bytes


def quillo_fetch(server, proxy, folder, expected):
    def run():
        result = Fetcher(folder).run(proxy.port, "tls", server.ca_file, server.user, server.password, timeout=120,
                                     limit=1800)
        if result["failure"] or int(result["fetched"]) != expected:
            sys.exit(f"Quillo's fetch: {result}")
    return run


def imaplib_fetch(server, proxy, expected):
    def run():
        context = ssl.create_default_context(cafile=server.ca_file)
        imap = imaplib.IMAP4_SSL("localhost", proxy.port, ssl_context=context, timeout=1800)
        imap.login(server.user, server.password)
        imap.select("INBOX", readonly=True)
        _, data = imap.uid("SEARCH", None, "FROM", f'"{GATEWAY}"')
        uids = data[0].split()
        _, data = imap.uid("FETCH", b",".join(uids), "(BODY.PEEK[])")
        fetched = [item for item in data if isinstance(item, tuple)]
        if len(fetched) != expected:
            sys.exit(f"imaplib fetched {len(fetched)} of {expected}")
        imap.logout()
    return run


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("wine_run")
    parser.add_argument("test_exe")
    parser.add_argument("--rates", default="unlimited,64000")
    parser.add_argument("--cases", default="page,file")
    args = parser.parse_args()
    fetch_replies.WINE_RUN, fetch_replies.TEST_EXE = args.wine_run, args.test_exe
    rates = [None if r == "unlimited" else int(r) for r in args.rates.split(",")]
    print(f"A {2 * ONE_WAY * 1000:.0f} ms round trip; line time in seconds, bytes through the proxy both ways")
    rows = []
    with tempfile.TemporaryDirectory() as work:
        for case in args.cases.split(","):
            replies = case_mails(case)
            rng = random.Random(3)
            mailbox = other_mails(rng) + replies
            rng.shuffle(mailbox)
            deflated = deflated_size(replies)
            plain = sum(len(m) for m in replies)
            name = "page of 200 KB" if case == "page" else f"2 MiB file in {len(replies)} replies"
            print(f"\n{name}: {plain} bytes of mail, {deflated} deflated", flush=True)
            with DovecotServer(os.path.join(work, case), compress=True) as server:
                server.deliver_many(mailbox)
                for rate in rates:
                    proxy = DelayProxy(server.imaps_port, rate)
                    link = f"{rate // 1000} kbit/s" if rate else "unlimited"
                    folder = os.path.join(work, f"program-{case}-{link.split()[0]}")
                    quillo = measure(proxy, quillo_fetch(server, proxy, folder, len(replies)))
                    reference = measure(proxy, imaplib_fetch(server, proxy, len(replies)))
                    low = floor(deflated, rate)
                    for client, (seconds, carried) in (("Quillo", quillo), ("Python imaplib", reference)):
                        print(f"  {link:<10} {client:<16} {seconds:>7.1f} s {carried:>9} bytes", flush=True)
                    print(f"  {link:<10} {'the floor':<16} {low:>7.1f} s {deflated:>9} bytes", flush=True)
                    rows.append((case, rate, quillo, reference, low, deflated))
    print("\nTargets:")
    for case, rate, quillo, reference, low, deflated in rows:
        link = f"{rate // 1000} kbit/s" if rate else "unlimited"
        checks = [("bytes at most 1.10 x deflated", quillo[1] / deflated, 1.10),
                  (f"line time at most {1.25 if rate else 1.5} x the floor", quillo[0] / low, 1.25 if rate else 1.5)]
        if rate:
            checks.append((f"line time at most {0.5 if case == 'page' else 0.8} x imaplib's",
                           quillo[0] / reference[0], 0.5 if case == "page" else 0.8))
        for text, ratio, limit in checks:
            print(f"  {case}, {link}: {text}: {ratio:.2f} ({'met' if ratio <= limit else 'NOT met'})")


if __name__ == "__main__":
    main()
