"""The application origin, fernlake://localhost, as pages meet it: fetched
from a site page, shown in a pop-up (which sends the viewer on to the
site), and never reached by the main window."""
import json
import time
from pathlib import Path

from rig.desktop import wait_until
from rig.pages import (FOREIGN, SITE, assert_refused, click, doc, give_download_dir, token,
                       wait_for_url)
from rig.site import FOREIGN_HOST, SITE_HOST

APP = "fernlake://localhost"
HOME = SITE + "/"

# Fetches a list of [address, init] pairs; every answer with its status,
# its readable headers and its text, or the error it failed with.
FETCH_ALL = """
const done = arguments[arguments.length - 1];
Promise.all(arguments[0].map(async ([address, init]) => {
  try {
    const r = await fetch(address, init || {});
    return {status: r.status, headers: Object.fromEntries(r.headers), body: await r.text()};
  } catch (e) {
    return {error: String(e)};
  }
})).then(done);
"""


SOURCES = Path(__file__).resolve().parents[2] / "src"


def frontend(name):
    """A file of the fallback page as it must be served: its source with the
    test site's address filled in here, never the build's own copy (which
    would agree with whatever the build made of it)."""
    text = (SOURCES / name).read_text()
    text = text.replace("@FERNLAKE_SITE_HOME_URL@", HOME).replace("@FERNLAKE_SITE_HOST@",
                                                                  SITE_HOST)
    assert "@FERNLAKE_" not in text, f"src/{name} has a placeholder this test does not know"
    return text


def fetch_all(session, requests):
    return session.execute_async_script(FETCH_ALL, [[a, i] for a, i in requests])


# (address, fetch options, file served, Content-Type)
FETCHES = [
    (APP + "/", None, "index.html", "text/html"),
    (APP, None, "index.html", "text/html"),
    (APP + "/main.js", None, "main.js", "text/javascript"),
    (APP + "/styles.css/", None, "styles.css", "text/css"),
    (APP + "/missing", None, "index.html", "text/html"),
    (APP + "/missing.svg", None, "index.html", "image/svg+xml"),
    (APP + "/m%61in.js?x=1#y", None, "main.js", "text/javascript"),
    (APP + "/index", None, "index.html", "text/html"),
    (APP + "/docs/", None, "index.html", "text/html"),
    ("fernlake://elsewhere/main.js", None, "index.html", "text/html"),
    (APP + "/main.js", {"method": "POST", "body": "a=1", "headers": {"X-Extra": "1"}},
     "main.js", "text/javascript"),
]


def test_site_page_fetches_the_app_origin(driven, site):
    session = driven().session
    site.page("/origin/fetch", doc("fetch"))
    session.get(SITE + "/origin/fetch")

    answers = fetch_all(session, [(address, init) for address, init, _, _ in FETCHES])
    for (address, init, served, content_type), answer in zip(FETCHES, answers):
        # A cross-origin fetch only succeeds when the answer allows this
        # page's origin; its Content-Type comes from the header set.
        assert answer.get("error") is None, (address, answer)
        assert answer["status"] == 200, address
        assert answer["headers"].get("content-type") == content_type, address
        assert answer["body"] == frontend(served), address


def test_popup_shows_the_app_origin_and_moves_on_to_the_site(driven, site):
    session = driven().session
    site.page("/origin/opener", doc("opener", '<a id="pop" target="_blank" href="/origin/popup">'
                                              'pop</a>'))
    site.page("/origin/popup", doc("popup"))
    site.page("/origin/foreign", doc("foreign"), host=FOREIGN_HOST)
    session.get(SITE + "/origin/opener")
    main = session.current_window_handle
    click(session, "pop")
    popup = wait_until(lambda: set(session.window_handles) - {main}, 10,
                       message="the pop-up's handle").pop()
    session.switch_to.window(popup)
    wait_for_url(session, SITE + "/origin/popup")

    # A pop-up has no guard: it shows the application origin's script as a
    # document of that origin, whose own fetches read every header.
    session.get(APP + "/main.js")
    assert session.current_url == APP + "/main.js"
    assert session.execute_script("return [location.origin, document.contentType, "
                                  "document.body.textContent]") == \
        [APP, "text/javascript", frontend("main.js")]
    [css, page] = fetch_all(session, [("/styles.css", None), ("/", None)])
    assert css == {"status": 200, "body": frontend("styles.css"),
                   "headers": {"access-control-allow-origin": SITE, "content-type": "text/css"}}
    assert page["headers"] == {"access-control-allow-origin": SITE, "content-type": "text/html"}
    assert "content-security-policy" not in page["headers"]

    # Another origin is not allowed to read it.
    session.get(FOREIGN + "/origin/foreign")
    [refused] = fetch_all(session, [(APP + "/main.js", None)])
    assert "error" in refused

    # The fallback page itself sends the viewer on to the site, in place of
    # its own history entry.
    length = session.execute_script("return history.length")
    since = time.monotonic()
    session.get(APP + "/")
    wait_for_url(session, HOME)
    wait_until(lambda: [r for r in site.requested("/") if r["time"] >= since], 10,
               message="the site's home page asked for by the pop-up")
    assert session.execute_script("return history.length") == length + 1
    session.back()
    wait_for_url(session, FOREIGN + "/origin/foreign")

    session.switch_to.window(main)
    assert session.current_url == SITE + "/origin/opener"


# The home page fetches the application origin itself and posts what it got.
REPORTING_HOME = doc("home", "", """<script>
Promise.all(["/", "/main.js", "/styles.css", "/missing.svg"].map(async path => {
  const r = await fetch("fernlake://localhost" + path, {method: path === "/" ? "POST" : "GET"});
  return [r.status, r.headers.get("content-type"), (await r.text()).length];
})).then(answers => fetch("/origin/report", {method: "POST", body: JSON.stringify(answers)}),
         e => fetch("/origin/report", {method: "POST", body: String(e)}));
</script>""")


def test_requests_leave_both_streams_silent(site, launch):
    site.page("/", REPORTING_HOME)
    site.routes["/origin/report"] = (204, {}, b"")
    program = launch()
    [report] = wait_until(lambda: site.requested("/origin/report"), 20, message="the report")
    assert json.loads(report["body"]) == [
        [200, "text/html", len(frontend("index.html"))],
        [200, "text/javascript", len(frontend("main.js"))],
        [200, "text/css", len(frontend("styles.css"))],
        [200, "image/svg+xml", len(frontend("index.html"))],
    ]
    assert program.proc.poll() is None
    assert program.stdout == b""
    assert program.stderr == b""


def test_main_window_never_goes_there(driven, site):
    driver = driven()
    give_download_dir(driver.pid)
    session = driver.session
    site.page("/origin/stay", doc("stay", f'<a id="go" href="{APP}/">go</a>'))
    session.get(SITE + "/origin/stay")
    page_token = token(session)

    # The fallback page would send the view on to the site's home page.
    for attempt in (lambda: click(session),
                    lambda: session.execute_script(f"location.href = '{APP}/index.html'"),
                    lambda: session.execute_script(f"location.replace('{APP}/main.js')")):
        refusal = assert_refused(session, site, attempt, ["/"], pid=driver.pid,
                                 hosts={SITE_HOST})
        assert (refusal.url, refusal.token) == (SITE + "/origin/stay", page_token)
    # Nothing was followed on to the site either.
    assert len(site.requested("/")) == 1
