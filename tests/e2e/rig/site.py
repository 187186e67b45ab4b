"""The local HTTPS test site, on port 443 of loopback inside the sandbox."""
import os
import socket
import ssl
import struct
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

SITE_HOST = "fernlake.localhost"
FOREIGN_HOST = "elsewhere.localhost"
PORT = 443


def certs_dir():
    d = os.environ.get("FERNLAKE_TEST_CERTS")
    if not d:
        raise RuntimeError("run the end-to-end tests through tests/e2e/sandbox.sh")
    return Path(d)


class _DualStackServer(ThreadingHTTPServer):
    address_family = socket.AF_INET6
    daemon_threads = True
    allow_reuse_address = True

    def server_bind(self):
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        super().server_bind()


class Site:
    """Serves pages from a table: routes[(host, path)] or routes[path] ->
    (status, headers, body). Every request is recorded with its time."""

    def __init__(self, routes=None):
        self.routes = dict(routes or {})
        self.requests = []
        self.lock = threading.Lock()
        site = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _serve(self):
                host = self.headers.get("Host") or ""
                # An IPv6 literal keeps its brackets; a port goes.
                host = host.rpartition("]")[0] + "]" if host.startswith("[") else \
                    host.split(":")[0]
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                with site.lock:
                    site.requests.append({"time": time.monotonic(), "method": self.command,
                                          "host": host, "path": self.path, "body": body,
                                          "headers": dict(self.headers)})
                route = site.routes.get((host, self.path.split("?")[0])) or \
                    site.routes.get(self.path.split("?")[0])
                if route is None:
                    status, headers, content = 404, {"Content-Type": "text/plain"}, b"not found"
                else:
                    status, headers, content = route
                if callable(content):
                    # The route writes the whole response itself.
                    content(self)
                    return
                if isinstance(content, str):
                    content = content.encode()
                self.send_response(status)
                headers = {"Cache-Control": "no-store", **headers}
                for k, v in headers.items():
                    self.send_header(k, v)
                if "Content-Length" not in headers:
                    self.send_header("Content-Length", str(len(content)))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(content)

            do_GET = do_POST = do_HEAD = _serve

        certs = certs_dir()
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certs / "server.pem", certs / "server.key")
        self.server = _DualStackServer(("::", PORT), Handler)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @staticmethod
    def reset_midway(headers, first_part):
        """A route body that sends the headers and part of the content, then
        resets the connection."""
        def write(handler):
            handler.send_response(200)
            for k, v in headers.items():
                handler.send_header(k, v)
            handler.end_headers()
            handler.wfile.write(first_part)
            handler.wfile.flush()
            time.sleep(0.3)
            handler.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                          struct.pack("ii", 1, 0))
            handler.close_connection = True
            handler.connection.close()
        return write

    def page(self, path, html, host=None, status=200, headers=None):
        key = (host, path) if host else path
        self.routes[key] = (status, {"Content-Type": "text/html; charset=utf-8", **(headers or {})},
                            html)

    def requested(self, path, host=SITE_HOST):
        with self.lock:
            return [r for r in self.requests if r["path"].split("?")[0] == path
                    and r["host"] == host]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class SilentSite:
    """Accepts connections on port 443 and never answers them."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        self.sock.bind(("::", PORT))
        self.sock.listen(16)
        self.accepted = []
        self.running = True
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        self.sock.settimeout(0.2)
        while self.running:
            try:
                conn, _ = self.sock.accept()
                self.accepted.append((time.monotonic(), conn))
            except socket.timeout:
                continue
            except OSError:
                return

    def close(self):
        self.running = False
        self.thread.join()
        for _, conn in self.accepted:
            conn.close()
        self.sock.close()
