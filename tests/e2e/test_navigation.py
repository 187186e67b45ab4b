"""What the main window follows and what it drops, seen from its pages: every
navigation of the main view (any frame, any route) is judged by its target
address alone, and new-window requests open a pop-up only for a site address.
Pop-ups themselves follow everything and open nothing further."""
import subprocess
import time
import uuid
from pathlib import Path
from urllib.parse import urlsplit

import pytest
from selenium.common.exceptions import JavascriptException, NoSuchFrameException

from rig import x11
from rig.catchall import CatchAllSite, loopback_hosts
from rig.desktop import wait_until
from rig.pages import (FOREIGN, ROUTES, SITE, all_requests, assert_refused, attr, click, doc,
                       download_dir, give_download_dir, requests_for, route_page, sentinel,
                       start_route, token, wait_for_url)
from rig.site import FOREIGN_HOST, SITE_HOST
from rig.webdriver import driven_program
from conftest import binary

HOME = SITE + "/"

# Carried by every file the download rows below would save, in its name and
# its content. The site sends its pages with no-store, so the engine keeps
# none of them on disk, and they hold the files' content only
# percent-encoded or in pieces.
MARK = f"fernlake-mark-{uuid.uuid4().hex[:12]}"


def refused_addresses():
    """Every address a refusal table below names."""
    return ([FOREIGN + "/"] + [a for _, a, shown in ADDRESSES if a and not shown]
            + [loc for hops in REDIRECTS.values() for _, loc in hops]
            + [what for kind, what, _ in NEW_WINDOWS.values() if kind == "link"]
            + [FOREIGN + "/frames/out", FOREIGN + "/new/x"])


@pytest.fixture(scope="module")
def site():
    """One server for the whole file, in place of one per test: every test
    here uses paths of its own. It answers for every host the refusal
    tables name, on 443 and on 80, so a request a refused navigation makes
    anyway is seen."""
    s = CatchAllSite(*loopback_hosts(refused_addresses()))
    s.page("/", doc("Fernlake home", '<h1 id="home">Welcome</h1>'))
    yield s
    s.close()


@pytest.fixture(scope="module")
def desk(site):
    """One program under WebDriver on a display of its own, shared by the
    cases below that leave nothing behind but history."""
    with driven_program(binary()) as driver:
        give_download_dir(driver.pid)
        yield driver


def refused(desk, site, attempt, paths=(), **kwargs):
    """The attempt came to nothing, shown by a sentinel; the only host
    asked for anything since is the site."""
    return assert_refused(desk.session, site, attempt, paths, pid=desk.pid,
                          hosts={SITE_HOST}, **kwargs)


def open_page(session, site, path, html, stays=True):
    """Serves the page, loads it in the current window and returns its token.
    A page that moves on by itself may be gone already when the load ends."""
    site.page(path, html)
    session.get(SITE + path)
    if stays:
        assert session.current_url == SITE + path
        return token(session)
    try:
        return token(session)
    except (NoSuchFrameException, JavascriptException):
        # It moved on while the token was read: the move itself is what the
        # caller checks, and no refusal needs the token then.
        return None


def only_window(desk):
    """The main window is the program's only window and WebDriver's only handle."""
    assert desk.session.window_handles == [desk.session.current_window_handle]
    assert x11.visible_windows(desk.pid, desk.env) == [desk.window]


def test_first_load_is_the_home_page(driven, site):
    # A program of its own: the shared one may have moved on already.
    since = time.monotonic()
    session = driven().session
    assert session.current_url == HOME
    assert session.execute_script("return document.getElementById('home').textContent") == \
        "Welcome"
    assert len([r for r in site.requested("/") if r["time"] >= since]) == 1


def test_every_refused_host_reaches_the_recorder(site):
    """A request a refused row makes anyway can be seen: every https host
    the tables name is in the recorder's certificate (plain http goes to
    the recorder on port 80)."""
    for address in refused_addresses():
        parts = urlsplit(address)
        if parts.scheme == "https":
            assert site.covers(parts.hostname), address


# ---- Routes: each one to a site page is followed, to the foreign host not.

@pytest.mark.parametrize("host", [SITE_HOST, FOREIGN_HOST])
@pytest.mark.parametrize("route", list(ROUTES))
def test_route(desk, site, route, host):
    session = desk.session
    target_path = f"/route/{route}/{host}/to"
    for h in (SITE_HOST, FOREIGN_HOST):
        site.page(target_path, doc("arrived"), host=h)
    start = f"/route/{route}/{host}"
    target = f"https://{host}{target_path}"
    page_token = open_page(session, site, start, route_page(route, target),
                           stays=route != "meta-refresh")
    start_route(session, route)

    if host == SITE_HOST:
        wait_for_url(session, target + ("?q=sent" if route == "form-get" else ""))
        assert session.title == "arrived"
        [request] = site.requested(target_path)
        assert request["method"] == ("POST" if route == "form-post" else "GET")
        assert request["body"] == (b"q=posted" if route == "form-post" else b"")
    else:
        refusal = refused(desk, site, lambda: start_route(session, route), [target_path])
        assert (refusal.url, refusal.token) == (SITE + start, page_token)


# ---- Addresses: only https and exactly the site's host, reached by links.

# (case, address or None for a blob: address the page makes, address shown
# once followed or None when the link must not be followed)
ADDRESSES = [
    ("plain-http", "http://fernlake.localhost/addr/plain-http", None),
    ("subdomain", "https://sub.fernlake.localhost/addr/subdomain", None),
    ("suffix-trick", "https://evilfernlake.localhost/addr/suffix-trick", None),
    ("prefix-trick", "https://fernlake.localhost.elsewhere.localhost/addr/prefix-trick", None),
    ("userinfo-trick", "https://fernlake.localhost@elsewhere.localhost/addr/userinfo-trick", None),
    ("trailing-dot", "https://fernlake.localhost./addr/trailing-dot", None),
    ("ipv4-literal", "https://127.0.0.1/addr/ipv4-literal", None),
    ("ipv6-literal", "https://[::1]/addr/ipv6-literal", None),
    ("about-blank", "about:blank", None),
    ("blob", None, None),
    ("blob-download", None, None),
    ("data-download", "data:text/csv," + "".join(f"%{b:02x}" for b in MARK.encode()), None),
    ("app-scheme", "fernlake://localhost/addr/app-scheme", None),
    ("upper-case-host", "https://FernLake.LOCALHOST/addr/upper-case-host",
     SITE + "/addr/upper-case-host"),
    ("default-port", "https://fernlake.localhost:443/addr/default-port",
     SITE + "/addr/default-port"),
    ("userinfo", "https://user:pw@fernlake.localhost/addr/userinfo",
     "https://user:pw@fernlake.localhost/addr/userinfo"),
]

BLOB_LINK = """<script>
document.getElementById('go').href = URL.createObjectURL(
    new Blob(['<title>blob</title>'], {type: 'text/html'}));
</script>"""
# The blob download's link: a file the page makes, saved by the link.
BLOB_DOWNLOAD_LINK = """<script>
document.getElementById('go').href = URL.createObjectURL(
    new Blob([PARTS.join('')], {type: 'text/csv'}));
</script>"""
# Rows whose link asks for a download, with the name it asks for.
DOWNLOADS = {"blob-download": f"refused-{MARK}.csv", "data-download": f"refused-{MARK}.csv"}


def marked_files(pid):
    """Every file that carries MARK in its name or content wherever a
    download of the program could land: anywhere in its profile (the home
    directory with the data, cache and download directories under it), and
    directly in the directory it runs in and in its temporary directory."""
    environ = dict(e.split("=", 1) for e in
                   Path(f"/proc/{pid}/environ").read_bytes().decode().split("\0") if "=" in e)
    places = [*Path(environ["HOME"]).rglob("*"), *Path(f"/proc/{pid}/cwd").resolve().iterdir(),
              *Path(environ.get("TMPDIR", "/tmp")).iterdir()]
    found = []
    for p in places:
        try:
            if p.is_file() and (MARK in p.name or MARK.encode() in p.read_bytes()):
                found.append(p)
        except OSError:
            continue
    return found


def nothing_saved_before(desk, site, case):
    """A download the page allows, made after the refused one and waited for
    until it is whole: the refused link's decision came first over the one
    ordered channel (see rig.pages.sentinel), and had it been allowed, its
    file, made from data already in the page, would have been given its
    place before this one's, which waits for the network. Then no file but
    this one carries the mark, anywhere the program could have saved one."""
    name = f"after-{MARK}.csv"
    path = f"/addr/{case}/after.csv"
    site.routes[path] = (200, {"Content-Type": "text/csv"}, f"after,{MARK}\n")
    desk.session.execute_script(
        "const a = document.createElement('a'); a.id = 'after'; a.download = arguments[0];"
        "a.href = arguments[1]; a.textContent = 'after'; document.body.appendChild(a);",
        name, path)
    click(desk.session, "after")
    saved = download_dir(desk.pid) / name
    wait_until(lambda: saved.is_file() and saved.read_bytes() == f"after,{MARK}\n".encode(), 10,
               message="the download after the refused one")
    assert marked_files(desk.pid) == [saved]
    saved.unlink()


@pytest.mark.parametrize("case,address,shown", ADDRESSES, ids=[a[0] for a in ADDRESSES])
def test_address(desk, site, case, address, shown):
    session = desk.session
    path = f"/addr/{case}"
    for h in (SITE_HOST, FOREIGN_HOST):
        site.page(path, doc("arrived"), host=h)
    start = f"/addr/{case}/from"
    download = (f' download="{attr(DOWNLOADS[case])}"' if case in DOWNLOADS else "")
    body = f'<a id="go"{download} href="{attr(address or "")}">go</a>'
    if address is None:
        body += (BLOB_DOWNLOAD_LINK.replace("PARTS", repr(list(MARK)))
                 if case in DOWNLOADS else BLOB_LINK)
    page_token = open_page(session, site, start, doc(case, body))
    if address is None:
        href = session.execute_script("return document.getElementById('go').href")
        assert href.startswith(f"blob:{SITE}/")

    if shown:
        click(session)
        wait_for_url(session, shown)
        assert session.title == "arrived"
        assert len(site.requested(path)) == 1
    else:
        refusal = refused(desk, site, lambda: click(session), [path])
        assert (refusal.url, refusal.token) == (SITE + start, page_token)
    if case in DOWNLOADS:
        nothing_saved_before(desk, site, case)


# ---- Server redirects: every hop is judged.

# case -> the hops after the first request, as (status, Location)
REDIRECTS = {
    "within-the-site": [(301, "/redir/within-the-site/2"), (307, "/redir/within-the-site/end")],
    "away-at-the-first-hop": [(303, FOREIGN + "/redir/away-at-the-first-hop/x")],
    "away-at-the-second-hop": [(302, "/redir/away-at-the-second-hop/2"),
                               (302, FOREIGN + "/redir/away-at-the-second-hop/x")],
    "to-plain-http": [(302, "/redir/to-plain-http/2"),
                      (308, "http://fernlake.localhost/redir/to-plain-http/x")],
}


@pytest.mark.parametrize("case", list(REDIRECTS))
def test_redirect_chain(desk, site, case):
    session = desk.session
    hops = REDIRECTS[case]
    first = f"/redir/{case}/1"
    path = first
    for status, location in hops:
        site.routes[path] = (status, {"Location": location}, "")
        path = urlsplit(location).path
    final = hops[-1][1]
    for h in (SITE_HOST, FOREIGN_HOST):
        site.page(path, doc("arrived"), host=h)
    start = f"/redir/{case}/from"
    page_token = open_page(session, site, start, doc(case, f'<a id="go" href="{first}">go</a>'))
    site_hops = [first] + [loc for _, loc in hops[:-1]]

    def follow():
        click(session)
        wait_until(lambda: all(site.requested(p) for p in site_hops), 10,
                   message="the hops on the site")
    if final.startswith("/"):
        follow()
        wait_for_url(session, SITE + final)
        assert session.title == "arrived"
        assert len(site.requested(final)) == 1
    else:
        refusal = refused(desk, site, follow, [path], via_redirect=True)
        assert (refusal.url, refusal.token) == (SITE + start, page_token)
    assert all(len(site.requested(p)) == 1 for p in site_hops)


# ---- History.

def test_back_forward_and_reload(desk, site):
    session = desk.session
    one, two = SITE + "/history/one", SITE + "/history/two"
    site.page("/history/two", doc("two"))
    open_page(session, site, "/history/one", doc("one", '<a id="go" href="/history/two">go</a>'))
    click(session)
    wait_for_url(session, two)
    session.back()
    wait_for_url(session, one)
    assert session.title == "one"
    session.forward()
    wait_for_url(session, two)
    assert session.title == "two"

    before, page_token = len(site.requested("/history/two")), token(session)
    session.refresh()
    wait_until(lambda: len(site.requested("/history/two")) == before + 1, 10,
               message="the reload's request")
    wait_until(lambda: token(session) not in (None, page_token), 10, message="a new document")
    assert session.current_url == two


# ---- Frames.

def test_frames(desk, site):
    session = desk.session
    since = time.monotonic()
    site.page("/frames/own", doc("own", '<p id="inside">own frame</p>'
                                       f'<a id="out" href="{FOREIGN}/frames/out">out</a> '
                                       '<a id="next" href="/frames/next">next</a>'))
    site.page("/frames/next", doc("next", '<p id="inside">next frame</p>'))
    for path in ("/frames/foreign", "/frames/out"):
        site.page(path, doc("foreign", '<p id="inside">foreign frame</p>'), host=FOREIGN_HOST)
    open_page(session, site, "/frames/", doc("frames", f"""
        <iframe id="own" src="/frames/own"></iframe>
        <iframe id="foreign" src="{FOREIGN}/frames/foreign"></iframe>
        <iframe id="data" src="data:text/html,<p id=inside>data frame</p>"></iframe>
        <img id="after" src="/frames/after.png">"""))
    # Every frame's first navigation has been decided.
    sentinel(session, site)
    # The whole page loaded, the site's frame with it.
    assert session.execute_script("return document.readyState") == "complete"
    assert site.requested("/frames/after.png")
    assert session.execute_script(
        "return document.getElementById('own').contentDocument.getElementById('inside')"
        ".textContent") == "own frame"
    # The other frames still hold their first, empty document, which has the
    # page's own origin and so is readable.
    assert session.execute_script("""
        return ['foreign', 'data'].map(id => {
          const d = document.getElementById(id).contentDocument;
          return d && [d.location.href, d.body ? d.body.innerHTML : ''];
        });""") == [["about:blank", ""], ["about:blank", ""]]

    session.switch_to.frame("own")
    frame_token = token(session)
    refusal = refused(desk, site, lambda: click(session, "out"), ["/frames/out"], frame="own")
    assert (refusal.url, refusal.token) == (SITE + "/frames/own", frame_token)
    click(session, "next")
    wait_until(lambda: session.execute_script("return location.href") == SITE + "/frames/next",
               10, message="the frame's next page")
    session.switch_to.default_content()
    assert session.current_url == SITE + "/frames/"
    assert requests_for(site, "/frames/foreign") == []
    assert [(r["host"], r["path"]) for r in all_requests(site, since)
            if r["host"] != SITE_HOST or r.get("scheme") == "http"] == []


# ---- New-window requests.

# case -> (how the request is made, the address or call, whether a pop-up
# opens). "link" is a target="_blank" link and "click" a button calling
# window.open, both clicked by WebDriver with a user gesture; "script" runs
# the call from WebDriver's script execution, which carries none.
NEW_WINDOWS = {
    "blank-link-to-foreign-host": ("link", FOREIGN + "/new/x", False),
    "blank-link-to-about-blank": ("link", "about:blank", False),
    "open-foreign-host": ("click", f"window.open('{FOREIGN}/new/x')", False),
    "open-about-blank": ("click", "window.open('about:blank')", False),
    "open-data": ("click", "window.open('data:text/html,<title>data</title>')", False),
    "open-no-address": ("click", "window.open()", False),
    "open-site-page-without-gesture": ("script", "window.open('/new/site')", False),
    "open-site-page": ("click", "window.open('/new/site')", True),
}


def new_window_page(kind, what):
    """A page whose #go makes the request and records that it ran and what
    window.open gave back."""
    if kind == "link":
        trigger = (f'<a id="go" target="_blank" href="{attr(what)}" '
                   'onclick="window.clicked = true">go</a>')
    elif kind == "click":
        trigger = (f'<button id="go" onclick="window.clicked = true; '
                   f'window.result = {attr(what)}">go</button>')
    else:
        trigger = ""
    return doc("opener", trigger)


@pytest.fixture
def main_only(desk):
    """Closes, the way a user does, any pop-up a case leaves open."""
    yield

    def closed():
        for window in set(x11.visible_windows(desk.pid, desk.env)) - {desk.window}:
            x11.close_through_wm(window, desk.env)
        return len(desk.session.window_handles) == 1
    wait_until(closed, 10, interval=0.2, message="only the main window")
    desk.session.switch_to.window(desk.session.window_handles[0])


@pytest.mark.parametrize("case", list(NEW_WINDOWS))
def test_new_window_request(desk, site, main_only, case):
    session = desk.session
    kind, what, opens = NEW_WINDOWS[case]
    for h in (SITE_HOST, FOREIGN_HOST):
        for path in ("/new/x", "/new/site"):
            site.page(path, doc("opened"), host=h)
    main = session.current_window_handle
    start = f"/new/{case}"
    page_token = open_page(session, site, start, new_window_page(kind, what))
    only_window(desk)

    def request():
        if kind == "script":
            session.execute_script(f"window.clicked = true; window.result = {what}")
        else:
            click(session)
    if opens:
        request()
    else:
        refusal = refused(desk, site, request, ["/new/x", "/new/site"])
        assert (refusal.url, refusal.token) == (SITE + start, page_token)
    assert session.execute_script("return window.clicked") is True
    if kind != "link":
        assert session.execute_script("return window.result === null") is (not opens)

    if opens:
        handle = wait_until(lambda: set(session.window_handles) - {main}, 10,
                            message="the pop-up's handle").pop()
        window = wait_until(lambda: set(x11.visible_windows(desk.pid, desk.env)) - {desk.window},
                            10, message="the pop-up's window").pop()
        wait_until(lambda: x11.title(window, desk.env) == SITE + "/new/site", 10,
                   message="the pop-up's title")
        x11.close_through_wm(window, desk.env)
        wait_until(lambda: session.window_handles == [main], 10, message="the pop-up to close")
        session.switch_to.window(main)
        assert handle not in session.window_handles
    only_window(desk)


def new_handle(session, known):
    return wait_until(lambda: set(session.window_handles) - known, 10,
                      message="a new window handle").pop()


def new_window(driver, env, known):
    return wait_until(lambda: set(x11.visible_windows(driver.pid, env)) - known, 10,
                      message="a new window").pop()


def test_popup_windows(driven, display, site):
    driver = driven(page_load_timeout=10)
    give_download_dir(driver.pid)
    session, env = driver.session, display.env
    a, b = SITE + "/popup/a?from=opener", SITE + "/popup/b"
    site.page("/popup/a", doc("page a", f"""
        <a id="out" href="{FOREIGN}/popup/out">out</a>
        <a id="blank" target="_blank" href="/popup/c">blank</a>
        <button id="open" onclick="window.opened = window.open('/popup/c')">open</button>"""))
    site.page("/popup/b", doc("page b"))
    site.page("/popup/c", doc("page c"))
    site.page("/popup/out", doc("outside"), host=FOREIGN_HOST)
    open_page(session, site, "/popup/opener", doc("opener", """
        <a id="a" target="_blank" href="/popup/a?from=opener">a</a>
        <a id="b" target="_blank" href="/popup/b">b</a>"""))
    main = session.current_window_handle

    click(session, "a")
    handle_a = new_handle(session, {main})
    window_a = new_window(driver, env, {driver.window})
    wait_until(lambda: x11.title(window_a, env) == a, 10, message="the pop-up's title")
    assert session.current_url == SITE + "/popup/opener"
    session.switch_to.window(handle_a)
    wait_for_url(session, a)
    assert session.title == "page a"

    # Its pages open no windows, even with a user gesture.
    def open_more():
        click(session, "open")
        click(session, "blank")
    assert_refused(session, site, open_more, ["/popup/c"], pid=driver.pid)
    assert session.execute_script("return window.opened === null") is True
    # Its title never follows the page's: the page renames itself, then
    # moves on to a page of another title. A window title that followed
    # would show one of the two once that page has loaded.
    session.execute_script("document.title = 'renamed'")
    # It has no guard: the foreign page is followed.
    click(session, "out")
    wait_for_url(session, FOREIGN + "/popup/out")
    assert session.title == "outside"
    wait_until(lambda: len(site.requested("/popup/out", FOREIGN_HOST)) == 1, 5,
               message="the foreign host's request log")
    assert set(session.window_handles) == {main, handle_a}
    assert requests_for(site, "/popup/c") == []
    assert x11.title(window_a, env) == a

    # A second pop-up keeps its own page; closing the first leaves it.
    session.switch_to.window(main)
    click(session, "b")
    handle_b = new_handle(session, {main, handle_a})
    window_b = new_window(driver, env, {driver.window, window_a})
    wait_until(lambda: x11.title(window_b, env) == b, 10, message="the second pop-up's title")
    session.switch_to.window(handle_b)
    wait_for_url(session, b)
    session.switch_to.window(handle_a)
    assert session.current_url == FOREIGN + "/popup/out"

    x11.close_through_wm(window_a, env)
    wait_until(lambda: set(session.window_handles) == {main, handle_b}, 10,
               message="the first pop-up to close")
    assert sorted(x11.visible_windows(driver.pid, env)) == sorted([driver.window, window_b])
    session.switch_to.window(handle_b)
    assert session.current_url == b
    assert session.title == "page b"
    session.switch_to.window(main)
    assert session.current_url == SITE + "/popup/opener"


# Two buttons, each filling half of the page, that open a site page in a
# pop-up when clicked.
TWO_OPENERS = doc("opener", """
    <button id="one" style="position:fixed;left:0;top:0;width:50vw;height:100vh"
            onclick="window.open('/closing/one')">one</button>
    <button id="two" style="position:fixed;left:50vw;top:0;width:50vw;height:100vh"
            onclick="window.open('/closing/two')">two</button>
    <script>addEventListener("load", () => fetch("/closing/ready"));</script>""")


def test_closing_the_main_window_with_popups_open_ends_the_program(launch, display, site):
    # Started by the test itself, not by WebDriver, so that its exit status
    # can be read; the pop-ups are opened with real clicks (user gestures).
    home = site.routes["/"]
    site.page("/", TWO_OPENERS)
    for name in ("one", "two"):
        site.page(f"/closing/{name}", doc(name))
    site.routes["/closing/ready"] = (204, {}, b"")
    try:
        program = launch()
        env = display.env
        main = x11.wait_for_window(program.pid, env)
        wait_until(lambda: site.requested("/closing/ready"), 20, message="the opener page")
        width, height = x11.inner_size(main, env)
        for name, x in (("one", width // 4), ("two", 3 * width // 4)):
            before = set(x11.visible_windows(program.pid, env))
            # A pop-up may have opened over the button.
            subprocess.run(["xdotool", "windowactivate", "--sync", str(main)], env=env,
                           check=True, capture_output=True)
            x11.click(main, 1, env, x, height // 2)
            wait_until(lambda: len(site.requested(f"/closing/{name}")) == 1, 10,
                       message=f"pop-up {name}'s page")
            wait_until(lambda: set(x11.visible_windows(program.pid, env)) - before, 10,
                       message=f"pop-up {name}'s window")
        assert len(x11.visible_windows(program.pid, env)) == 3

        x11.close_through_wm(main, env)
        assert program.wait(timeout=10) == 0
        assert not x11.visible_windows(program.pid, env)
        assert program.stdout == b"" and program.stderr == b""
    finally:
        site.routes["/"] = home
