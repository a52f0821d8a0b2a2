#!/usr/bin/python3
"""Send and Wait for Replies on the servers people run (mailhost.py): the
real Quillo.exe under Wine sends its queue through Postfix's submission
port, keeps one IMAP session open on Dovecot and takes each reply as it
comes, until every request has its whole reply, the limit runs out, the
user stops it or the line drops.

Postfix holds every reply of the gateway (MailHost's hold_replies) until
the test lets it go on to the mailbox, so each reply arrives at a moment
the test chooses: while Quillo waits in IDLE, part by part through a split
file, or never. The checks are on what the user has: the files in
downloads (byte for byte), the debug log's lines, IMAP.LOG, the dialogs
and the progress window.

QUILLO_EXE, QUILLO_DATA and QUILLO_GATEWAY as for the other end-to-end
tests. Postfix runs only as root: as another user the tests are skipped."""
import os
import random
import re
import sys
import time
import unittest

here = os.path.dirname(os.path.abspath(__file__))
e2e = os.path.dirname(here)
sys.path[:0] = [here, e2e, os.path.join(e2e, "imap")]
from quillo_real_servers import QuilloOnHost  # noqa: E402
from quillo import wait_for  # noqa: E402
from tcp_proxy import ThrottledProxy  # noqa: E402
from window import IDOK, answer_dialog  # noqa: E402

# A file the gateway splits into a few parts of 60 KB.
FILE = random.Random(31).randbytes(200 * 1024)
TIDE = b"<html><body><p>High water at 14:20.</p></body></html>\n"
PART = re.compile(r"\[(\d+) of (\d+)\]")
WAITED = re.compile(r"Waited (\d+):(\d\d) for replies: (\d+) of (\d+) came")
MISSING = "Still without a reply (the next fetch looks for them again):"
# Every IMAP command Quillo sends is logged as "TAG COMMAND ...", the end
# of an IDLE as "DONE".
COMMAND = re.compile(r"^(?:\S+ (LOGIN|AUTHENTICATE|IDLE|NOOP|LOGOUT)\b|(DONE)$)", re.M)


class WaitingQuillo(QuilloOnHost):
    """Quillo's Send and Wait against a host that holds the gateway's replies."""

    host_options = {"hold_replies": True}
    file = FILE

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with open(os.path.join(cls.work, "web", "tide.html"), "wb") as f:
            f.write(TIDE)

    def setUp(self):
        super().setUp()
        # What an earlier test left on hold or in the mailbox is no reply to
        # this program folder's requests.
        self.host.discard_held()
        for sub in ("new", "cur"):
            folder = os.path.join(self.host.maildir, sub)
            for name in os.listdir(folder):
                os.remove(os.path.join(folder, name))
        self.page_url, self.file_url, self.tide_url = (self.web.url(n)
                                                        for n in ("notes.html", "archive.bin", "tide.html"))

    # --- driving ---------------------------------------------------------------

    def send_and_wait(self, urls, imap_port=None, minutes=10):
        """Starts Quillo with the URLs queued and presses "Send and Wait for
        Replies"; returns the window once the gateway has answered every
        request (its replies on hold)."""
        self.folder.write("Test Message.Flg", b" ")  # no one-time test message in the mailbox
        self.folder.write("Queue.Dat", "".join(url + "\r\n" for url in urls).encode())
        incoming = {"WaitMinutes": minutes}
        if imap_port:
            incoming["Server"] = f"localhost:{imap_port}"
        answered = len(self.host.deliveries(self.host.gateway_address))
        window = self.start(incoming=incoming)
        self.assertTrue(window.click("btnSendAndWait"), "the button is enabled with a queue")
        # The gateway's replies are queued before its pipe ends.
        self.host.wait_for_delivery(self.host.gateway_address, answered + len(urls), timeout=120)
        return window

    def held(self):
        """The replies on hold: the page replies by URL, the file's parts by number."""
        pages, parts = {}, {}
        for queue_id, subject in self.host.held():
            part = PART.search(subject)
            if part:
                parts[int(part.group(1))] = queue_id
                self.total = int(part.group(2))
            else:
                pages[subject.split(": ", 1)[-1]] = queue_id
        return pages, parts

    def arrive(self, *queue_ids):
        self.host.release(*queue_ids)

    def progress(self, window):
        code, lines = window.run("progress")
        return dict(line.split("=", 1) for line in lines) if code == 0 else {}

    def waiting_for(self, window, count, of, timeout=60):
        """Waits until the progress window says it waits for `count` of `of`."""
        pattern = re.compile(rf"^Waiting for {count} of {of} {'reply' if of == 1 else 'replies'} \(\d+:\d\d left\)$")
        label = wait_for(lambda: self.progress(window).get("label", ""), timeout, done=pattern.match)
        self.assertRegex(label, pattern)

    def downloaded(self, name, timeout=60):
        path = os.path.join(self.folder.file("downloads"), name)
        self.assertTrue(wait_for(lambda: os.path.exists(path), timeout),
                        f"no {name}: {self.folder.log_messages()[-8:]}")
        return path

    def waited(self, timeout=120):
        """The numbers of the log's "Waited m:ss for replies: K of N came":
        seconds, K, N."""
        line = wait_for(lambda: next((m for m in map(WAITED.search, self.folder.log_messages()) if m), None),
                        timeout)
        self.assertIsNotNone(line, self.folder.log_messages()[-10:])
        minutes, seconds, came, sent = map(int, line.groups())
        return minutes * 60 + seconds, came, sent

    def imap_commands(self, program):
        """The commands of IMAP.LOG (written whole once the program ends)."""
        self.assertTrue(self.folder.stop(program), "the stop signal ends the program")
        log = (self.folder.read("IMAP.LOG") or b"").decode("latin-1").replace("\r\n", "\n")
        return ["".join(found) for found in COMMAND.findall(log)]

    def logins(self, commands):
        return commands.count("LOGIN") + commands.count("AUTHENTICATE")

    def report(self, window, seconds=5):
        """The text of the fetch's report, answered; "" when none came."""
        return "\n".join(answer_dialog(window.run, IDOK, seconds) or [])

    def same_file(self, name, data, timeout=60):
        """Waits until downloads holds the file (it may be being written)
        and checks that it is the served file."""
        name = os.path.join("downloads", name)
        written = wait_for(lambda: self.folder.read(name), timeout, done=lambda got: got == data)
        self.assertIsNotNone(written, f"no {name}: {self.folder.log_messages()[-8:]}")
        self.assertEqual(len(written), len(data), f"{name} has the served file's size")
        self.assertEqual(written, data, f"{name} is the served file")


class RepliesWhileWaiting(WaitingQuillo):
    def test_replies_come_in_during_idle_also_in_the_middle_of_a_split_file(self):
        window = self.send_and_wait([self.page_url, self.file_url])
        program = self.folder.processes[-1]
        self.waiting_for(window, 2, 2)
        self.assertIn("Waiting for replies to 2 requests, up to 10 minutes", self.folder.log_messages())
        self.assertEqual(self.progress(window).get("button"), "Stop")
        pages, parts = self.held()
        self.assertGreaterEqual(len(parts), 3, "the file comes in several parts")
        self.arrive(pages[self.page_url])
        self.same_file("notes.html", self.page)
        self.waiting_for(window, 1, 2)
        # All parts but the last: Quillo keeps each as it comes.
        kept = os.path.join(self.folder.path, "parts")
        for n in sorted(parts)[:-1]:
            self.arrive(parts[n])
            time.sleep(0.5)
        self.assertTrue(wait_for(lambda: os.path.isdir(kept) and sum(
            os.path.getsize(os.path.join(kept, name)) for name in os.listdir(kept)) > 100 * 1024, 60),
            "the parts that came are kept while the last one is awaited")
        self.assertFalse(os.path.exists(os.path.join(self.folder.file("downloads"), "archive.bin")))
        self.waiting_for(window, 1, 2)
        self.arrive(parts[max(parts)])
        self.same_file("archive.bin", FILE)
        seconds, came, sent = self.waited()
        self.assertEqual((came, sent), (2, 2))
        self.assertNotIn(MISSING, self.report(window))
        commands = self.imap_commands(program)
        self.assertEqual(self.logins(commands), 1, "one session: " + str(commands))
        self.assertIn("IDLE", commands)
        # Each IDLE ends with DONE before the next command.
        self.assertEqual([c for c in commands if c in ("IDLE", "DONE")],
                         ["IDLE", "DONE"] * commands.count("IDLE"), str(commands))
        self.assertEqual(commands[-1], "LOGOUT")
        self.assertNotIn("NOOP", commands, "the server offers IDLE")

    def test_at_the_limit_the_missing_replies_are_listed_and_the_next_fetch_completes_them(self):
        window = self.send_and_wait([self.page_url, self.file_url, self.tide_url], minutes=1)
        pages, parts = self.held()
        self.arrive(pages[self.page_url], *(parts[n] for n in sorted(parts)[:2]))
        self.downloaded("notes.html.txt")
        texts = answer_dialog(window.run, IDOK, 120)
        self.assertIsNotNone(texts, self.folder.log_messages()[-10:])
        shown = "\n".join(texts)
        self.assertIn(MISSING, shown)
        self.assertIn(f"{self.file_url}: 2 of {self.total} parts here", shown)
        self.assertIn(f"{self.tide_url}: no reply yet", shown)
        self.assertNotIn(f"{self.page_url}:", shown)
        seconds, came, sent = self.waited(timeout=10)
        self.assertEqual((came, sent), (1, 3))
        self.assertGreaterEqual(seconds, 60)
        # The rest comes later; the next Fetch Replies completes both.
        pages, parts = self.held()
        self.arrive(*pages.values(), *parts.values())
        self.host.wait_for_empty_queue()
        self.fetch(window, ["archive.bin", "tide.html.txt"])
        self.same_file("archive.bin", FILE)
        self.same_file("tide.html", TIDE)


class Interrupted(WaitingQuillo):
    def test_stop_ends_the_wait_and_keeps_what_came(self):
        self.interrupt("stop")

    def test_closing_the_progress_window_ends_the_wait_and_keeps_what_came(self):
        self.interrupt("closeprogress")

    def interrupt(self, how):
        window = self.send_and_wait([self.page_url, self.file_url])
        program = self.folder.processes[-1]
        pages, parts = self.held()
        self.arrive(pages[self.page_url], parts[min(parts)])
        self.downloaded("notes.html.txt")
        self.waiting_for(window, 1, 2)
        code, lines = window.run(how)
        self.assertEqual(code, 0, lines)
        seconds, came, sent = self.waited(timeout=30)
        self.assertEqual((came, sent), (1, 2))
        # The report lists the file as still missing, and nothing else.
        shown = self.report(window)
        self.assertIn(MISSING, shown)
        self.assertIn(f"{self.file_url}: 1 of {self.total} parts here", shown)
        self.assertNotIn(f"{self.page_url}:", shown)
        self.assertTrue(wait_for(lambda: window.enabled("btnFetchReplies"), 30))
        self.assertIn("notes.html.txt", os.listdir(self.folder.file("downloads")))
        commands = self.imap_commands(program)
        self.assertEqual(self.logins(commands), 1, str(commands))
        self.assertEqual(commands[-1], "LOGOUT", "the session is logged out")

    def test_a_dropped_connection_ends_the_wait_with_the_failure_and_keeps_what_came(self):
        proxy = ThrottledProxy(self.host.imaps_port)
        self.addCleanup(proxy.close)
        window = self.send_and_wait([self.page_url, self.file_url], imap_port=proxy.port)
        pages, parts = self.held()
        self.arrive(pages[self.page_url])
        self.downloaded("notes.html.txt")
        self.waiting_for(window, 1, 2)
        self.assertEqual(proxy.cut(), 1, "one IMAP session was open")
        texts = answer_dialog(window.run, IDOK, 60)
        self.assertIsNotNone(texts, self.folder.log_messages()[-10:])
        shown = "\n".join(texts)
        self.assertIn("The replies could not be fetched:", shown)
        self.assertIn("What came before is kept: 1 of 2 replies.", shown)
        self.assertIn(f"{self.file_url}: no reply yet", shown)
        self.assertNotIn(f"{self.page_url}:", shown)
        seconds, came, sent = self.waited(timeout=10)
        self.assertEqual((came, sent), (1, 2))
        self.same_file("notes.html", self.page)
        self.assertEqual(proxy.connections, 1, "no new session after the drop")


class WithoutIdle(WaitingQuillo):
    """A server that does not offer IDLE: Quillo asks with NOOP every 30 s."""

    host_options = {"hold_replies": True, "dovecot": {"idle": False}}

    def test_noop_polling_gets_the_replies(self):
        window = self.send_and_wait([self.page_url])
        program = self.folder.processes[-1]
        self.waiting_for(window, 1, 1)
        pages, _ = self.held()
        self.arrive(pages[self.page_url])
        self.downloaded("notes.html.txt", timeout=90)
        seconds, came, sent = self.waited(timeout=30)
        self.assertEqual((came, sent), (1, 1))
        commands = self.imap_commands(program)
        self.assertIn("NOOP", commands)
        self.assertNotIn("IDLE", commands)
        self.assertEqual(self.logins(commands), 1, str(commands))


if __name__ == "__main__":
    unittest.main()
