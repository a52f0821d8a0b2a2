#!/usr/bin/python3
"""The round trip through the program's own gateway (round_trip.py): the
real Quillo.exe requests a page and a 2 MiB file from a local web server by
typed URLs; quillo-gateway answers from its Maildir; the page comes back as
its text with the original attached, and the file's uuencoded parts, copied
one by one into the UUDecoder wizard, give back the served bytes.

QUILLO_GATEWAY names the gateway program of the native build; the test
fails when it is not there."""
import os
import re
import sys
import tempfile
import unittest

from round_trip import FILE_NAME, FILE_SIZE, PAGE, PAGE_NAME, RoundTrip, page_of, split_replies

GATEWAY_EXE = os.environ.get("QUILLO_GATEWAY", "")


def tell(text):
    print(text, file=sys.stderr, flush=True)


class GatewayRoundTrip(unittest.TestCase):
    def setUp(self):
        if not (GATEWAY_EXE and os.access(GATEWAY_EXE, os.X_OK)):
            self.fail(f"no quillo-gateway program at {GATEWAY_EXE!r} (QUILLO_GATEWAY): "
                      "build it first with cmake --preset native && cmake --build --preset native")
        work = tempfile.TemporaryDirectory(prefix="quillo-round-trip-")
        self.addCleanup(work.cleanup)
        self.trip = self.enterContext(RoundTrip(work.name, GATEWAY_EXE, say=tell))

    def test_a_page_and_a_file_come_back_and_the_file_decodes_whole(self):
        trip = self.trip
        trip.start_program("/s", "/i")
        trip.request(trip.web.url(PAGE_NAME))
        trip.request(trip.web.url(FILE_NAME))

        code, log = trip.run_gateway()
        self.assertEqual(code, 0, log)
        # The one-time test message to the user passes through the same
        # server; it is no request and gets no answer.
        self.assertRegex(log[-1], r"^quillo-gateway: 2 answered, \d+ ignored, 0 kept for later$")
        self.assertEqual(os.listdir(os.path.join(trip.gateway_inbox.maildir, "new")), [])

        pages, parts = split_replies(trip.replies())
        self.assertEqual(len(pages), 1, [mail["Subject"] for mail in pages])
        text, attachments = page_of(pages[0])
        self.assertIn("The supply ship arrives on Tuesday.", text)
        self.assertNotIn("<p>", text)
        self.assertEqual(attachments, [(PAGE_NAME, PAGE)])

        total = parts[0][1] if parts else 0
        # 2 MiB uuencoded is about 2.8 MB: some fifty parts of 60 KiB.
        self.assertGreater(total, FILE_SIZE * 4 // 3 // (60 * 1024))
        self.assertEqual([(n, t) for n, t, _ in parts], [(n, total) for n in range(1, total + 1)])

        texts = trip.decode([raw for _, _, raw in parts])
        self.assertEqual(len(texts), 1, texts)
        self.assertTrue(re.fullmatch(r"Decoded\n.*downloads\\" + re.escape(FILE_NAME), texts[0], re.S), texts)
        self.assertEqual(trip.downloaded(FILE_NAME), trip.file)
        self.assertEqual(os.listdir(trip.folder.file("downloads")), [FILE_NAME])


if __name__ == "__main__":
    unittest.main()
