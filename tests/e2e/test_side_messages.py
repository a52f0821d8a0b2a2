"""Side messages of the real program, read back from a real SMTP server with
Python's email package: the one-time test message after the first request
of a fresh program folder (with the newsletter request as a blind copy when
the user wanted it), and the tell-a-friend mail of the Friend page."""
import email.utils
import unittest

from quillo import (JUST_DO_IT, SENDER, ProgramFolder, mail_server, request, request_of, resident,
                    settings_path, wait_for)
from window import MainWindow

PAGES = "webpage@pages.example.org"
URL = "http://www.example.org/first.html"
TAG = "Quillo sample distribution-0y"  # DistInfo.Dat's tag, a hyphen, 0 and y
NEWSLETTER = "newsletter-request@lists.example.org"


def read_settings():
    with open(settings_path(), "rb") as f:
        return f.read()


def text_of(mail):
    return mail.get_payload(decode=True).decode("latin-1").replace("\r\n", "\n")


class SideMessages(unittest.TestCase):
    def setUp(self):
        self.server = mail_server(self)
        self.seen = set()
        self.window = MainWindow()
        self.new_folder()

    def new_folder(self):
        self.folder = ProgramFolder()
        self.addCleanup(self.folder.cleanup)

    def run_program(self, general=None):
        return resident(self, self.folder, dict(general or {}, Confirm=JUST_DO_IT),
                        {"SMTP": f"127.0.0.1:{self.server.port}", "HTTPPages": PAGES})

    def test_the_first_request_is_followed_by_the_test_message_once(self):
        # Declined newsletter: the user alone; wanted: the list robot too,
        # though no header names it.
        for newsletter, recipients in ((1, SENDER), (2, f"{SENDER}, {NEWSLETTER}")):
            self.new_folder()
            self.folder.write("Test Message.Txt", b"Your copy: \xfe\r\nAgain: \xfe\r\n")
            with self.subTest(newsletter=newsletter), self.server, self.run_program({"NewsLetterRequest": newsletter}):
                self.window.type_url(URL)
                self.assertEqual(request_of(self.server.next_mail(self.seen)),
                                 request(PAGES, "Page request", f"GET {URL}"))
                mail = self.server.next_mail(self.seen)
                self.assertIsNotNone(mail, "no test message")
                self.assertEqual((mail["Subject"], email.utils.parseaddr(mail["To"])[1], mail["X-MailFrom"]),
                                 ("Test Message from your copy of Quillo", SENDER, SENDER))
                self.assertEqual(mail["X-RcptTo"], recipients)
                headers = "".join(f"{k}: {v}\n" for k, v in mail.items() if not k.startswith("X-"))
                self.assertNotIn(NEWSLETTER, headers)
                self.assertEqual(text_of(mail).rstrip("\n"), f"Your copy: {TAG}\nAgain: {TAG}")
                self.assertEqual(wait_for(lambda: self.folder.read("Test Message.Flg"), 30), b" ")
                self.assertIn(b"NewsLetterRequest=3\r\n", wait_for(read_settings, 30,
                                                                     done=lambda s: b"NewsLetterRequest=3" in s))
                # Not again: the next mail is the next request.
                self.window.type_url(URL + "?again")
                self.assertEqual(request_of(self.server.next_mail(self.seen)).body, f"GET {URL}?again")
                self.assertIsNone(self.server.next_mail(self.seen, timeout=3))

    def test_the_friend_page_mails_a_friend(self):
        self.folder.write("Test Message.Flg", b" ")
        with self.run_program():
            self.assertFalse(self.window.enabled("btnFSend"), "empty fields: Send is disabled")
            self.window.run("settext", "txtFName", "Ann", "settext", "txtFemail", "ann@example.net",
                            "settext", "txtMyName", "Bob")
            # The server is down: the failure is reported, nothing claims success.
            self.assertTrue(self.window.click("btnFSend"))
            self.assertIn("Problem sending message. Try again later", self.window.answer())
            with self.server:
                self.assertTrue(self.window.click("btnFSend"))
                self.assertIn("Message sent.", self.window.answer())
                mail = self.server.next_mail(self.seen)
        self.assertIsNotNone(mail)
        self.assertEqual((mail["Subject"], email.utils.parseaddr(mail["To"])[1], mail["X-RcptTo"], mail["X-MailFrom"]),
                         ('Using this "Quillo" software', "ann@example.net", "ann@example.net", SENDER))
        body = text_of(mail)
        with open(self.folder.file("Friend.Txt"), "rb") as f:
            friend = f.read().decode("latin-1").replace("\r\n", "\n")
        self.assertTrue(body.startswith("From: Bob   To: Ann\n"), body[:60])
        self.assertIn(friend.strip("\n"), body)
        self.assertEqual(body.rstrip("\n").rsplit("\n", 1)[-1], "Bob")
        self.assertEqual(self.folder.entries("History.Dat") or [], [], "a side message is no request")


if __name__ == "__main__":
    unittest.main()
