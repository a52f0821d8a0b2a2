#!/usr/bin/python3
"""The round trip through the program's own gateway (round_trip.py): the
real Quillo.exe requests a page and a 2 MiB file from a local web server by
typed URLs; quillo-gateway answers from its Maildir; the page comes back as
its text with the original attached, and the file's uuencoded parts, copied
one by one into the UUDecoder wizard, give back the served bytes.

QUILLO_GATEWAY names the gateway program of the native build; the test
fails when it is not there."""
import email.message
import mailbox
import os
import random
import re
import sys
import tempfile
import unittest

from quillo import wait_for
from round_trip import FILE_NAME, FILE_SIZE, PAGE, PAGE_NAME, RoundTrip, page_of, split_replies
from window import DecoderWizard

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

    def test_the_replies_are_fetched_from_the_mailbox_without_a_copy(self):
        """No clipboard and no wizard: the program requests, the gateway
        answers into the user's mailbox, Fetch Replies reads it over IMAP
        with TLS and a login, and the page and the file are in downloads."""
        trip = self.trip
        trip.open_mailbox()
        trip.start_program("/s", "/i")
        trip.request(trip.web.url(PAGE_NAME))
        trip.request(trip.web.url(FILE_NAME))
        code, log = trip.run_gateway()
        self.assertEqual(code, 0, log)
        page_text = PAGE_NAME + ".txt"
        trip.fetch([FILE_NAME, page_text])
        self.assertEqual(trip.downloaded(FILE_NAME), trip.file)
        self.assertIn(b"The supply ship arrives on Tuesday.", trip.downloaded(page_text))
        self.assertEqual(trip.downloaded(PAGE_NAME), PAGE, "the original beside the page's text")
        self.assertEqual(os.listdir(trip.folder.file("parts")), ["handled.txt"], "the parts used are gone")

    def test_the_replies_saved_as_mail_files_decode_in_one_step(self):
        """The file's replies saved from a mail program in any order, as .eml
        files or in one mailbox among other mails, picked with "Files...":
        with one part missing nothing is written and the part is named."""
        trip = self.trip
        trip.start_program("/s", "/i")
        trip.request(trip.web.url(FILE_NAME))
        code, log = trip.run_gateway()
        self.assertEqual(code, 0, log)
        _, parts = split_replies(trip.replies())
        raws = [raw for _, _, raw in parts]
        total = len(raws)
        shuffled = random.Random(48).sample(range(total), total)
        wizard = DecoderWizard()

        def pick(name, mails, mbox=False):
            folder = os.path.join(trip.work, name)
            os.makedirs(folder)
            if mbox:
                box = mailbox.mbox(os.path.join(folder, "replies.mbox"))
                for raw in mails:
                    box.add(raw)
                box.close()
            for i, raw in enumerate([] if mbox else mails):
                with open(os.path.join(folder, f"reply {i:02d}.eml"), "wb") as f:
                    f.write(raw)
            trip.say(f"the wizard takes {len(mails)} mails from {folder}")
            self.assertTrue(wizard.open() or wizard.state().get("wizard") == "1", wizard.state())
            wizard.pick(folder)
            text = wizard.answer(timeout=120)
            self.assertIsNotNone(text, wizard.state())
            trip.say("  the wizard says: " + text.replace("\n", " "))
            wizard.cancel()
            wait_for(lambda: wizard.state().get("wizard"), 30, done=lambda w: w == "0")
            return text

        missing = shuffled[0]
        text = pick("one-missing", [raws[i] for i in shuffled[1:]])
        self.assertIn(f"{FILE_NAME}: part {missing + 1} of {total} is missing", text)
        self.assertIsNone(trip.downloaded(FILE_NAME))

        others = []
        for n in range(100):
            mail = email.message.EmailMessage()
            mail["Subject"] = f"Meeting notes {n}/{n + 3}" if n % 2 else f"Re: lunch [{n} of many]"
            mail.set_content(f"From the office: item {n}\nbegin with the agenda\n")
            others.append(mail.as_bytes())
        mixed = [raws[i] for i in shuffled] + others
        random.Random(7).shuffle(mixed)
        text = pick("mailbox", mixed, mbox=True)
        self.assertIn(f"{FILE_NAME} ({FILE_SIZE} bytes)", text)
        self.assertEqual(trip.downloaded(FILE_NAME), trip.file)

        os.remove(trip.folder.file(os.path.join("downloads", FILE_NAME)))
        text = pick("all", [raws[i] for i in shuffled])
        self.assertIn(f"{FILE_NAME} ({FILE_SIZE} bytes)", text)
        self.assertEqual(trip.downloaded(FILE_NAME), trip.file)
        self.assertEqual(os.listdir(trip.folder.file("downloads")), [FILE_NAME])


if __name__ == "__main__":
    unittest.main()
