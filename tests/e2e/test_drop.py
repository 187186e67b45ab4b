"""Files dropped on the main window from another X11 client: the program
takes the drop, so the page sees the drag go by (dragenter, dragover) but
never its drop, and the engine neither opens what was dropped nor replaces
the page. A real drag: our own GTK drag source in a window beside the
program's, the pointer driven through XTest."""
import subprocess
import tempfile
import time
from pathlib import Path
from urllib.parse import parse_qsl

import pytest

from rig import x11
from rig.desktop import wait_until
from rig.drag_source import SIZE, DragSource, drag, geometry
from rig.pages import PAGE_SENTINEL, page_sentinel
from rig.site import SITE_HOST

HOME = f"https://{SITE_HOST}/"
COLOUR = "3366aa"

# The page reports each drag event once, with the token its document drew
# when it started, and every 150 ms says it is alive: its token and its
# address. Where it cancels dragenter and dragover it takes drops, and the
# engine would hand it the drop event; where it does not, the engine's own
# handling of a drop opens what was dropped.
PAGE = """<!doctype html><html><head><meta charset=utf-8><title>drop target</title>
<script>
const token = Math.random().toString(36).slice(2);
const reported = new Set();
function report(what) {
  if (reported.has(what)) return;
  reported.add(what);
  fetch('/saw-' + what + '?' + token);
}
for (const type of ['dragenter', 'dragover', 'dragleave', 'drop']) {
  addEventListener(type, e => {
    report(type);
    if (TAKES_DROPS && type !== 'dragleave') e.preventDefault();
  });
}
setInterval(() => fetch('/alive?' + new URLSearchParams({token, href: location.href})), 150);
</script>SENTINEL</head>
<body style="margin:0;height:100vh;background:#COLOUR"></body></html>"""


def page(takes_drops):
    return PAGE.replace("TAKES_DROPS", "true" if takes_drops else "false").replace(
        "COLOUR", COLOUR).replace("SENTINEL", PAGE_SENTINEL)


def alive_reports(site, since=0.0):
    out = []
    for r in site.requested("/alive"):
        if r["time"] >= since:
            out.append(dict(parse_qsl(r["path"].split("?", 1)[1])))
    return out


def painted(window, display):
    """The page's colour shows in the window, at a point off the drags' paths
    (where the drag icon may linger)."""
    w, h = x11.inner_size(window, display.env)
    return x11.pixel(window, w * 3 // 4, h * 3 // 4, display.env) == COLOUR


def saw(site, event):
    """The tokens of the documents that reported the drag event."""
    return [r["path"].split("?", 1)[1] for r in site.requested("/saw-" + event)]


@pytest.fixture
def dropped_file():
    d = Path(tempfile.mkdtemp(prefix="fernlake-drop-"))
    f = d / "dropped file.txt"
    f.write_text("the dropped file's contents\n")
    yield f
    f.unlink()
    d.rmdir()


@pytest.fixture
def shown(site, launch, display):
    """Starts the program on a page; returns a function that does so and
    gives (program, window, the page's token)."""
    def start(takes_drops):
        site.page("/", page(takes_drops))
        program = launch()
        window = x11.wait_for_window(program.pid, display.env)
        reports = wait_until(lambda: alive_reports(site), 20, message="the page to load")
        wait_until(lambda: painted(window, display), 10, message="the page to paint")
        return program, window, reports[0]["token"]
    return start


@pytest.fixture
def source(display):
    """Starts our drag source offering one URI, its window left of the
    program's window (or right of it without room there)."""
    started = []

    def start(uri, window):
        x, y, w, _ = geometry(window, display.env)
        left = x - SIZE - 40
        s = DragSource(display.env, uri, left if left >= 0 else x + w + 40, y + 50)
        started.append(s)
        return s

    yield start
    for s in started:
        s.close()


def managed_windows(pid, env):
    """The program's windows the window manager lists. (GTK's drop handling
    maps an off-screen 1x1 override-redirect window of its own to fetch the
    dragged data; no user sees it.)"""
    out = subprocess.run(["wmctrl", "-l", "-p"], env=env, capture_output=True, text=True,
                         check=True).stdout
    return [int(f[0], 16) for f in (line.split() for line in out.splitlines())
            if int(f[2]) == pid]


def centre(geom):
    x, y, w, h = geom
    return x + w // 2, y + h // 2


def assert_page_stayed(site, program, window, display, token, since):
    """After a sentinel navigation the page makes once the drag has ended,
    the same document is still shown at the same address, in the one
    window, and the site was not asked for the home page again."""
    settled = page_sentinel(site)
    later = wait_until(lambda: alive_reports(site, settled), 5,
                       message="the page to report after the drag (gone if it was replaced)")
    assert {(r["token"], r["href"]) for r in later} == {(token, HOME)}, \
        "the page was replaced, reloaded or moved"
    assert len(site.requested("/")) == 1
    assert program.proc.poll() is None
    assert managed_windows(program.pid, display.env) == [window]
    assert painted(window, display)


# (page takes drops, what is dropped). A page taking drops would get the
# drop event from the engine. On a plain page the engine would open what was
# dropped: a file's address the navigation rules refuse as well, but a link
# to a page of the site they allow, so there only the drop handling keeps
# the page where it is.
DROPS = {
    "file-on-page-taking-drops": (True, "file"),
    "file-on-plain-page": (False, "file"),
    "site-link-on-plain-page": (False, "link"),
}


@pytest.mark.parametrize("case", DROPS)
def test_drop_on_page_is_taken_by_the_program(case, site, display, shown, source, dropped_file):
    takes_drops, what = DROPS[case]
    site.page("/elsewhere", "<!doctype html><title>elsewhere</title>")
    program, window, token = shown(takes_drops)
    uri = dropped_file.as_uri() if what == "file" else f"https://{SITE_HOST}/elsewhere"
    src = source(uri, window)

    mark = len(src.log())
    target = geometry(window, display.env)
    x, y, w, h = target
    drag(display.env, [centre(geometry(src.window, display.env)), (x + 60, y + 60),
                       (x + w // 3, y + h // 3), centre(target)])
    released = time.monotonic()
    wait_until(lambda: "end" in src.since(mark), 10, message="the drag to end")

    # The program asked for the URI list and finished the drop as done.
    events = src.since(mark)
    assert "data-get" in events
    assert not [e for e in events if e.startswith("failed")], events
    # The drag reached the page...
    wait_until(lambda: saw(site, "dragover"), 5, message="the page's dragover")
    assert saw(site, "dragenter") == [token] and saw(site, "dragover") == [token]
    # ...but its drop did not, and nothing was opened in its place.
    assert_page_stayed(site, program, window, display, token, released)
    assert saw(site, "drop") == []
    assert site.requested("/elsewhere") == []


def test_drag_that_leaves_the_window_changes_nothing(site, display, shown, source,
                                                      dropped_file):
    program, window, token = shown(True)
    src = source(dropped_file.as_uri(), window)

    mark = len(src.log())
    target = geometry(window, display.env)
    x, y, w, h = target
    sx, sy, _, _ = start = geometry(src.window, display.env)
    # Across the page and out again, let go on the bare desktop below the
    # drag source.
    desktop = (sx + SIZE // 2, sy + SIZE + 120)
    assert not (x <= desktop[0] < x + w and y <= desktop[1] < y + h)
    drag(display.env, [centre(start), (x + 60, y + 60), centre(target), (x + 60, y + h // 2),
                       desktop])
    released = time.monotonic()
    wait_until(lambda: "end" in src.since(mark), 10, message="the drag to end")

    # No drop target under the pointer at the release: GTK called it off.
    assert "failed no-target" in src.since(mark)
    wait_until(lambda: saw(site, "dragleave"), 5, message="the page's dragleave")
    assert saw(site, "dragenter") == [token] and saw(site, "dragover") == [token]
    assert_page_stayed(site, program, window, display, token, released)
    assert saw(site, "drop") == []
