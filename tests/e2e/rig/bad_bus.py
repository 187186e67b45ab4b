"""Session buses that are broken: a unix socket that accepts connections
and then stays silent, closes them at once, or answers with garbage."""
import os
import socket
import tempfile
import threading
import time
from pathlib import Path

MODES = ("silent", "closing", "garbage")


class BadBus:
    def __init__(self, mode):
        assert mode in MODES
        self.mode = mode
        self.dir = Path(tempfile.mkdtemp(prefix="fernlake-badbus-"))
        path = self.dir / "bus"
        self.address = f"unix:path={path}"
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(str(path))
        self.sock.listen(16)
        self.lock = threading.Lock()
        self.accepted = []    # when each connection was accepted
        self.received = b""   # what the clients sent, all together
        self._held = []
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                self.accepted.append(time.monotonic())
            if self.mode == "closing":
                conn.close()
                continue
            self._held.append(conn)
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        try:
            while True:
                data = conn.recv(4096)
                if not data:
                    return
                with self.lock:
                    self.received += data
                if self.mode == "garbage":
                    conn.sendall(b"\x00\xffGARBAGE not a bus\r\n" + os.urandom(64))
        except OSError:
            return

    def close(self):
        self.sock.close()
        for conn in self._held:
            conn.close()
        for entry in self.dir.iterdir():
            entry.unlink()
        self.dir.rmdir()
