"""Pages for the navigation tests, and the checks that a navigation did or
did not happen."""
import html
import itertools
import json
import os
import time
import uuid
from pathlib import Path

from selenium.webdriver.common.by import By

from .desktop import wait_until
from .site import FOREIGN_HOST, SITE_HOST

SITE = f"https://{SITE_HOST}"
FOREIGN = f"https://{FOREIGN_HOST}"

# Every page draws a token when its document starts: the same token later
# means the same document, neither replaced nor reloaded.
TOKEN = "<script>window.token = Math.random().toString(36).slice(2);</script>"


def doc(title, body="", head=""):
    return (f"<!doctype html><html><head><meta charset=utf-8><title>{html.escape(title)}</title>"
            f"{TOKEN}{head}</head><body>{body}</body></html>")


def attr(text):
    return html.escape(text, quote=True)


def js(text):
    """A JavaScript string literal, safe inside a double-quoted attribute."""
    return attr(json.dumps(text))


# Pages that move their own frame to an address by one route. Each has an
# element #go that starts the move when clicked, except the refresh, which
# moves by itself once the page has loaded, and the page whose go() is
# called from WebDriver's script execution, without a user gesture.
ROUTES = {
    "link": lambda to: ("", f'<a id="go" href="{attr(to)}">go</a>'),
    "form-get": lambda to: ("", f'<form action="{attr(to)}" method="get">'
                                '<input name="q" value="sent"><button id="go">go</button></form>'),
    "form-post": lambda to: ("", f'<form action="{attr(to)}" method="post">'
                                 '<input name="q" value="posted"><button id="go">go</button></form>'),
    "location-href": lambda to: ("", f'<button id="go" onclick="location.href = {js(to)}">go</button>'),
    "location-replace": lambda to: ("", f'<button id="go" onclick="location.replace({js(to)})">'
                                        'go</button>'),
    "location-assign-without-gesture": lambda to: (
        f'<script>window.go = () => location.assign({json.dumps(to)});</script>', ""),
    "meta-refresh": lambda to: (f'<meta http-equiv="refresh" content="0; url={attr(to)}">', ""),
}


def start_route(session, route):
    if route == "location-assign-without-gesture":
        session.execute_script("go()")
    elif route != "meta-refresh":
        click(session)


def route_page(route, to):
    head, body = ROUTES[route](to)
    return doc(route, body, head)


def token(session):
    return session.execute_script("return window.token")


def click(session, element_id="go"):
    """A WebDriver element click: it carries a user gesture."""
    session.find_element(By.ID, element_id).click()


def requests_for(site, path, since=None):
    """Every request for the path, whatever host or port it was sent to
    (since the time given): the site's log on 443 and, where the site has
    one, its plain-HTTP recorder on 80."""
    with site.lock:
        found = [r for r in site.requests if r["path"].split("?")[0] == path
                 and (since is None or r["time"] >= since)]
    plain = getattr(site, "plain", None)
    if plain is not None:
        found += [r for r in plain.log() if r["path"].split("?")[0] == path
                  and (since is None or r["time"] >= since)]
    return found


# ---- Refusals shown by a sentinel.

# The sentinel's own document reports that it has loaded: the report is the
# event a refusal check waits for.
SENTINEL_PAGE = doc("sentinel", "", """<script>
addEventListener("load", () => fetch(location.pathname + "/loaded", {method: "POST"}));
</script>""")

# Run in the main document: two timer turns later (after any navigation a
# script or a form scheduled before), a new frame is sent to the sentinel's
# address.
START_SENTINEL = """
const [address] = arguments;
setTimeout(() => setTimeout(() => {
  const f = document.createElement("iframe");
  f.className = "sentinel";
  f.width = 1; f.height = 1;
  f.src = address;
  document.body.appendChild(f);
}, 0), 0);
"""

_sentinels = itertools.count()


def sentinel(session, site, via_redirect=False, timeout=20):
    """An allowed navigation the main view's page makes after whatever it did
    before, waited for until its document has loaded and said so.

    Why this shows that everything started before it has been decided: every
    navigation a page makes, in any of its frames, and every new-window
    request, is put to the UI process over one ordered channel and decided
    there on the main thread, one at a time, before the engine goes on. The
    sentinel is a navigation of a frame of its own, made from a timer two
    turns after this call's task, so it is asked after a link click (asked
    in the click's own task), a form submission, a script navigation or a
    refresh (each the engine runs from a zero-delay timer set before), and a
    target="_blank" link or window.open. A navigation of another frame
    cancels nothing, so the sentinel cannot mask the attempt the way a later
    navigation of the same frame would. Once its answer is back, so is the
    earlier one. Had that been "go", its request left for the network before
    the sentinel's, a new top-level document would take the sentinel's frame
    with it (and the wait fails), and WebDriver's next script in the frame
    the attempt moved waits for that frame's pending navigation to end
    before it runs: so the address Refusal.check reads there is the one the
    navigation ended at, and its request has reached the log by then.

    A server redirect is decided only when the hop's response reaches the
    engine, so a check after refused hops passes via_redirect: the sentinel
    then goes through a redirect hop of its own, requested only after the
    refused hops were answered, and is decided behind them on the same path."""
    name = f"/sentinel/{next(_sentinels)}-{uuid.uuid4().hex[:8]}"
    site.page(name, SENTINEL_PAGE)
    site.routes[name + "/loaded"] = (204, {}, b"")
    address = name
    if via_redirect:
        address = name + "/hop"
        site.routes[address] = (302, {"Location": name}, b"")
    session.execute_script(START_SENTINEL, address)
    wait_until(lambda: site.requested(name + "/loaded"), timeout, interval=0.01,
               message=f"the sentinel {name} to load (gone if its page was replaced)")
    return name


# The same for a page the test does not drive: the page asks the site for
# work and, given a sentinel's address, sends a frame there two timer turns
# later (see sentinel()).
PAGE_SENTINEL = """<script>
(function () {
  const done = new Set();
  (function poll() {
    fetch("/sentinel-permit", {method: "POST"}).then(r => r.text()).then(address => {
      if (address && !done.has(address)) {
        done.add(address);
        setTimeout(() => setTimeout(() => {
          const f = document.createElement("iframe");
          f.width = 1; f.height = 1;
          f.src = address;
          document.body.appendChild(f);
        }, 0), 0);
      }
      setTimeout(poll, 50);
    }, () => setTimeout(poll, 50));
  })();
})();
</script>"""


def page_sentinel(site, timeout=20):
    """sentinel() for a page that carries PAGE_SENTINEL: waits until its
    sentinel frame has loaded and said so; returns the time it said so."""
    name = f"/sentinel/{next(_sentinels)}-{uuid.uuid4().hex[:8]}"
    site.page(name, SENTINEL_PAGE)
    site.routes[name + "/loaded"] = (204, {}, b"")
    site.routes["/sentinel-permit"] = (200, {"Content-Type": "text/plain"}, name)
    [loaded] = wait_until(lambda: site.requested(name + "/loaded"), timeout, interval=0.01,
                          message=f"the sentinel {name} to load (gone if its page was replaced)")
    return loaded["time"]


def download_dir(pid):
    """Where the program saves downloads: the user-dirs file's DOWNLOAD
    entry, else the directory it was started in."""
    try:
        environ = dict(e.split("=", 1) for e in
                       Path(f"/proc/{pid}/environ").read_bytes().decode().split("\0") if "=" in e)
    except OSError:
        return None
    home = environ.get("HOME", "")
    config = environ.get("XDG_CONFIG_HOME") or f"{home}/.config"
    try:
        for line in Path(config, "user-dirs.dirs").read_text().splitlines():
            if line.startswith("XDG_DOWNLOAD_DIR="):
                return Path(line.split("=", 1)[1].strip('"').replace("$HOME", home))
    except OSError:
        pass
    try:
        return Path(os.readlink(f"/proc/{pid}/cwd"))
    except OSError:
        return None


def give_download_dir(pid):
    """Gives the running program a download directory of its own in its
    profile (it reads the user-dirs file at each download), so that a check
    for stray downloads sees only its own."""
    environ = dict(e.split("=", 1) for e in
                   Path(f"/proc/{pid}/environ").read_bytes().decode().split("\0") if "=" in e)
    home = Path(environ["HOME"])
    (home / "Downloads").mkdir(exist_ok=True)
    config = Path(environ.get("XDG_CONFIG_HOME") or home / ".config")
    config.mkdir(parents=True, exist_ok=True)
    (config / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
    return home / "Downloads"


def _entries(directory):
    try:
        return set(os.listdir(directory)) if directory else set()
    except OSError:
        return set()


class Refusal:
    """What the main view shows before a refused attempt, to compare with
    after its sentinel. frame: the id of the (sub-)frame the attempt moves,
    as WebDriver's switch_to.frame takes it, or None for the top document."""

    def __init__(self, session, site, pid=None, frame=None):
        self.session, self.site, self.frame = session, site, frame
        self.since = time.monotonic()
        self._enter()
        self.url, self.token = self._document()
        session.switch_to.default_content()
        self.handles = sorted(session.window_handles)
        self.downloads = download_dir(pid) if pid else None
        self.saved = _entries(self.downloads)
        self._enter()

    def _document(self):
        return self.session.execute_script("return [location.href, window.token]")

    def _enter(self):
        self.session.switch_to.default_content()
        if self.frame is not None:
            self.session.switch_to.frame(self.frame)

    def settle(self, via_redirect=False):
        """Waits for a sentinel after everything the page did so far."""
        self.session.switch_to.default_content()
        sentinel(self.session, self.site, via_redirect)
        self._enter()

    def check(self, paths=(), hosts=None):
        """After the sentinel: the frame kept its address and document, no
        window opened, nothing was saved, and no host on any port was asked
        for any of the paths (nor, with hosts given, anything at all of a host
        outside them)."""
        session = self.session
        url, page_token = self._document()
        assert url == self.url
        assert page_token == self.token, "the document was replaced or reloaded"
        session.switch_to.default_content()
        assert sorted(session.window_handles) == self.handles, "a window opened"
        self._enter()
        saved = _entries(self.downloads) - self.saved
        assert not saved, f"saved {saved}"
        for path in paths:
            found = requests_for(self.site, path, self.since)
            assert found == [], f"{path} was requested: {found}"
        if hosts is not None:
            # Plain http is never the site's, whatever the host.
            stray = [(r.get("scheme", "https"), r["host"], r["path"])
                     for r in all_requests(self.site, self.since)
                     if r["host"] not in hosts or r.get("scheme") == "http"]
            assert stray == [], f"requests to other hosts: {stray}"


def all_requests(site, since=None):
    with site.lock:
        found = [r for r in site.requests if since is None or r["time"] >= since]
    plain = getattr(site, "plain", None)
    if plain is not None:
        found += [{**r, "scheme": "http"} for r in plain.log()
                  if since is None or r["time"] >= since]
    return found


def assert_refused(session, site, attempt, paths=(), frame=None, pid=None, hosts=None,
                   via_redirect=False):
    """Makes the attempt (a callable) and shows it came to nothing: the
    sentinel's load is the event waited for; only then are the address, the
    document, the windows, the downloads and the request log of every host
    and port looked at."""
    refusal = Refusal(session, site, pid=pid, frame=frame)
    attempt()
    refusal.settle(via_redirect)
    refusal.check(paths, hosts)
    return refusal


def wait_for_url(session, url, timeout=10):
    return wait_until(lambda: session.current_url == url, timeout, message=f"the address {url}")
