"""Main-window behaviour a user sees, on X11 and on Wayland alike where it
is the same: sizes, title, closing, colour scheme, scale, pop-up sizes, a
page that closes its own window; and the extra mouse buttons on X11, the
one backend here that can inject them."""
import os
import subprocess
from urllib.parse import parse_qs, urlsplit

import pytest

from rig import a11y, web_process, x11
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
# automated pop-up itself, which would hide what the shell does.) Each press
# opens the next pop-up of the list and reports its step.
POPUP_OPENER = """<!doctype html><title>opener</title>
<button id="go"
  onclick="if (step < FEATURES.length) {{ fetch('/clicked?step=' + step);
           window.open('/popup', '_blank', FEATURES[step++]); }}">
open</button>
<script>
const FEATURES = {features};
let step = 0;
addEventListener('load', () => {{ go.focus(); fetch('/ready'); }});
</script>"""


def open_popups(site, start, screen, features):
    """Starts the program on an opener page for the list of window.open
    features; returns the program, its main window and a function that
    opens the next pop-up and returns its window."""
    site.page("/", POPUP_OPENER.format(features=repr(list(features))))
    site.page("/popup", SIZES)
    site.page("/ready", "")
    site.page("/clicked", "")
    program = start()
    main = screen.wait_for_window(program.pid)
    wait_until(lambda: site.requested("/ready"), 20, message="the opener page")
    opened = []

    def next_popup():
        step = len(opened)
        pressed = lambda: any(r["path"] == f"/clicked?step={step}" for r in site.requests)
        # A virtual keyboard's first key can arrive before the window has
        # taken the keyboard: pressed again until the page has seen it.
        for _ in range(10):
            screen.press_key(main, "Return")
            try:
                wait_until(pressed, 2, message="the key press")
                break
            except TimeoutError:
                continue
        # The pop-up titled with its address. On Wayland one that changed
        # size after it was mapped is mapped again, as a new toplevel, so
        # the first one seen may be gone by the time it is read.
        title = f"https://{SITE_HOST}/popup"

        def titled():
            return next((w for w in screen.windows(program.pid)
                         if w != main and w not in opened and screen.title(w) == title), None)

        try:
            popup = wait_until(titled, 30, message="the pop-up")
        except TimeoutError as e:
            raise AssertionError(f"no pop-up window titled {title}: the site saw "
                                 f"{[r['path'] for r in site.requests]}, the screen shows "
                                 f"{[(w, screen.title(w)) for w in screen.windows(program.pid)]}"
                                 ) from e
        opened.append(popup)
        return popup

    return program, main, next_popup


def room(screen, popup, inner):
    """The largest inner size whose whole window fits in the work area: the
    work area less the window manager's frame and the title bar the window
    holds above the page."""
    _, _, width, height = screen.work_rect()
    left, right, top, bottom = screen.frame_extents(popup)
    bar = screen.frame(popup)[1] - inner[1]
    return width - left - right, height - top - bottom - bar


# window.open features -> the pop-up's inner size: the start size without
# both a width and a height; one that does not fit (a huge one, one just
# larger than the work area) is as large as fits with its frame; one that
# fits is kept. The whole window, frame included, is inside the work area.
@pytest.mark.parametrize("features, expected", [
    ("", INNER),
    ("width=500,height=600,left=333,top=444", (500, 600)),
    ("width=1,height=1", (100, 100)),
    ("width=100000,height=100000,left=-5000,top=-5000", ("fit", 100000, 100000)),
    ("width=1919,height=1079", ("fit", 1919, 1079)),
], ids=["no-features", "sensible", "tiny", "huge", "just-larger"])
def test_popup_size(sized, start, screen, features, expected):
    program, main, next_popup = open_popups(sized, start, screen, [features])
    next_popup()

    # A Wayland pop-up that changes size after it was mapped is mapped again
    # (a compositor places a window only as it maps it), as a new toplevel.
    def popup():
        return next((w for w in screen.windows(program.pid) if w != main), None)

    if expected[0] == "fit":
        def fitted():
            window = popup()
            if not sizes(sized) or window is None:
                return False
            inner = sizes(sized)[-1][0]
            space = room(screen, window, inner)
            return inner == (min(expected[1], space[0]), min(expected[2], space[1]))

        wait_until(fitted, 15, message=f"a pop-up as large as fits in the work area with its "
                                       f"frame (so far {sizes(sized)[-3:]})")
        inner = sizes(sized)[-1][0]
    else:
        wait_for_inner(sized, expected)
        inner = expected
    popup = wait_until(popup, 10, message="the pop-up")
    assert screen.frame(popup)[0] == inner[0]
    # The window manager has had the last word on the position once it
    # reports the frame where the resized window is.
    wx, wy, ww, wh = screen.work_rect()

    def inside():
        x, y, w, h = screen.outer(popup)
        return wx <= x and wy <= y and x + w <= wx + ww and y + h <= wy + wh

    try:
        wait_until(inside, 5, message="the whole window inside the work area")
    except TimeoutError as e:
        raise AssertionError(f"the window {screen.outer(popup)} (frame "
                             f"{screen.frame_extents(popup)}) is not inside the work area "
                             f"{screen.work_rect()}") from e


# Only an X11 window manager lets a client place its window, so only there
# could a position the page asks for show.
@pytest.mark.parametrize("backend", ["x11"])
def test_popup_position_is_the_window_managers(sized, start, screen):
    # The reference is where the window manager puts a pop-up that asks for
    # nothing. The second asks for the same size at a place of its own, and
    # lands where the first did.
    program, main, next_popup = open_popups(
        sized, start, screen, ["", "width=1180,height=820,left=333,top=444"])

    def placed(popup, loads):
        # Once its page has loaded, the program has handled the pop-up's
        # features (the ping), and the window manager every request of the
        # program's before that (its round trip).
        wait_until(lambda: len([r for r in sized.requested("/size")
                                if "n=0&why=load" in r["path"]]) >= loads, 15,
                   message="the pop-up's page")
        web_process.ping(popup, screen.env)
        x11.wm_sync(screen.env)
        return screen.outer(popup)

    plain = next_popup()
    reference = placed(plain, 1)
    screen.close_window(plain)
    wait_until(lambda: screen.windows(program.pid) == [main], 10,
               message="the first pop-up to go")
    asked = next_popup()
    assert placed(asked, 2) == reference


# A client of the test display's own: a toplevel with a WM_CLASS, and a
# _NET_WM_PID only when asked, as GTK leaves it out in a Flatpak sandbox.
TOPLEVEL = """
import os, sys
from Xlib import X, Xatom, display
conn = display.Display()
window = conn.screen().root.create_window(0, 0, 200, 100, 0, X.CopyFromParent)
window.set_wm_class("fernlake-probe", "FernlakeProbe")
if sys.argv[1] == "pid":
    window.change_property(conn.intern_atom("_NET_WM_PID"), Xatom.CARDINAL, 32, [os.getpid()])
window.map()
conn.sync()
sys.stdout.write("mapped\\n")
sys.stdout.flush()
sys.stdin.read()
"""


def test_rig_says_why_it_finds_no_window(display):
    # The rig finds a program's windows by _NET_WM_PID. Where there are
    # none it says what the display shows instead.
    with pytest.raises(TimeoutError) as none:
        x11.wait_for_window(os.getpid(), display.env, timeout=0.5)
    assert "no viewable window with a WM_CLASS at all" in str(none.value)

    clients = {}
    try:
        for mark in ("none", "pid"):
            clients[mark] = subprocess.Popen(
                ["/usr/bin/python3", "-c", TOPLEVEL, mark], env=display.child_env(),
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            assert clients[mark].stdout.readline() == "mapped\n"
        # The positive control: a window that carries the pid is found.
        assert x11.wait_for_window(clients["pid"].pid, display.env, timeout=10)
        unmarked = clients["none"].pid
        with pytest.raises(TimeoutError) as missing:
            x11.wait_for_window(unmarked, display.env, timeout=0.5)
        said = str(missing.value)
        assert "('fernlake-probe', 'FernlakeProbe'), _NET_WM_PID absent, made by process " \
               f"{unmarked}" in said
        assert f"Process {unmarked} made windows without _NET_WM_PID" in said
        assert "/.flatpak-info" in said
    finally:
        for client in clients.values():
            client.stdin.close()
            client.wait(timeout=10)
