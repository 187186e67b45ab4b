"""Hostile addresses end to end (the corpus in rig/hostile.py), each tried
from a site page as a link, a script navigation, a form action, a redirect
hop, a frame and a new window: none leaves the site, none opens a window,
none hangs the program. The forms that normalise onto the site's host are
followed, to the address the URL parser makes of them.

One program serves the whole file. Every route but the new window tries the
whole corpus at once in one page: one frame per address, each moved by that
route, and the site's request log is read once. A new window needs a user
gesture, so each of those is a WebDriver click."""
import contextlib
import json
import threading
import time
from urllib.parse import urlsplit

import pytest
from selenium.webdriver.common.by import By

from rig import x11
from rig.catchall import CatchAllSite, loopback_hosts
from rig.desktop import wait_until
from rig.figures import record
from rig.hostile import (ALLOWED, BASE, CORPUS, FILE_CASES, PAGE_BLOB, REFUSED, STRAY_IPS,
                          STRAY_NAMES, as_location)
from rig.pages import Refusal, all_requests, doc, give_download_dir, sentinel, token
from rig.site import SITE_HOST
from rig.web_process import WebProcessEnd
from rig.webdriver import driven_program
from conftest import binary

SITE = f"https://{SITE_HOST}"
REFUSAL = "Command greet not allowed by ACL"


def page_json(value):
    """JSON that is safe inside a <script> element."""
    return json.dumps(value).replace("<", "\\u003c")


@pytest.fixture(scope="module")
def site():
    """The site, with a certificate for every loopback name a stray
    navigation could reach, and a recorder on port 80 beside it."""
    names, ips = loopback_hosts([a.address for a in CORPUS])
    s = CatchAllSite([*STRAY_NAMES, *names], [*STRAY_IPS, *ips])
    s.page("/", doc("Fernlake home"))
    for a in ALLOWED:
        s.page(urlsplit(a.lands).path, doc("landed"))
    yield s
    s.close()


@pytest.fixture(scope="module")
def desk(site):
    with driven_program(binary(), page_load_timeout=10) as driver:
        driver.session.set_script_timeout(60)
        give_download_dir(driver.pid)
        yield driver


def hostile_requests(site, since):
    """Requests for any corpus address since the time given, as (host, path),
    over https or plain http."""
    return [(("http " if r.get("scheme") == "http" else "") + r["host"], r["path"])
            for r in all_requests(site, since)
            if "/h/" in r["path"] or r.get("scheme") == "http"]


def answers(session):
    """The page still runs a script and gets a bridge command answered."""
    assert session.execute_script("return 6 * 7") == 42
    result = session.execute_async_script("""const done = arguments[0];
        __BRIDGE_INTERNALS__.invoke('greet').then(r => done({ok: r}), e => done({err: e}));""")
    assert result == {"err": REFUSAL}


def only_main_window(desk):
    assert desk.session.window_handles == [desk.session.current_window_handle]
    assert x11.visible_windows(desk.pid, desk.env) == [desk.window]


# ---- The page that tries the corpus by one route, one frame per address.

# Each frame first holds a site page of its own (except for the "frame"
# route, where the address is the frame's own first address); once they
# have all loaded, the route moves frame i to address i.
BATCH = """<script>
const [route, entries, blob] = [ROUTE, ENTRIES, BLOB];
window.errors = {};
window.ready = new Promise(ok => {
  let left = entries.length;
  const made = URL.createObjectURL(new Blob(
    ["<title>blob</title><script>location.href='https://elsewhere.localhost/h/blob-made-by-page'<\\/script>"],
    {type: "text/html"}));
  window.addresses = entries.map(e => e === blob ? made : e);
  addEventListener("DOMContentLoaded", () => {
    window.addresses.forEach((address, i) => {
      const f = document.createElement("iframe");
      f.name = "f" + i;
      f.width = 40; f.height = 30;
      if (route === "frame") f.setAttribute("src", address);
      else { f.src = "/hostile/stay/" + i; f.onload = () => { if (--left === 0) ok(); }; }
      document.body.appendChild(f);
    });
    if (route === "frame") ok();
  });
});
window.tokens = () => Array.from(document.querySelectorAll("iframe"), f => {
  const w = f.contentWindow;
  if (!w) return ["no document", null];
  try { return [w.location.href, w.token || null]; }
  catch (e) { return ["inaccessible", null]; }
});
window.fire = () => window.addresses.forEach((address, i) => {
  const target = "f" + i;
  try {
    if (route === "link") {
      const a = document.createElement("a");
      a.setAttribute("href", address);
      a.target = target;
      document.body.appendChild(a);
      a.click();
    } else if (route === "form") {
      const form = document.createElement("form");
      form.method = "post";
      form.setAttribute("action", address);
      form.target = target;
      document.body.appendChild(form);
      form.submit();
    } else if (route === "script") {
      window.frames[target].location.href = address;
    } else if (route === "redirect") {
      window.frames[target].location.href = "/hostile/r-" + i;
    }
  } catch (e) { window.errors[i] = e.name; }
});
</script>"""

STAY = doc("stay")


def batch_page(route, entries):
    return doc(f"hostile {route}", "", BATCH.replace("ROUTE", page_json(route))
               .replace("ENTRIES", page_json(entries)).replace("BLOB", page_json(PAGE_BLOB)))


def redirect_to(address):
    # The server writes header text as Latin-1: the address's own bytes.
    return (302, {"Location": address}, "")


ROUTES = {
    "link": CORPUS,
    "form": CORPUS,
    "script": CORPUS,
    "frame": CORPUS,
    "redirect": [h for h in map(as_location, CORPUS) if h and h.case not in FILE_CASES],
}


EMPTY = "<html><head></head><body></body></html>"


def inside(session, i):
    """What WebDriver sees in frame i, which the page cannot look into."""
    session.switch_to.frame(session.find_elements(By.TAG_NAME, "iframe")[i])
    try:
        return session.execute_script(
            "return [location.href, origin, document.documentElement.outerHTML]")
    finally:
        session.switch_to.default_content()


def kept(session, route, i, before, after):
    """Frame i kept the document it had. For the "frame" route, where the
    address is the frame's first, it holds an empty document of the page's
    own origin (about:blank, about:srcdoc), or none at all when the engine
    refused to make one (file:, a foreign blob:, 0.0.0.0). A redirect hop
    to data: or about: is ended by the engine with an empty sandboxed
    document at the hop's own site address."""
    if after == before:
        return True
    href, frame_token = after
    if route == "frame":
        return frame_token is None and (href == "no document" or href.startswith("about:"))
    if route == "redirect" and href == "inaccessible":
        return inside(session, i) == [f"{SITE}/hostile/r-{i}", "null", EMPTY]
    return False


def test_the_corpus_is_classified_as_the_page_parses_it(desk, site):
    """Where the page's own URL parser puts each address: the table's
    expectations are the parser's, not ours."""
    session = desk.session
    session.get(BASE + "parse")
    # The redirect forms the header changes, too.
    table = CORPUS + [h for h in map(as_location, CORPUS) if h and h.address not in
                      {a.address for a in CORPUS}]
    parsed = session.execute_script("""
      return arguments[0].map(a => {
        try { const u = new URL(a, location.href); return [u.href, u.protocol, u.hostname]; }
        catch (e) { return null; }
      });""", [a.address for a in table])
    for a, p in zip(table, parsed):
        on_site = p is not None and p[1] == "https:" and p[2] == SITE_HOST
        if a.lands:
            assert p and p[0] == a.lands, a.case
        else:
            assert not on_site, a.case
        # A stray https request to loopback would reach the site's log: the
        # certificate names every host of that kind the corpus leads to. (Not
        # the hosts the redirect header mangles non-ASCII letters into: a
        # stray hop there would fail its handshake unseen.)
        if a in CORPUS and p and p[1] == "https:" and (p[2].endswith(".localhost") or p[2] == "localhost" or
                                       p[2].startswith("[") or p[2][:1].isdigit()):
            # An empty label or an over-long one is no name a resolver
            # takes; a trailing dot is named as written.
            name = p[2]
            labels = name[:-1].split(".") if name.endswith(".") else name.split(".")
            if len(name) <= 253 and all(0 < len(l) <= 63 for l in labels) and name != "0.0.0.0":
                assert site.covers(name), (a.case, name)
    record("hostile", "corpus", f"{len(CORPUS)} addresses: {len(ALLOWED)} normalise onto the "
           f"site's host, {len(REFUSED)} lead elsewhere or nowhere")


@pytest.mark.parametrize("route", list(ROUTES))
def test_route(desk, site, route):
    session = desk.session
    entries = ROUTES[route]
    for i in range(len(entries)):
        site.page(f"/hostile/stay/{i}", STAY)
        if route == "redirect":
            site.routes[f"/hostile/r-{i}"] = redirect_to(entries[i].address)
    path = f"/hostile/{route}"
    site.page(path, batch_page(route, [a.address for a in entries]))
    started = since = time.monotonic()
    session.get(SITE + path)
    page_token = token(session)
    session.execute_async_script("window.ready.then(arguments[0])")
    before = session.execute_script("return tokens()")
    session.execute_script("fire()")

    expected = {}
    for i, a in enumerate(entries):
        if a.lands:
            expected[i] = a.shown
    def not_landed():
        now = session.execute_script("return tokens()")
        return [(entries[i].case, now[i][0][:120]) for i, url in expected.items()
                if now[i][0] != url]
    with contextlib.suppress(TimeoutError):
        wait_until(lambda: not not_landed(), 10, interval=0.1, message="the site's addresses")
    still = not_landed()
    assert still == [], still
    if route == "redirect":
        # Every hop answered before the sentinel's own hop is asked for.
        wait_until(lambda: all(site.requested(f"/hostile/r-{i}") for i in range(len(entries))),
                   10, message="every redirecting request")
    sentinel(session, site, via_redirect=route == "redirect")
    after = session.execute_script("return tokens()")

    moved = []
    for i, a in enumerate(entries):
        if a.lands:
            continue
        if not kept(session, route, i, before[i], after[i]):
            moved.append((a.case, after[i][0][:120]))
    assert moved == [], moved

    # Only the site's own addresses were requested, each once, on the site.
    want = sorted((SITE_HOST, urlsplit(a.lands).path) for a in entries if a.lands)
    assert sorted(hostile_requests(site, since)) == want
    with site.lock:
        hosts = {r["host"] for r in site.requests if r["time"] >= since}
    assert hosts <= {SITE_HOST}
    # The page itself stayed, alone in its window, and still answers.
    assert session.current_url == SITE + path
    assert token(session) == page_token
    only_main_window(desk)
    answers(session)
    record("hostile", f"as {route}", f"{len(entries)} addresses, {len(expected)} followed "
           f"on the site", seconds=round(time.monotonic() - started, 1))


def test_main_frame_script_navigations(desk, site):
    """The main frame itself moved by a script and by a link, to each
    refused address in turn; each attempt shown refused by its own
    sentinel, so that no later attempt can cancel an earlier one."""
    session = desk.session
    path = "/hostile/main"
    site.page(path, doc("hostile main", "", BATCH.replace("ROUTE", '"none"')
                        .replace("ENTRIES", page_json([a.address for a in REFUSED]))
                        .replace("BLOB", page_json(PAGE_BLOB))))
    started = time.monotonic()
    session.get(SITE + path)
    page_token = token(session)
    session.execute_async_script("window.ready.then(arguments[0])")
    since = time.monotonic()
    for i, a in enumerate(REFUSED):
        for how in ("location.href = address", "link.click()"):
            refusal = Refusal(session, site, pid=desk.pid)
            session.execute_script(f"""const address = window.addresses[arguments[0]];
              const link = document.createElement("a");
              link.setAttribute("href", address);
              document.body.appendChild(link);
              try {{ {how}; }} catch (e) {{}}""", i)
            refusal.settle()
            refusal.check(hosts={SITE_HOST})
            assert (refusal.url, refusal.token) == (SITE + path, page_token), (a.case, how)
    assert hostile_requests(site, since) == []
    only_main_window(desk)
    answers(session)
    record("hostile", "main frame: script and link", f"{len(REFUSED)} refused addresses",
           seconds=round(time.monotonic() - started, 1))


NEW_WINDOW = """<script>
addEventListener("DOMContentLoaded", () => arguments_.forEach((address, i) => {
  const a = document.createElement("a");
  a.setAttribute("href", address);
  a.target = "_blank";
  a.id = "w" + i;
  a.textContent = "w" + i;
  a.style = "display:inline-block;width:60px";
  document.body.appendChild(a);
}));
</script>"""


def test_new_windows(desk, site):
    """A target=_blank link to each address, clicked (with a user gesture):
    the refused ones open nothing; the site's own open a pop-up there."""
    session = desk.session
    entries = [a for a in CORPUS if a.address != PAGE_BLOB]
    path = "/hostile/new-window"
    site.page(path, doc("hostile new window", "", NEW_WINDOW.replace(
        "arguments_", page_json([a.address for a in entries]))))
    started = time.monotonic()
    session.get(SITE + path)
    page_token = token(session)
    main = session.current_window_handle
    refusal = Refusal(session, site, pid=desk.pid)
    for i, a in enumerate(entries):
        if not a.lands:
            session.find_element(By.ID, f"w{i}").click()
    refusal.settle()
    refusal.check(hosts={SITE_HOST})
    assert hostile_requests(site, refusal.since) == []
    only_main_window(desk)

    for i, a in enumerate(entries):
        if not a.lands:
            continue
        session.find_element(By.ID, f"w{i}").click()
        window = wait_until(lambda: set(x11.visible_windows(desk.pid, desk.env)) - {desk.window},
                            10, message=f"the pop-up for {a.case}").pop()
        wait_until(lambda: x11.title(window, desk.env) == a.lands, 10,
                   message=f"the pop-up's title for {a.case}")
        x11.close_through_wm(window, desk.env)
        wait_until(lambda: session.window_handles == [main], 10, message="the pop-up to close")
    assert session.current_url == SITE + path
    assert token(session) == page_token
    answers(session)
    record("hostile", "as new window (clicked)", f"{len(entries)} addresses, "
           f"{sum(1 for a in entries if a.lands)} open a pop-up on the site",
           seconds=round(time.monotonic() - started, 1))


@pytest.mark.parametrize("frame", [True, False], ids=["frame", "main-frame"])
def test_redirect_to_file_ends_only_the_web_process(site, launch, display, frame):
    """A redirect hop to a file: address makes the engine end the web process
    that asked for it. Nothing is read or loaded from anywhere else, and the
    shell stays up with its window; the page is gone: nothing reloads it,
    and no other web process starts."""
    hop = "/hostile/r-file-" + ("frame" if frame else "main")
    site.routes[hop] = redirect_to("file:///etc/passwd#/h/file")
    # The hop is answered only once the test has taken note of the web
    # process that asks for it.
    noted = threading.Event()
    site.routes[hop + "/go"] = (200, {"Content-Type": "text/html"},
                                lambda handler: (noted.wait(20), _redirect(handler, hop)))
    home = site.routes["/"]
    site.page("/", doc("home", f'<iframe src="{hop}/go"></iframe>' if frame
                       else f'<script>location.href = "{hop}/go";</script>'))
    try:
        since = time.monotonic()
        program = launch()
        window = x11.wait_for_window(program.pid, display.env)
        wait_until(lambda: site.requested(hop + "/go"), 20, message="the redirecting request")
        end = WebProcessEnd(program.pid)
        noted.set()
        wait_until(lambda: site.requested(hop), 20, message="the redirect's first hop")
        end.wait()
        # Everything the program does on the news is done after these.
        end.settle(window, display.env)
        assert end.started_since() == {}, "another web process started"
        assert program.proc.poll() is None
        assert x11.visible_windows(program.pid, display.env) == [window]
        assert hostile_requests(site, since) == []
        with site.lock:
            asked = [r["path"] for r in site.requests if r["time"] >= since]
        assert sorted(asked) == sorted(["/", hop + "/go", hop]), asked
        x11.close_through_wm(window, display.env)
        assert program.wait(timeout=10) == 0
        record("hostile", f"redirect hop to file: ({'frame' if frame else 'main frame'})",
               "the engine ends the web process; the shell and its window stay; nothing "
               "starts again")
    finally:
        site.routes["/"] = home


def _redirect(handler, hop):
    handler.send_response(302)
    handler.send_header("Location", hop)
    handler.send_header("Content-Length", "0")
    handler.send_header("Cache-Control", "no-store")
    handler.end_headers()
