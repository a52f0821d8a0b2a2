"""The queue of the real program: it fills while the SMTP server is down,
"&Send Queue" empties it in order through one connection once the server
is up, and neither the queue nor the history is lost when the program is
killed, after a send or in the middle of a flush, even at 20 random moments
one after another."""
import asyncio
import collections
import random
import re
import sys
import threading
import time
import unittest

from aiosmtpd.controller import Controller

from quillo import (JUST_DO_IT, QUEUE_FOR_CONNECTION, ProgramFolder, history_entry, mail_server, request,
                    request_of, resident, wait_for)
from aiosmtpd_server import free_port  # noqa: E402 (on the path quillo sets)
from window import MainWindow

PAGES = "webpage@pages.example.org"


class TakesThenStalls:
    """An aiosmtpd handler that takes `count` mails and never answers the
    end of the next one."""

    def __init__(self, count):
        self.count, self.taken = count, 0
        self.stalled = threading.Event()

    async def handle_DATA(self, server, session, envelope):
        if self.taken == self.count:
            self.stalled.set()
            await asyncio.sleep(3600)
        self.taken += 1
        return "250 OK"

class TakesSlowly:
    """An aiosmtpd handler that takes each mail after a pause, so that a
    flush lasts long enough to be cut anywhere; it notes the URL each
    request asks for."""

    def __init__(self, pause):
        self.pause, self.urls = pause, []

    async def handle_DATA(self, server, session, envelope):
        await asyncio.sleep(self.pause)
        self.urls += re.findall(rb"GET (\S+)", envelope.content)
        return "250 OK"

FIRST, SECOND = "http://www.example.org/first.html", "http://www.example.org/second.html"


class Queue(unittest.TestCase):
    def setUp(self):
        self.server = mail_server(self)  # not started yet
        self.seen = set()  # the mails already looked at
        self.window = MainWindow()

    def run_program(self, confirm):
        return resident(self, self.folder, {"Confirm": confirm},
                        {"SMTP": f"127.0.0.1:{self.server.port}", "HTTPPages": PAGES})

    def new_folder(self):
        self.folder = ProgramFolder()
        self.addCleanup(self.folder.cleanup)

    def queue_typed(self, url, failed_send):
        """Types the URL; it must end up at the bottom of the queue."""
        before = self.folder.entries("Queue.Dat") or []
        self.window.type_url(url)
        if failed_send:
            report = self.window.answer()
            self.assertIsNotNone(report, "the failed send is reported")
            self.assertIn("Request Failed", "\n".join(report))
        queue = wait_for(lambda: self.folder.entries("Queue.Dat"), 60, done=lambda q: q == before + [url])
        self.assertEqual(queue, before + [url])

    def wait_history(self, count):
        return wait_for(lambda: self.folder.entries("History.Dat") or [], 60,
                        done=lambda entries: len(entries) >= count)

    def wait_queue_empty(self):
        return wait_for(lambda: self.folder.entries("Queue.Dat"), 60, done=lambda q: q == []) == []

    def test_filled_while_the_server_is_down_and_sent_once_it_is_up(self):
        # Two ways into the queue: the confirmation choice that waits for a
        # connection (none under Wine), and a send that fails.
        for confirm, failed_send in ((QUEUE_FOR_CONNECTION, False), (JUST_DO_IT, True)):
            self.new_folder()
            with self.subTest(confirm=confirm), self.run_program(confirm):
                self.assertFalse(self.window.enabled("btnSend"), "an empty queue cannot be sent")
                for url in (FIRST, SECOND):
                    self.queue_typed(url, failed_send)
                self.assertEqual(self.window.items("lstQueue"), [FIRST, SECOND])
                self.assertEqual(self.folder.entries("History.Dat") or [], [])

                with self.server:
                    self.assertTrue(self.window.click("btnSend"))
                    mails = [self.server.next_mail(self.seen) for _ in range(2)]
                    self.assertNotIn(None, mails)
                    self.assertEqual(len({m["X-Peer"] for m in mails}), 1, "one connection for the flush")
                    self.assertCountEqual([request_of(m) for m in mails],
                                          [request(PAGES, "Page request", f"GET {url}") for url in (FIRST, SECOND)])
                    history = self.wait_history(2)
                    self.assertTrue(self.wait_queue_empty())
                # Oldest first: the first URL was sent first, so it is the older entry.
                self.assertEqual(len(history), 2)
                self.assertRegex(history[0], history_entry(SECOND, PAGES))
                self.assertRegex(history[1], history_entry(FIRST, PAGES))
                self.assertTrue(wait_for(lambda: not self.window.enabled("btnSend"), 30),
                                "the emptied queue cannot be sent")

    def test_a_kill_after_a_send_loses_neither_history_nor_queue(self):
        self.new_folder()
        with self.server, self.run_program(QUEUE_FOR_CONNECTION) as program:
            self.queue_typed(FIRST, failed_send=False)
            self.assertTrue(self.window.click("btnSend"))
            self.assertIsNotNone(self.server.next_mail(self.seen))
            self.assertEqual(len(self.wait_history(1)), 1)
            self.assertTrue(self.wait_queue_empty())
            self.queue_typed(SECOND, failed_send=False)
            program.kill()
            program.wait()
        history, queue = self.folder.entries("History.Dat"), self.folder.entries("Queue.Dat")
        self.assertEqual(len(history), 1)
        self.assertRegex(history[0], history_entry(FIRST, PAGES))
        self.assertEqual(queue, [SECOND])
        # The next start shows both lists as they were.
        with self.run_program(QUEUE_FOR_CONNECTION):
            self.assertEqual(self.window.items("lstHistory"), history)
            self.assertEqual(self.window.items("lstQueue"), queue)

    def test_a_kill_in_the_middle_of_a_flush_keeps_what_it_sent(self):
        urls = [f"http://www.example.org/{i}.html" for i in range(4)]
        handler = TakesThenStalls(2)
        server = Controller(handler, hostname="127.0.0.1", port=free_port())
        server.start()
        self.addCleanup(server.stop)
        self.new_folder()
        self.folder.write("Queue.Dat", "".join(u + "\r\n" for u in urls).encode())
        general = {"Confirm": JUST_DO_IT}
        servers = {"SMTP": f"127.0.0.1:{server.port}", "HTTPPages": PAGES}
        with resident(self, self.folder, general, servers) as program:
            self.assertTrue(self.window.click("btnSend"))
            self.assertTrue(handler.stalled.wait(60), "the third mail was sent")
            # The two mails taken are on the disk once their journal lines are.
            self.assertTrue(wait_for(lambda: (self.folder.read("Sent.Jnl") or b"").count(b"\r\n") == 2, 30))
            program.kill()
            program.wait()
        # The next start finds the entries moved as the flush had them.
        with resident(self, self.folder, general, servers):
            history = self.window.items("lstHistory")
            self.assertEqual(len(history), 2)
            self.assertRegex(history[0], history_entry(urls[1], PAGES))
            self.assertRegex(history[1], history_entry(urls[0], PAGES))
            self.assertEqual(self.window.items("lstQueue"), urls[2:])
            self.assertEqual(self.folder.entries("History.Dat"), history)
            self.assertEqual(self.folder.entries("Queue.Dat"), urls[2:])
            self.assertIsNone(self.folder.read("Sent.Jnl"), "the journal has served")


    def test_a_flush_killed_at_20_random_moments_sends_every_request(self):
        random.seed(5)
        pause = 0.15
        handler = TakesSlowly(pause)
        server = Controller(handler, hostname="127.0.0.1", port=free_port())
        server.start()
        self.addCleanup(server.stop)
        self.new_folder()
        general = {"Confirm": JUST_DO_IT}
        servers = {"SMTP": f"127.0.0.1:{server.port}", "HTTPPages": PAGES}
        urls = []
        for _ in range(20):
            queue = self.folder.entries("Queue.Dat") or []
            if not queue and self.folder.read("Sent.Jnl") is None:
                # A new flush of 20 once the last one has gone.
                queue = [f"http://www.example.org/{len(urls) + i}.html" for i in range(20)]
                urls += queue
                self.folder.write("Queue.Dat", "".join(u + "\r\n" for u in queue).encode())
            with resident(self, self.folder, general, servers) as program:
                self.assertTrue(self.window.click("btnSend"))
                time.sleep(random.uniform(0, 0.5 + len(queue) * pause))
                program.kill()
                program.wait()
        with resident(self, self.folder, general, servers):
            if self.folder.entries("Queue.Dat"):
                self.assertTrue(self.window.click("btnSend"))
            self.assertTrue(self.wait_queue_empty())
        sent = collections.Counter(url.decode() for url in handler.urls)
        self.assertEqual([url for url in urls if sent[url] == 0], [], "every request is sent")
        twice = sorted(url for url, count in sent.items() if count > 1)
        self.assertEqual([url for url in twice if sent[url] > 2], [], "none more than twice")
        self.assertLessEqual(len(twice), 20, "at most the one in flight at each kill goes again")
        print(f"20 kills over flushes of {len(urls)} requests: {len(twice)} sent twice, having been in flight at a "
              f"kill: {', '.join(twice) or 'none'}", file=sys.stderr)

if __name__ == "__main__":
    unittest.main()
