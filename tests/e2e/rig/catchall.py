"""Makes stray requests visible. A site certificate the test CA signs for
every loopback name a stray navigation could reach, so such a navigation
gets as far as the site's request log instead of failing unseen at the TLS
handshake; and a plain-HTTP recorder on port 80 for http: addresses."""
import contextlib
import os
import subprocess
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler
from pathlib import Path

from .site import _DualStackServer, certs_dir


def certificate(names, ips, subject="fernlake.localhost", signed=True):
    """A directory holding server.pem and server.key for the names and IP
    addresses given, signed by the test CA (or self-signed)."""
    out = Path(tempfile.mkdtemp(prefix="fernlake-certs-"))
    san = ",".join([f"DNS:{n}" for n in names] + [f"IP:{i}" for i in ips])
    (out / "server.ext").write_text(
        "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
        f"extendedKeyUsage=serverAuth\nsubjectAltName={san}\n")

    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=out, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", f"/CN={subject}")
    ca = certs_dir()
    if signed:
        openssl("x509", "-req", "-in", "server.csr", "-CA", str(ca / "ca.pem"), "-CAkey",
                str(ca / "ca.key"), "-CAcreateserial", "-out", "server.pem", "-days", "2",
                "-extfile", "server.ext")
    else:
        openssl("x509", "-req", "-in", "server.csr", "-signkey", "server.key", "-out",
                "server.pem", "-days", "2", "-extfile", "server.ext")
    return out


@contextlib.contextmanager
def serving(cert_dir):
    """While in the block, a new Site serves the certificate in cert_dir."""
    old = os.environ["FERNLAKE_TEST_CERTS"]
    os.environ["FERNLAKE_TEST_CERTS"] = str(cert_dir)
    try:
        yield
    finally:
        os.environ["FERNLAKE_TEST_CERTS"] = old


class PlainHttp:
    """Records every request made to port 80 and answers 404."""

    def __init__(self, port=80):
        self.requests = []
        recorder = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                recorder.requests.append({"time": time.monotonic(), "path": self.path,
                                          "host": self.headers.get("Host")})
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()

            do_POST = do_HEAD = do_GET

        self.server = _DualStackServer(("::", port), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
