#!/usr/bin/python3
"""Replies fetched from a real mailbox: Dovecot on 127.0.0.1 with a
configuration of its own, the gateway's replies delivered into its Maildir,
and the program's fetch (the Windows tests' ReplyFetch case under Wine)
run once per round on a program folder that persists between rounds, as a
user's does. Then scripted servers that misbehave during the fetch.

Usage: fetch_replies.py WINE_RUN TEST_EXE"""
import binascii
import email.message
import os
import random
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dovecot_server import DovecotServer  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from certificates import make_authority, make_leaf  # noqa: E402
from quillo import wine_path  # noqa: E402
from hostile_imap_server import HostileImapServer, REQUEST as HOSTILE_REQUEST  # noqa: E402
from tcp_proxy import ThrottledProxy  # noqa: E402

WINE_RUN, TEST_EXE = sys.argv[1:3] if len(sys.argv) >= 3 else ("", "")
GATEWAY = "files@gateway.example"
USER_ADDRESS = "user@example.org"
# The requests the program folder's record holds: a reply must name one.
REQUEST = "<5f0c1e2a9b8d7c6e5f4a3b2c1d0e9f8a@example.org>"
RECORD = [(REQUEST, GATEWAY, "http://www.example.com/big.bin"),
          (HOSTILE_REQUEST, "gw@gateway.example", "http://www.example.com/")]


def split_file_mails(name, data, budget=60 * 1024, answers=None):
    """The file uuencoded in mails of at most `budget` bytes of lines, each
    subject "[n of total] name", as the gateway sends them."""
    lines = [f"begin 644 {name}".encode()]
    lines += [binascii.b2a_uu(data[i:i + 45]).rstrip(b"\n") for i in range(0, len(data), 45)]
    lines += [b"`", b"end"]
    parts, current, size = [], [], 0
    for line in lines:
        if current and size + len(line) + 2 > budget:
            parts.append(current)
            current, size = [], 0
        current.append(line)
        size += len(line) + 2
    parts.append(current)
    return [mail(f"[{n} of {len(parts)}] {name}", b"\r\n".join(body) + b"\r\n", answers=answers or REQUEST)
            for n, body in enumerate(parts, 1)]


def mail(subject, body, sender=GATEWAY, answers=REQUEST):
    head = f"From: {sender}\r\nTo: {USER_ADDRESS}\r\nSubject: {subject}\r\nDate: Sun, 13 Dec 2026 10:00:00 +0000\r\n"
    if answers:
        head += f"In-Reply-To: {answers}\r\n"
    return head.encode() + b"\r\n" + body


def page_mail(url, text, original):
    m = email.message.EmailMessage()
    m["From"], m["To"], m["Subject"] = GATEWAY, USER_ADDRESS, f"Page: {url}"
    m["In-Reply-To"] = REQUEST
    m.set_content(text)
    m.add_attachment(original, maintype="text", subtype="html", filename="index.html")
    return m.as_bytes().replace(b"\n", b"\r\n")


class Fetcher:
    """Runs the program's fetch on one program folder."""

    def __init__(self, folder):
        self.folder = folder
        self.downloads = os.path.join(folder, "downloads")
        os.makedirs(self.downloads, exist_ok=True)
        with open(os.path.join(folder, "RequestIds.Dat"), "w", newline="\r\n") as record:
            record.write("Quillo sent requests\n")
            for request, gateway, url in RECORD:
                record.write(f"{request}\t{int(time.time())}\t{gateway}\t{url}\n")

    def environment(self, report, port, security, ca, user, password, timeout=20, sender=GATEWAY):
        return dict(os.environ, QUILLO_FETCH_REPORT=wine_path(report), QUILLO_IMAP_PORT=str(port),
                    QUILLO_IMAP_SECURITY=security, QUILLO_IMAP_CA=wine_path(ca), QUILLO_IMAP_USER=user,
                    QUILLO_IMAP_PASSWORD=password, QUILLO_IMAP_SENDER=sender,
                    QUILLO_PROGRAM_DIR=wine_path(self.folder) + "\\", QUILLO_IMAP_TIMEOUT=str(timeout))

    def run(self, *server, limit=300, wait=None, **options):
        """One fetch; with `wait` (seconds), one that waits that long at most
        for the reply to REQUEST."""
        report = os.path.join(self.folder, "report.txt")
        if os.path.exists(report):
            os.remove(report)
        env = self.environment(report, *server, **options)
        if wait:
            env.update(QUILLO_WAIT_FOR=REQUEST, QUILLO_WAIT_SECONDS=str(wait))
        run = subprocess.run([WINE_RUN, TEST_EXE, "--gtest_filter=ReplyFetch.OneRound"], env=env,
                             capture_output=True, text=True, timeout=limit)
        if not os.path.exists(report):
            raise AssertionError("no report:\n" + run.stdout[-3000:] + run.stderr[-3000:])
        return self.read(report)

    def run_killed(self, after, *server):
        """Starts a fetch and kills it (SIGKILL) `after` seconds later, or
        lets it end if it ends first."""
        report = os.path.join(self.folder, "report.txt")
        fetch = subprocess.Popen([WINE_RUN, TEST_EXE, "--gtest_filter=ReplyFetch.OneRound"],
                                 env=self.environment(report, *server), stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        try:
            fetch.wait(after)
        except subprocess.TimeoutExpired:
            fetch.kill()
        fetch.wait()

    @staticmethod
    def read(path):
        lists = ("written", "error", "problem", "note", "missing", "waiting")
        result = {key: [] for key in lists}
        with open(path, encoding="latin-1") as f:
            for line in f.read().splitlines():
                key, _, value = line.partition(" ")
                if key in lists:
                    result[key].append(value)
                else:
                    result[key] = value
        return result

    def files(self):
        return sorted(os.listdir(self.downloads))


class DovecotRounds(unittest.TestCase):
    """A 2 MiB file in 48 replies delivered in shuffled order and fetched in
    two rounds, with a page and an error reply; the server renumbers its
    mails between the rounds."""

    def test_a_file_completes_over_two_rounds_and_nothing_is_decoded_twice(self):
        # Once over a compressed session, once without: the same files either way.
        for compress in (False, True):
            with self.subTest(compress=compress):
                self.rounds(compress)

    def rounds(self, compress):
        random.seed(7)
        data = random.randbytes(2 * 1024 * 1024)
        parts = split_file_mails("big.bin", data)
        random.shuffle(parts)
        half = len(parts) // 2
        # Strangers who know the gateway's address and the file's subject.
        forged_part = split_file_mails("big.bin", random.randbytes(len(data)), answers="<guessed@example.org>")[1]
        forgeries = [
            mail("run.exe", b"begin 644 run.exe\r\n#35HP\r\n`\r\nend\r\n", answers=None),
            forged_part,
            mail(f"[1 of {len(parts)}] big.bin", b"begin 644 big.bin\r\nM\r\n", answers="<x@y> <other@example.org>"),
            mail("run.exe", b"begin 644 run.exe\r\n#35HP\r\n`\r\nend\r\n", sender=f'"{GATEWAY}" <evil@attacker.test>'),
            mail("run.exe", b"begin 644 run.exe\r\n#35HP\r\n`\r\nend\r\n", sender=f"{GATEWAY}.attacker.test"),
        ]
        with tempfile.TemporaryDirectory() as work, DovecotServer(os.path.join(work, "dovecot"),
                                                                  compress=compress) as server:
            fetcher = Fetcher(os.path.join(work, "program"))
            server.deliver_many(parts[:half] + [
                page_mail("http://www.example.com/news/", "The news, made readable.\n", b"<p>The news</p>"),
                mail("Not served: the server did not answer in time", b"Your request\r\n  FILE http://slow.example/\r\n"
                     b"was not served: the server did not answer in time.\r\n"),
                mail("Someone else's mail", b"Hello\r\n", sender="friend@example.org"),
            ] + forgeries)
            # A reply the provider filed as junk, and a forgery beside it.
            server.deliver(mail("Not served: no such host", b"Your request\r\n  PAGE http://nohost.example/\r\n"
                                b"was not served: no such host.\r\n"), junk=True)
            server.deliver(mail("run.exe", b"begin 644 run.exe\r\n#35HP\r\n`\r\nend\r\n", answers=None), junk=True)
            first = fetcher.run(server.imap_port, "starttls", server.ca_file, server.user, server.password)
            self.assertEqual(first["failure"], "")
            self.assertEqual(int(first["fetched"]), half + 3, "neither the friend's mail nor a forgery is read")
            self.assertEqual(int(first["skipped"]), len(forgeries) + 1)
            self.assertEqual(first["note"], [
                "index.html runs or leads elsewhere when opened: open it only if you asked for it",
                f"1 mail from evil@attacker.test answers no request sent from here; it was left alone",
                f"4 mails from {GATEWAY} answer no request sent from here; they were left alone",
                f"1 mail from {GATEWAY}.attacker.test answers no request sent from here; it was left alone",
                "1 reply was in your Junk folder: mark the gateway as a safe sender"])
            self.assertNotIn("big.bin", fetcher.files())
            self.assertNotIn("run.exe", fetcher.files())
            self.assertIn("news.txt", fetcher.files())
            self.assertIn("index.html", fetcher.files())
            self.assertEqual(len(first["error"]), 2)
            self.assertIn("did not answer in time", first["error"][0])
            self.assertIn("no such host", first["error"][1])

            server.deliver_many(parts[half:])
            server.renumber()
            second = fetcher.run(server.imaps_port, "tls", server.ca_file, server.user, server.password)
            self.assertEqual(second["failure"], "")
            with open(os.path.join(fetcher.downloads, "big.bin"), "rb") as f:
                self.assertEqual(f.read(), data)
            self.assertEqual(second["error"], [], "the error reply is shown once")
            self.assertEqual([w for w in second["written"] if "news" in w], [], "the page is saved once")
            self.assertIn("big.bin", second["balloon"])
            parts_folder = os.path.join(fetcher.folder, "parts")
            kept = sum(os.path.getsize(os.path.join(parts_folder, n)) for n in os.listdir(parts_folder))
            self.assertLess(kept, 64 * 1024, "the parts used are removed")
            with open(os.path.join(fetcher.folder, "IMAP.LOG"), encoding="latin-1") as log:
                text = log.read()
            self.assertNotIn(server.password, text)
            # The log shows the dialogue as it was meant, compressed or not.
            self.assertEqual("(compression started: DEFLATE)" in text, compress)
            self.assertIn("UID FETCH", text)


class WaitedFor(unittest.TestCase):
    """A fetch that keeps its session and waits in IDLE for the rest of a
    split file, its parts delivered while it waits; and one whose limit
    runs out, the next fetch completing what it lacked."""

    def test_parts_that_come_while_the_fetch_waits_are_fetched_in_the_same_session(self):
        random.seed(11)
        data = random.randbytes(20000)
        parts = split_file_mails("notes.bin", data, budget=6000)
        self.assertGreaterEqual(len(parts), 4)
        with tempfile.TemporaryDirectory() as work, DovecotServer(os.path.join(work, "dovecot")) as server:
            fetcher = Fetcher(os.path.join(work, "program"))
            server.deliver_many(parts[:1])

            def deliver_later():
                for part in parts[1:]:
                    time.sleep(2)
                    server.deliver(part)
            later = threading.Thread(target=deliver_later)
            later.start()
            report = fetcher.run(server.imaps_port, "tls", server.ca_file, server.user, server.password, wait=120)
            later.join()
            self.assertEqual(report["failure"], "")
            self.assertEqual(report["missing"], [])
            self.assertEqual(report["waitend"], "none", "every reply came")
            self.assertEqual(int(report["fetched"]), len(parts))
            with open(os.path.join(fetcher.downloads, "notes.bin"), "rb") as f:
                self.assertEqual(f.read(), data)
            with open(os.path.join(fetcher.folder, "IMAP.LOG"), encoding="latin-1") as log:
                text = log.read()
            self.assertEqual(text.count("AUTHENTICATE"), 1, "one session")
            self.assertIn(" IDLE", text)
            self.assertIn("DONE", text)

    def test_a_wait_that_runs_out_lists_what_is_missing_and_the_next_fetch_completes_it(self):
        random.seed(12)
        data = random.randbytes(9000)
        parts = split_file_mails("notes.bin", data, budget=6000)
        with tempfile.TemporaryDirectory() as work, DovecotServer(os.path.join(work, "dovecot")) as server:
            fetcher = Fetcher(os.path.join(work, "program"))
            server.deliver(parts[0])
            first = fetcher.run(server.imaps_port, "tls", server.ca_file, server.user, server.password, wait=3)
            self.assertEqual(first["failure"], "")
            self.assertEqual(first["waitend"], "timeup")
            self.assertEqual(first["missing"], [f"http://www.example.com/big.bin: 1 of {len(parts)} parts here"])
            self.assertEqual(len(first["waiting"]), 1, first)
            server.deliver_many(parts[1:])
            second = fetcher.run(server.imaps_port, "tls", server.ca_file, server.user, server.password)
            self.assertEqual(second["failure"], "")
            with open(os.path.join(fetcher.downloads, "notes.bin"), "rb") as f:
                self.assertEqual(f.read(), data)


class NothingLost(unittest.TestCase):
    def test_a_reply_that_could_not_be_stored_is_read_again_at_the_next_fetch(self):
        with tempfile.TemporaryDirectory() as work, DovecotServer(os.path.join(work, "dovecot")) as server:
            fetcher = Fetcher(os.path.join(work, "program"))
            os.rmdir(fetcher.downloads)
            with open(fetcher.downloads, "w") as blocker:  # a file where the folder should be
                blocker.write("not a folder")
            server.deliver(mail("notes.txt", b"begin 644 notes.txt\r\n#86)C\r\n`\r\nend\r\n"))
            first = fetcher.run(server.imaps_port, "tls", server.ca_file, server.user, server.password)
            self.assertEqual(first["written"], [])
            self.assertEqual(len(first["problem"]), 1, first)
            os.remove(fetcher.downloads)
            os.makedirs(fetcher.downloads)
            second = fetcher.run(server.imaps_port, "tls", server.ca_file, server.user, server.password)
            self.assertEqual(second["failure"], "")
            self.assertEqual(fetcher.files(), ["notes.txt"])


class CrashCampaign(unittest.TestCase):
    """The fetch of a file in 48 replies killed at 20 random moments, and
    started again on the same program folder each time."""

    def test_a_file_fetched_through_kills_arrives_once_byte_for_byte(self):
        random.seed(11)
        data = random.randbytes(2 * 1024 * 1024)
        parts = split_file_mails("big.bin", data)
        with tempfile.TemporaryDirectory() as work, DovecotServer(os.path.join(work, "dovecot")) as server:
            server.deliver_many(parts)
            proxy = ThrottledProxy(server.imaps_port, 1024 * 1024)
            self.addCleanup(proxy.close)
            login = (proxy.port, "tls", server.ca_file, server.user, server.password)
            # How long a whole fetch takes, start-up included, on a folder of its own.
            started = time.monotonic()
            self.assertEqual(Fetcher(os.path.join(work, "reference")).run(*login)["failure"], "")
            whole = time.monotonic() - started
            fetcher = Fetcher(os.path.join(work, "program"))
            moments = {"before any part was kept": 0, "with parts kept": 0, "after the file was written": 0}
            kept, total = 0, sum(len(part) for part in parts)
            for _ in range(20):
                # Within what is left of the fetch, as the parts kept show it,
                # and the start, the join and the file's writing.
                fetcher.run_killed(random.uniform(0, whole * (1 - kept / total) + 1), *login)
                files = fetcher.files()
                self.assertIn(files, ([], ["big.bin"]), "one file, or none yet")
                parts_folder = os.path.join(fetcher.folder, "parts")
                kept = sum(os.path.getsize(os.path.join(parts_folder, n)) for n in os.listdir(parts_folder)
                           if n.endswith(".parts")) if os.path.isdir(parts_folder) else 0
                kept = min(kept, total)
                moments["after the file was written" if files else "with parts kept" if kept
                        else "before any part was kept"] += 1
            last = fetcher.run(*login)
            self.assertEqual(last["failure"], "")
            self.assertEqual(fetcher.files(), ["big.bin"])
            with open(os.path.join(fetcher.downloads, "big.bin"), "rb") as f:
                self.assertEqual(f.read(), data)
            print(f"20 kills over a fetch of {whole:.1f} s: " + ", ".join(f"{n} {m}" for m, n in moments.items()),
                  file=sys.stderr)


class RefusedSessions(unittest.TestCase):
    def test_refusals_end_the_fetch_with_their_reason_and_write_nothing(self):
        with tempfile.TemporaryDirectory() as work:
            for name, options, port_of, password, expected in [
                ("no STARTTLS offered", {"starttls": False}, "imap_port", None, "STARTTLS"),
                ("a forged certificate", {"certificate": "forged"}, "imaps_port", None, "certif"),
                ("a wrong password", {}, "imaps_port", "wrong", "login"),
            ]:
                with self.subTest(name), DovecotServer(os.path.join(work, name), **options) as server:
                    server.deliver(mail("[1 of 1] a.bin", b"begin 644 a.bin\r\n#86)C\r\n`\r\nend\r\n"))
                    fetcher = Fetcher(os.path.join(work, name, "program"))
                    security = "starttls" if port_of == "imap_port" else "tls"
                    result = fetcher.run(getattr(server, port_of), security, server.ca_file, server.user,
                                         password or server.password)
                    self.assertIn(expected.lower(), result["failure"].lower())
                    self.assertEqual(fetcher.files(), [])


class HostileServers(unittest.TestCase):
    def test_each_worst_case_ends_the_fetch_within_the_time_out(self):
        with tempfile.TemporaryDirectory() as work:
            make_authority(work, "ca")
            make_leaf(work, "server", "localhost", "ca")
            ca, cert, key = (os.path.join(work, n) for n in ("ca.crt", "server.crt", "server.key"))
            for scenario in ("huge_literal", "line_without_end", "endless_untagged", "bye_mid_fetch", "silent",
                             "corrupt_deflate"):
                with self.subTest(scenario), HostileImapServer(scenario, cert, key) as hostile:
                    fetcher = Fetcher(os.path.join(work, scenario))
                    start = time.time()
                    result = fetcher.run(hostile.port, "tls", ca, "user", "secret", timeout=3,
                                         sender="gw@gateway.example")
                    self.assertLess(time.time() - start, 60)
                    self.assertLess(int(result["ms"]), 10000, "no wait past the time-out")
                    self.assertNotEqual(result["failure"], "")
                    if scenario == "bye_mid_fetch":
                        self.assertIn("ended the session", result["failure"])
                        self.assertEqual(fetcher.files(), ["www.example.com.txt"], "the whole first mail is kept")
                    else:
                        self.assertEqual(fetcher.files(), [])
                    if scenario == "corrupt_deflate":
                        self.assertIn("compressed data are corrupt", result["failure"])
                        # Neither mail is taken as read: the next fetch asks for both again.
                        with open(os.path.join(fetcher.folder, "Replies.Dat"), encoding="latin-1") as record:
                            self.assertNotRegex(record.read(), r"UIDS=\d")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
