"""Servers on 127.0.0.1 for the gateway's tests, on free ports.

  local_servers.py http          pages, files, redirects and a slow answer
  local_servers.py smtp FOLDER [RULE...]
                                 every mail received saved as FOLDER/<n>.eml;
                                 a relay with rules refuses as they say:
                                   data:N:CODE  the Nth DATA of the run gets
                                                CODE (its text is saved as
                                                FOLDER/refused-N.eml)
                                   rcpt:CODE    every RCPT TO gets CODE

Prints the port on the first line, then serves until its standard input
closes or 60 seconds pass, whichever comes first."""
import http.server
import os
import socket
import sys
import threading
import time
import urllib.parse

LIFETIME = 60


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        if url.path == "/page.html":
            self.answer(b"<html><body><p>Hello from the test server</p></body></html>", "text/html")
        elif url.path.startswith("/file"):
            size = int(query.get("size", "1000"))
            data = bytes((i * 7 + 3) % 256 for i in range(size))
            self.answer(data, "application/octet-stream", "nolength" not in query)
        elif url.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", query["to"])
            self.end_headers()
        elif url.path == "/slow":
            time.sleep(5)
            self.answer(b"late", "text/plain")
        else:
            self.send_error(404)

    def answer(self, data, content_type, length=True):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        if length:
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def serve_http():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def serve_smtp(folder, rules):
    from aiosmtpd.controller import Controller

    refuse_data = {}
    refuse_rcpt = None
    for rule in rules:
        what, *args = rule.split(":")
        if what == "data":
            refuse_data[int(args[0])] = args[1]
        elif what == "rcpt":
            refuse_rcpt = args[0]

    class Saver:
        count = 0
        data_count = 0

        async def handle_RCPT(self, server, session, envelope, address, options):
            if refuse_rcpt:
                return f"{refuse_rcpt} refused by the test relay"
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            Saver.data_count += 1
            code = refuse_data.get(Saver.data_count)
            if code:
                with open(os.path.join(folder, f"refused-{Saver.data_count}.eml"), "wb") as f:
                    f.write(envelope.content)
                return f"{code} refused by the test relay"
            Saver.count += 1
            with open(os.path.join(folder, f"{Saver.count}.eml"), "wb") as f:
                f.write(envelope.content)
            with open(os.path.join(folder, f"{Saver.count}.rcpt"), "w") as f:
                f.write(envelope.mail_from + "\n" + "\n".join(envelope.rcpt_tos) + "\n")
            return "250 OK"

    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    controller = Controller(Saver(), hostname="127.0.0.1", port=port, decode_data=False)
    controller.start()
    return port


def main():
    port = serve_http() if sys.argv[1] == "http" else serve_smtp(sys.argv[2], sys.argv[3:])
    print(port, flush=True)
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    time.sleep(LIFETIME)
    os._exit(0)


if __name__ == "__main__":
    main()
