"""Servers on 127.0.0.1 for the gateway's tests, on free ports.

  local_servers.py http          pages, files, redirects and a slow answer
  local_servers.py smtp FOLDER   every mail received saved as FOLDER/<n>.eml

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


def serve_smtp(folder):
    from aiosmtpd.controller import Controller

    class Saver:
        count = 0

        async def handle_DATA(self, server, session, envelope):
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
    port = serve_http() if sys.argv[1] == "http" else serve_smtp(sys.argv[2])
    print(port, flush=True)
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    time.sleep(LIFETIME)
    os._exit(0)


if __name__ == "__main__":
    main()
