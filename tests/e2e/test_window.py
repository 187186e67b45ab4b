"""Main-window behaviour a user sees, on X11 and on Wayland alike where it
is the same: sizes, title, closing, colour scheme, scale, pop-up sizes, a
page that closes its own window; and the extra mouse buttons on X11, the
one backend here that can inject them."""
import os
from urllib.parse import parse_qs, urlsplit

import pytest

from rig import a11y, x11
from rig.desktop import Profile, Program, wait_until
from rig.portal import Portal
from rig.screens import BACKENDS
from rig.site import SITE_HOST, SilentSite, Site
from conftest import binary

INNER = (1180, 820)
MINIMUM = (360, 560)

# The page reports its inner size and device pixel ratio when it loads and
# after every resize; n orders the reports.
SIZES = """<!doctype html><title>sizes</title><body style="margin:0"><script>
let n = 0;
function report(why) {
  fetch(`/size?n=${n++}&why=${why}&w=${innerWidth}&h=${innerHeight}&r=${devicePixelRatio}`);
}
report('load');
addEventListener('resize', () => report('resize'));
</script></body>"""


def sizes(site):
    """[(width, height, ratio)] in the order the page sent them."""
    found = []
    for r in site.requested("/size"):
        q = {k: v[0] for k, v in parse_qs(urlsplit(r["path"]).query).items()}
        found.append((int(q["n"]), (int(q["w"]), int(q["h"])), float(q["r"])))
    return [(size, ratio) for _, size, ratio in sorted(found)]


def wait_for_inner(site, expected, timeout=15):
    wait_until(lambda: sizes(site) and sizes(site)[-1][0] == expected, timeout,
               message=f"the page's inner size {expected} (so far {sizes(site)[-3:]})")


@pytest.fixture
def sized(site):
    site.page("/", SIZES)
    site.page("/size", "")
    return site


def title_bar(screen, window, inner):
    """What the window holds above the page: a header bar on Wayland,
    nothing on X11 (the window manager's frame is not the window's)."""
    frame = screen.frame(window)
    assert frame[0] == inner[0], f"the page {inner} is not as wide as the window {frame}"
    return frame[1] - inner[1]


def test_inner_size_at_start_at_least_the_minimum_and_no_maximum(sized, start, screen):
    program = start()
    window = screen.wait_for_window(program.pid)
    assert screen.title(window) == "Fernlake"
    wait_for_inner(sized, INNER)
    bar = title_bar(screen, window, INNER)
    if screen.name == "wayland":
        assert 20 <= bar <= 80, f"a header bar of {bar} pixels"
    else:
        assert bar == 0

    # Smaller than the minimum: the page keeps the minimum.
    screen.resize(window, 200, 200)
    wait_for_inner(sized, MINIMUM)
    assert title_bar(screen, window, MINIMUM) == bar
    # Any size above it: the webview fills the window.
    screen.resize(window, 900, 700)
    wait_for_inner(sized, (900, 700 - bar))
    # Maximized: no maximum holds it back, and the webview still fills it.
    width, _ = screen.work_area()
    screen.maximize(window)

    def fills_the_work_area():
        inner, frame = sizes(sized)[-1][0], screen.frame(window)
        return inner[0] == frame[0] == width and frame[1] - inner[1] == bar

    wait_until(fills_the_work_area, 15,
               message="the webview to fill the maximized window")
    assert program.proc.poll() is None


def test_title_bar(site, start, screen, bus):
    # On Wayland the shell draws a header bar; on X11 the window manager
    # decorates the window, and the window holds no title bar of its own.
    program = start(env={"NO_AT_BRIDGE": "0"})
    screen.wait_for_window(program.pid)
    wait_until(lambda: site.requested("/"), 10, message="the home page request")
    # The web page is in the tree once the window is whole.
    found = wait_until(lambda: (lambda t: t if ("document web", "Fernlake home", True) in t
                                else None)(a11y.tree(program.pid, bus.address)), 20,
                       message="the window's accessible tree")
    assert ("frame", "Fernlake", True) in found
    buttons = [name for role, name, showing in found if role == "push button" and showing]
    labels = [name for role, name, showing in found if role == "label" and showing]
    if screen.name == "wayland":
        assert buttons == ["Minimize", "Maximize", "Close"]
        assert labels == ["Fernlake"]
    else:
        assert buttons == [] and labels == []


def test_window_carries_the_desktop_entry_id(site, start, screen):
    # Desktops match a window to its entry by the Wayland app id, or the
    # X11 WM_CLASS, against the entry's file name and StartupWMClass.
    app_id = os.environ["FERNLAKE_APP_ID"]
    program = start()
    window = screen.wait_for_window(program.pid)
    if screen.name == "wayland":
        assert screen.app_id(window) == app_id
    else:
        assert x11.wm_class(window, screen.env) == [app_id, "Fernlake"]


@pytest.mark.parametrize("backend_name", sorted(BACKENDS))
def test_scale_factor_two_doubles_the_device_pixels(sized, bus, backend_name):
    # GDK_SCALE on X11; on Wayland GTK takes the scale from the output.
    screen = BACKENDS[backend_name](scale=2)
    profile = Profile()
    try:
        env = screen.child_env({**profile.env, "DBUS_SESSION_BUS_ADDRESS": bus.address})
        program = Program(binary(), env, cwd=profile.root)
        try:
            window = screen.wait_for_window(program.pid)
            wait_until(lambda: sizes(sized), 20, message="the page's report")
            assert sizes(sized)[-1] == (INNER, 2.0)
            if backend_name == "x11":
                assert screen.device_size(window) == (2360, 1640)
        finally:
            program.close()
    finally:
        profile.close()
        screen.close()


@pytest.mark.parametrize("answers", [True, False], ids=["site-answers", "site-silent"])
def test_shown_before_the_site_answers_and_closed_with_status_zero(start, screen, answers):
    silent = None if answers else SilentSite()
    try:
        if answers:
            site = Site()
            site.page("/", "<!doctype html><title>home</title>")
        program = start()
        window = screen.wait_for_window(program.pid)
        assert screen.title(window) == "Fernlake"
        if answers:
            wait_until(lambda: site.requested("/"), 10, message="the home page request")
        else:
            # The window is there while the site has answered nothing.
            wait_until(lambda: silent.accepted, 10, message="a connection to the site")
        screen.close_window(window)
        assert program.wait(timeout=10) == 0
        # Nothing from the program or the engine's helper processes, which
        # would otherwise tell of a bare compositor's missing settings portal
        # or of a load cut short.
        assert program.stdout == b"" and program.stderr == b""
    finally:
        if silent:
            silent.close()
        else:
            site.close()


SCHEME = """<!doctype html><title>scheme</title><script>
const query = matchMedia('(prefers-color-scheme: dark)');
let n = 0;
const report = () => fetch(`/scheme?n=${n++}&dark=${query.matches}`);
report();
query.addEventListener('change', report);
</script>"""


def test_colour_scheme_follows_the_portal(site, start, screen, bus):
    site.page("/", SCHEME)
    site.page("/scheme", "")

    def schemes():
        hits = [{k: v[0] for k, v in parse_qs(urlsplit(r["path"]).query).items()}
                for r in site.requested("/scheme")]
        return [h["dark"] == "true" for h in sorted(hits, key=lambda h: int(h["n"]))]

    desktop = Portal(bus.address, scheme=1)
    try:
        program = start()
        screen.wait_for_window(program.pid)
        wait_until(lambda: schemes() == [True], 20, message=f"a dark page (so far {schemes()})")
        desktop.set(0)
        wait_until(lambda: schemes() == [True, False], 10, message="the page turning light")
    finally:
        desktop.close()

# Each page reports when it is shown, so history moves are visible to the
# site even when the engine restores a page from its page cache.
REPORT = """<script>
addEventListener('pageshow', () => fetch('/seen?page=' + document.title));
</script>"""

HOME = f"""<!doctype html><title>home</title>{REPORT}
<body style="height:100vh;margin:0">
<script>
// After the load, so the move adds a history entry instead of replacing one.
addEventListener('load', () => setTimeout(() => {{
  if (!sessionStorage.went) {{ sessionStorage.went = 1; location.href = '/two'; }}
}}, 100));
</script>
</body>"""

TWO = f"""<!doctype html><title>two</title>{REPORT}
<body style="height:100vh;margin:0"></body>"""

# The page logs, in its own order, what it sees of the buttons and what is
# asked of its history: the shell's replay calls history.back() or
# .forward() right after a release the page did not cancel.
TWO_CANCELS_BACK = """<!doctype html><title>two</title>
<script>
const log = [];
const note = what => { log.push(what); fetch('/seen?page=' + log.join('.')); };
history.back = () => note('back');
history.forward = () => note('forward');
addEventListener('pageshow', () => fetch('/seen?page=two'));
addEventListener('mousedown', e => note('down' + e.button));
addEventListener('mouseup', e => {
  note('up' + e.button);
  if (e.button === 3) e.preventDefault();
});
</script><body style="height:100vh;margin:0"></body>"""


def seen(site):
    return [r["path"].split("page=")[1] for r in site.requests if r["path"].startswith("/seen")]


def test_back_and_forward_buttons_move_through_history(site, launch, display):
    site.page("/", HOME)
    site.page("/two", TWO)
    program = launch()
    window = x11.wait_for_window(program.pid, display.env)
    wait_until(lambda: seen(site)[-1:] == ["two"], 15, message="the second page")

    x11.click(window, 8, display.env)
    wait_until(lambda: seen(site)[-1:] == ["home"], 10, message="back to the home page")
    x11.click(window, 9, display.env)
    wait_until(lambda: seen(site)[-1:] == ["two"], 10, message="forward to the second page")
    assert x11.title(window, display.env) == "Fernlake"


def test_page_that_cancels_the_release_stays(site, launch, display):
    site.page("/", HOME)
    site.page("/two", TWO_CANCELS_BACK)
    program = launch()
    window = x11.wait_for_window(program.pid, display.env)
    wait_until(lambda: seen(site)[-1:] == ["two"], 15, message="the second page")

    # Back, whose release the page cancels; then forward, which it lets
    # through: the forward call is the sentinel that the first release was
    # handled in full.
    x11.click(window, 8, display.env)
    x11.click(window, 9, display.env)
    wait_until(lambda: any(s.endswith("forward") for s in seen(site)), 10,
               message="the forward button's history call")
    assert max(seen(site), key=len) == "down3.up3.down4.up4.forward"
    assert "home" not in seen(site)[seen(site).index("two"):]


def test_page_closing_its_window_removes_only_the_webview(site, start, screen):
    # The page asks to close its window once the test has seen it painted.
    site.page("/", """<!doctype html><title>closing</title>
        <body style="background:#ff0000;height:100vh;margin:0">
        <script>
        (function poll() {
          fetch('/permit').then(r => r.text()).then(t => {
            if (t === 'close') window.close(); else setTimeout(poll, 100);
          });
        })();
        </script></body>""")
    site.page("/permit", "wait")
    program = start()
    window = screen.wait_for_window(program.pid)
    wait_until(lambda: screen.pixel(window, 590, 410) == "ff0000", 20,
               message="the page to paint")
    site.page("/permit", "close")
    # The webview goes; the window stays. The window repaints without the
    # webview only after the task that removed it has run, and a window
    # closed with it would have gone in that same task.
    wait_until(lambda: screen.pixel(window, 590, 410) not in (None, "ff0000"), 10,
               message="the webview to go")
    assert program.proc.poll() is None
    assert screen.windows(program.pid) == [window]
    assert screen.title(window) == "Fernlake"
    screen.close_window(window)
    assert program.wait(timeout=10) == 0


# The button has the focus once the page has loaded; a real key press on it
# is the user gesture a pop-up needs. (Under WebDriver the engine sizes an
# automated pop-up itself, which would hide what the shell does.)
POPUP_OPENER = """<!doctype html><title>opener</title>
<button id="go"
  onclick="fetch('/clicked'); opened = opened || window.open('/popup', '_blank', {features})">
open</button>
<script>
let opened = null;
addEventListener('load', () => {{ go.focus(); fetch('/ready'); }});
</script>"""


# window.open features -> the pop-up's inner size: the start size without
# both a width and a height; the work area bounds a huge one.
@pytest.mark.parametrize("features, expected", [
    ("", INNER),
    ("width=500,height=600,left=333,top=444", (500, 600)),
    ("width=1,height=1", (100, 100)),
    ("width=100000,height=100000,left=-5000,top=-5000", "work area"),
], ids=["no-features", "sensible", "tiny", "huge"])
def test_popup_size(sized, start, screen, features, expected):
    sized.page("/", POPUP_OPENER.format(features=repr(features)))
    sized.page("/popup", SIZES)
    sized.page("/ready", "")
    sized.page("/clicked", "")
    program = start()
    main = screen.wait_for_window(program.pid)
    wait_until(lambda: sized.requested("/ready"), 20, message="the opener page")
    # A virtual keyboard's first key can arrive before the window has taken
    # the keyboard: pressed again until the page has seen it (the pop-up
    # opens once).
    for _ in range(10):
        screen.press_key(main, "Return")
        try:
            wait_until(lambda: sized.requested("/clicked"), 2, message="the key press")
            break
        except TimeoutError:
            continue
    try:
        windows = screen.wait_for_windows(program.pid, 2, timeout=30)
    except TimeoutError as e:
        raise AssertionError(f"no pop-up window: the site saw {[r['path'] for r in sized.requests]}"
                             f", the screen shows {screen.windows(program.pid)}") from e
    popup = next(w for w in windows if w != main)
    assert screen.title(popup) == f"https://{SITE_HOST}/popup"

    if expected == "work area":
        width, height = screen.work_area()
        wait_until(lambda: sizes(sized) and sizes(sized)[-1][0][0] == width, 15,
                   message=f"a pop-up as wide as the work area (so far {sizes(sized)})")
        inner = sizes(sized)[-1][0]
        assert height - 100 <= inner[1] <= height
    else:
        wait_for_inner(sized, expected)
        inner = expected
    assert screen.frame(popup)[0] == inner[0]
    # The position is the window manager's, not the page's.
    x, y = screen.position(popup)
    assert x >= 0 and y >= 0
    assert (x, y) != (333, 444)
