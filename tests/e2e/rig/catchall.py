"""Makes stray requests visible. A site certificate the test CA signs for
every loopback name a stray navigation could reach, so such a navigation
gets as far as the site's request log instead of failing unseen at the TLS
handshake; and a plain-HTTP recorder on port 80 for http: addresses."""
import contextlib
import ipaddress
import os
import re
import subprocess
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler
from pathlib import Path
from urllib.parse import urlsplit

from .site import FOREIGN_HOST, SITE_HOST, Site, _DualStackServer, certs_dir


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
        self.lock = threading.Lock()
        recorder = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                with recorder.lock:
                    recorder.requests.append({"time": time.monotonic(), "path": self.path,
                                              "host": (self.headers.get("Host") or "")})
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

    def log(self):
        with self.lock:
            return list(self.requests)


def loopback_hosts(addresses):
    """The host names and IP literals of the https and http addresses given
    that lead to loopback inside the sandbox (every *.localhost name and
    the loopback addresses), as (names, ips) for a certificate."""
    names, ips = set(), set()
    for address in addresses:
        try:
            parts = urlsplit(address)
            host = parts.hostname
        except ValueError:
            continue
        if parts.scheme.lower() not in ("http", "https") or not host:
            continue
        try:
            ip = ipaddress.ip_address(host)
        except ValueError:
            # A name with a trailing dot is checked against the certificate
            # as written: both forms are named.
            bare = host.rstrip(".")
            labels = bare.split(".")
            if (bare == "localhost" or bare.endswith(".localhost")) and len(host) <= 253 and \
                    len(host) - len(bare) <= 1 and \
                    all(re.fullmatch(r"[a-z0-9-]{1,63}", label) for label in labels):
                names.update({host, bare})
            continue
        if getattr(ip, "scope_id", None):
            continue
        if ip.is_loopback or getattr(ip, "ipv4_mapped", None):
            ips.add(ip.compressed)
    return sorted(names), sorted(ips)


class CatchAllSite(Site):
    """The site on port 443 under a certificate that also names every host
    given (and any name under the site's and the foreign host's), with a
    recorder on port 80 beside it: a request a refused navigation makes
    anyway, to a look-alike name, a subdomain, an IP literal, a name with a
    trailing dot or over plain http, reaches a log instead of failing unseen
    at the connection or the handshake."""

    def __init__(self, names=(), ips=(), routes=None):
        names = [SITE_HOST, FOREIGN_HOST, f"*.{SITE_HOST}", f"*.{FOREIGN_HOST}",
                 *[n for n in names if n not in (SITE_HOST, FOREIGN_HOST)]]
        ips = sorted({"127.0.0.1", "::1", *ips})
        self.names, self.ips = names, ips
        with serving(certificate(names, ips)):
            super().__init__(routes)
        try:
            self.plain = PlainHttp()
        except Exception:
            super().close()
            raise

    def covers(self, host):
        """Whether a request to this host (a name, or an IP literal as a URL
        writes it) would reach the log on 443."""
        host = host.lower()
        try:
            return ipaddress.ip_address(host.strip("[]")).compressed in self.ips
        except ValueError:
            pass
        for name in self.names:
            if name == host or (name.startswith("*.") and host.endswith(name[1:])
                                and "." not in host[:-len(name) + 1]):
                return True
        return False

    def close(self):
        super().close()
        self.plain.close()


class TlsListener:
    """Takes TLS connections on a port of loopback with the certificate in
    cert_dir (see certificate()) and answers nothing more: a client that
    does not trust the certificate fails at the handshake."""

    def __init__(self, port, cert_dir):
        import socket
        import ssl
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(Path(cert_dir) / "server.pem", Path(cert_dir) / "server.key")
        # One address only. The site's name has two (::1 and 127.0.0.1), and
        # when both take the connection the client's race between them can
        # end the load as cancelled rather than with the handshake's error;
        # the other address refuses at once.
        self.sock = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        self.sock.bind(("::1", port))
        self.sock.listen(16)
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            # Each connection on its own: one the client opens and leaves
            # idle (a second address tried at once, a connection made ahead)
            # must not hold back the handshake of the next.
            threading.Thread(target=self._handshake, args=(conn,), daemon=True).start()

    def _handshake(self, conn):
        conn.settimeout(10)
        try:
            with self.context.wrap_socket(conn, server_side=True):
                pass
        except OSError:
            pass
        finally:
            conn.close()

    def close(self):
        import socket
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.thread.join(timeout=5)
