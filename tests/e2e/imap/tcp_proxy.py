"""A TCP proxy on 127.0.0.1 in front of a server's port, for tests that
need the line between the program and a real server in their hands: it
passes the server's bytes at `rate` bytes a second (0: at once), so that a
session lasts long enough to be cut anywhere, and `cut` ends every
connection open through it at once, as a dropped line does."""
import socket
import threading
import time


class ThrottledProxy:
    def __init__(self, target_port, rate=0):
        self.target_port, self.rate = target_port, rate
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.connections = 0  # taken so far
        self._open = []  # the sockets of the connections not yet ended
        self._lock = threading.Lock()
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            try:
                server = socket.create_connection(("127.0.0.1", self.target_port))
            except OSError:
                client.close()
                continue
            with self._lock:
                self.connections += 1
                self._open += [client, server]
            threading.Thread(target=self.pump, args=(client, server, 0), daemon=True).start()
            threading.Thread(target=self.pump, args=(server, client, self.rate), daemon=True).start()

    def pump(self, source, sink, rate):
        try:
            while data := source.recv(16384):
                sink.sendall(data)
                if rate:
                    time.sleep(len(data) / rate)
        except OSError:
            pass
        self._end(source, sink)

    def _end(self, *sockets):
        with self._lock:
            for s in sockets:
                if s in self._open:
                    self._open.remove(s)
                    # shutdown wakes the other pump blocked in recv on it.
                    try:
                        s.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
                    s.close()

    def cut(self):
        """Ends every open connection in both directions; the number cut."""
        with self._lock:
            cut = list(self._open)
        self._end(*cut)
        return len(cut) // 2

    def close(self):
        self.listener.close()
        self.cut()
