"""Servers on 127.0.0.1 for the tests of an operator's install: a page
to fetch and the mail server the replies go through. Both stop when their
block ends."""
import email
import email.policy
import http.server
import socket
import threading

from aiosmtpd.controller import Controller


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class LocalWeb:
    """A page on 127.0.0.1, served by http.server until the block ends."""
    TEXT = "The operator's test page"

    def __enter__(self):
        page = f"<html><body><p>{self.TEXT}</p></body></html>".encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


class Relay:
    """aiosmtpd on 127.0.0.1: the mail server the replies go through; each
    mail kept with its envelope."""

    def __enter__(self):
        self.mails = []
        relay = self

        class Handler:
            async def handle_DATA(self, server, session, envelope):
                relay.mails.append(((envelope.mail_from, list(envelope.rcpt_tos)),
                                    email.message_from_bytes(envelope.content, policy=email.policy.default)))
                return "250 OK"

        self.port = free_port()
        self.controller = Controller(Handler(), hostname="127.0.0.1", port=self.port)
        self.controller.start()
        return self

    def __exit__(self, *exc):
        self.controller.stop()
