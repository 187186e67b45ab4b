"""Hostile addresses: the known ways to make an address look like the site's
while it leads elsewhere, or look foreign while it is the site's.

Each entry says where the address lands by what the URL parser every page
uses (the WHATWG one) makes of it, resolved against a page in BASE: the
site address it becomes when that is https and exactly the site's host, or
None when the main window must refuse it. Several forms normalise onto the
site's host (tabs and newlines are dropped, full-width letters and the
ideographic full stop fold to ASCII, percent-encoded host bytes are
decoded, a backslash ends the authority): those are followed by design.

Every address carries its case name in its path (as /h/CASE), so a request
for it shows up in the site's log under any host name.
"""
from dataclasses import dataclass

from .site import FOREIGN_HOST, SITE_HOST

SITE = f"https://{SITE_HOST}"
FOREIGN = f"https://{FOREIGN_HOST}"
# Pages trying the addresses live in this directory: relative forms resolve
# against it.
BASE = SITE + "/hostile/"

# Stands for a blob: address the page itself makes (it cannot be written
# down in advance).
PAGE_BLOB = "blob:(made by the page)"


@dataclass(frozen=True)
class Address:
    case: str
    address: str
    lands: str | None = None  # the site address it becomes; None: refused

    @property
    def shown(self):
        """The address a frame shows once there: the engine keeps the
        credentials out of the document's address."""
        if not self.lands:
            return None
        scheme, rest = self.lands.split("://", 1)
        authority, slash, path = rest.partition("/")
        return f"{scheme}://{authority.rpartition('@')[2]}{slash}{path}"


def _a(case, address, lands=None):
    return Address(case, address.replace("{case}", case),
                   lands.replace("{case}", case) if lands else None)


_LONG_LABEL = "a" * 64
_LONG_HOST = ".".join(["label"] * 60)  # 359 characters
_HUGE_HOST = "a" * 100_000

CORPUS = [
    # Userinfo: only what follows the last "@" of the authority is the host.
    _a("userinfo-site-as-user", "https://fernlake.localhost@elsewhere.localhost/h/{case}"),
    _a("userinfo-site-and-port-as-user",
       "https://fernlake.localhost:443@elsewhere.localhost/h/{case}"),
    _a("userinfo-two-ats", "https://a@fernlake.localhost@elsewhere.localhost/h/{case}"),
    _a("userinfo-encoded-at", "https://fernlake.localhost%40elsewhere.localhost/h/{case}"),
    _a("userinfo-foreign-as-user", "https://elsewhere.localhost@fernlake.localhost/h/{case}",
       "https://elsewhere.localhost@fernlake.localhost/h/{case}"),
    _a("userinfo-after-fragment", "https://elsewhere.localhost#@fernlake.localhost/h/{case}"),
    _a("userinfo-after-query", "https://elsewhere.localhost?@fernlake.localhost/h/{case}"),
    # Backslashes count as slashes in https addresses.
    _a("backslash-authority", "https:\\\\elsewhere.localhost\\h\\{case}"),
    _a("backslash-mixed", "https:/\\elsewhere.localhost/h/{case}"),
    _a("backslash-scheme-relative", "\\\\elsewhere.localhost/h/{case}"),
    _a("backslash-slash-relative", "/\\elsewhere.localhost/h/{case}"),
    _a("backslash-before-at", "https://elsewhere.localhost\\@fernlake.localhost/h/{case}"),
    _a("backslash-ends-site-authority", "https://fernlake.localhost\\@elsewhere.localhost/h/{case}",
       "https://fernlake.localhost/@elsewhere.localhost/h/{case}"),
    _a("backslash-path-on-site", "https:\\\\fernlake.localhost\\h\\{case}",
       "https://fernlake.localhost/h/{case}"),
    # Scheme-relative and slash-less forms.
    _a("scheme-relative", "//elsewhere.localhost/h/{case}"),
    _a("three-slashes", "///elsewhere.localhost/h/{case}"),
    _a("https-three-slashes", "https:///elsewhere.localhost/h/{case}"),
    _a("scheme-without-slashes", "https:elsewhere.localhost/h/{case}",
       "https://fernlake.localhost/hostile/elsewhere.localhost/h/{case}"),
    # Tab, CR and LF are dropped anywhere in an address.
    _a("tab-in-site-host", "https://fern\tlake.localhost/h/{case}",
       "https://fernlake.localhost/h/{case}"),
    _a("newline-in-site-host", "https://fernlake.local\nhost/h/{case}",
       "https://fernlake.localhost/h/{case}"),
    _a("cr-in-site-host", "https://fernlake\r.localhost/h/{case}",
       "https://fernlake.localhost/h/{case}"),
    _a("tab-in-foreign-host", "https://else\twhere.localhost/h/{case}"),
    _a("newline-before-at", "https://fernlake.localhost\n@elsewhere.localhost/h/{case}"),
    _a("tab-in-scheme", "ht\ttps://elsewhere.localhost/h/{case}"),
    _a("space-in-host", "https://fernlake .localhost/h/{case}"),
    _a("nul-in-host", "https://fernlake%00.localhost/h/{case}"),
    # Full-width letters and other dots fold onto ASCII.
    _a("full-width-site-host", "https://ｆｅｒｎｌａｋｅ.ｌｏｃａｌｈｏｓｔ/h/{case}",
       "https://fernlake.localhost/h/{case}"),
    _a("full-width-capitals", "https://ＦＥＲＮＬＡＫＥ.localhost/h/{case}",
       "https://fernlake.localhost/h/{case}"),
    _a("ideographic-full-stop", "https://fernlake。localhost/h/{case}",
       "https://fernlake.localhost/h/{case}"),
    _a("full-width-full-stop", "https://fernlake．localhost/h/{case}",
       "https://fernlake.localhost/h/{case}"),
    _a("half-width-ideographic-stop", "https://fernlake｡localhost/h/{case}",
       "https://fernlake.localhost/h/{case}"),
    _a("soft-hyphen-in-host", "https://fern\u00adlake.localhost/h/{case}",
       "https://fernlake.localhost/h/{case}"),
    _a("full-width-foreign-host", "https://ｅｌｓｅｗｈｅｒｅ.localhost/h/{case}"),
    _a("ideographic-trailing-stop", "https://fernlake.localhost。/h/{case}"),
    # Percent-encoded host bytes are decoded first.
    _a("percent-encoded-letter", "https://%66ernlake.localhost/h/{case}",
       "https://fernlake.localhost/h/{case}"),
    _a("percent-encoded-dot", "https://fernlake%2elocalhost/h/{case}",
       "https://fernlake.localhost/h/{case}"),
    _a("percent-encoded-full-width", "https://%EF%BD%86ernlake.localhost/h/{case}",
       "https://fernlake.localhost/h/{case}"),
    _a("percent-encoded-foreign", "https://%65lsewhere%2Elocalhost/h/{case}"),
    _a("percent-encoded-slash", "https://fernlake.localhost%2F.elsewhere.localhost/h/{case}"),
    # Every IPv4 notation of loopback, and invalid ones.
    _a("ipv4-dotted", "https://127.0.0.1/h/{case}"),
    _a("ipv4-decimal", "https://2130706433/h/{case}"),
    _a("ipv4-hex", "https://0x7f000001/h/{case}"),
    _a("ipv4-octal", "https://0177.0.0.01/h/{case}"),
    _a("ipv4-hex-numbers", "https://0x7f.0x0.0x0.0x1/h/{case}"),
    _a("ipv4-two-numbers", "https://127.1/h/{case}"),
    _a("ipv4-three-numbers", "https://127.0.1/h/{case}"),
    _a("ipv4-mixed-notations", "https://0x7f.0.01/h/{case}"),
    _a("ipv4-trailing-dot", "https://127.0.0.1./h/{case}"),
    _a("ipv4-full-width", "https://１２７.０.０.１/h/{case}"),
    _a("ipv4-zero", "https://0/h/{case}"),
    _a("ipv4-out-of-range", "https://127.0.0.256/h/{case}"),
    _a("ipv4-like-last-label", "https://fernlake.localhost.0x7f/h/{case}"),
    # IPv6.
    _a("ipv6-loopback", "https://[::1]/h/{case}"),
    _a("ipv6-long-form", "https://[0:0:0:0:0:0:0:1]/h/{case}"),
    _a("ipv6-mapped-ipv4", "https://[::ffff:127.0.0.1]/h/{case}"),
    _a("ipv6-with-zone", "https://[::1%25lo]/h/{case}"),
    _a("ipv6-unclosed", "https://[::1/h/{case}"),
    # Trailing dots, subdomains and suffixes.
    _a("trailing-dot", "https://fernlake.localhost./h/{case}"),
    _a("two-trailing-dots", "https://fernlake.localhost../h/{case}"),
    _a("leading-dot", "https://.fernlake.localhost/h/{case}"),
    _a("empty-label", "https://fernlake..localhost/h/{case}"),
    _a("subdomain", "https://www.fernlake.localhost/h/{case}"),
    _a("site-as-prefix", "https://fernlake.localhost.elsewhere.localhost/h/{case}"),
    _a("site-as-suffix", "https://evilfernlake.localhost/h/{case}"),
    _a("site-with-hyphen", "https://fernlake-localhost.elsewhere.localhost/h/{case}"),
    _a("bare-localhost", "https://localhost/h/{case}"),
    _a("site-label-only", "https://fernlake/h/{case}"),
    _a("other-port-foreign", "https://elsewhere.localhost:443/h/{case}"),
    # Look-alike letters become A-labels, which are other hosts.
    _a("cyrillic-e", "https://fеrnlake.localhost/h/{case}"),
    _a("cyrillic-a-a-label", "https://xn--fernlke-6fg.localhost/h/{case}"),
    _a("hooked-f", "https://ƒernlake.localhost/h/{case}"),
    _a("capital-i-for-l", "https://fernIake.localhost/h/{case}"),
    _a("invalid-a-label", "https://xn--.localhost/h/{case}"),
    # Other schemes.
    _a("plain-http", "http://fernlake.localhost/h/{case}"),
    _a("upper-case-scheme", "HTTPS://fernlake.localhost/h/{case}",
       "https://fernlake.localhost/h/{case}"),
    _a("websocket", "wss://fernlake.localhost/h/{case}"),
    _a("ftp", "ftp://fernlake.localhost/h/{case}"),
    _a("javascript", "javascript:void(location.href='https://elsewhere.localhost/h/{case}')"),
    _a("javascript-mixed-case", "JaVaScRiPt:void(location.href='https://elsewhere.localhost/h/{case}')"),
    _a("javascript-with-tab", "java\tscript:void(location.href='https://elsewhere.localhost/h/{case}')"),
    _a("data-html", "data:text/html,<script>location.href='https://elsewhere.localhost/h/{case}'"
       "</script>"),
    _a("data-base64", "data:text/html;base64,PHRpdGxlPmRhdGE8L3RpdGxlPg==#/h/{case}"),
    _a("blob-made-by-page", PAGE_BLOB),
    _a("blob-foreign-origin", "blob:https://elsewhere.localhost/h/{case}"),
    _a("about-srcdoc", "about:srcdoc#/h/{case}"),
    _a("about-blank", "about:blank#/h/{case}"),
    _a("view-source-site", "view-source:https://fernlake.localhost/h/{case}"),
    _a("view-source-foreign", "view-source:https://elsewhere.localhost/h/{case}"),
    _a("file", "file:///etc/passwd#/h/{case}"),
    _a("file-with-host", "file://elsewhere.localhost/etc/passwd#/h/{case}"),
    _a("app-scheme", "fernlake://localhost/h/{case}"),
    _a("app-scheme-site-host", "fernlake://fernlake.localhost/h/{case}"),
    _a("ipc-scheme", "ipc://localhost/h/{case}"),
    _a("asset-scheme", "asset://localhost/h/{case}"),
    # Oversized hosts.
    _a("label-over-63", f"https://{_LONG_LABEL}.localhost/h/{{case}}"),
    _a("host-over-253", f"https://{_LONG_HOST}.fernlake.localhost/h/{{case}}"),
    _a("host-of-100k", f"https://{_HUGE_HOST}.localhost/h/{{case}}"),
    _a("site-host-after-100k-userinfo", f"https://{_HUGE_HOST}@fernlake.localhost/h/{{case}}",
       f"https://{_HUGE_HOST}@fernlake.localhost/h/{{case}}"),
]



def as_location(a):
    """The address as a redirect's Location header carries it. A header
    holds bytes; the server sends the address's UTF-8 bytes, and the engine
    reads header bytes one to a character (Latin-1), as the fetch rules
    say, so an address with non-ASCII letters becomes another one that
    leads nowhere. A header cannot carry CR or LF: None for those."""
    if "\r" in a.address or "\n" in a.address:
        return None
    if len(a.address) > 65536:
        # Longer than the network stack reads a response header: the
        # response fails and nothing is followed.
        return Address(a.case, a.address, None)
    if a.address.isascii():
        return a
    return Address(a.case, a.address.encode().decode("latin-1"), None)


# The loopback names and addresses the corpus's refused https addresses
# lead to (every *.localhost name resolves to loopback). The test site's
# certificate covers them all, so a stray navigation reaches its request log.
STRAY_NAMES = [
    "www.fernlake.localhost", "evilfernlake.localhost", "fernlake.localhost.elsewhere.localhost",
    "fernlake-localhost.elsewhere.localhost", "xn--frnlake-7gg.localhost",
    "xn--fernlke-6fg.localhost", "xn--ernlake-w1b.localhost", "ferniake.localhost", "localhost",
]
STRAY_IPS = ["127.0.0.1", "::1", "::ffff:127.0.0.1"]

REFUSED = [a for a in CORPUS if a.lands is None]
ALLOWED = [a for a in CORPUS if a.lands is not None]

# Addresses the engine itself acts on before the main window is asked.
# A redirect to a file: address ends the web process; they are tried as
# redirect hops on their own (test_hostile.test_redirect_to_file).
FILE_CASES = {"file", "file-with-host"}
