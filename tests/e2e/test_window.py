"""Main-window behaviour a user sees: extra mouse buttons and a page that
closes its own window."""
import time

from rig import x11
from rig.desktop import wait_until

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

TWO_CANCELS_BACK = """<!doctype html><title>two</title>
<script>
addEventListener('pageshow', () => fetch('/seen?page=two'));
addEventListener('mousedown', e => fetch('/seen?page=down' + e.button));
addEventListener('mouseup', e => {
  fetch('/seen?page=up' + e.button);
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

    x11.click(window, 8, display.env)
    # The page saw DOM button 3 pressed and released, and cancelled the release.
    wait_until(lambda: "up3" in seen(site), 10, message="the mouseup of DOM button 3")
    assert "down3" in seen(site)
    time.sleep(1.0)
    assert seen(site)[-1] != "home"
    assert "home" not in seen(site)[seen(site).index("two"):]


def test_page_closing_its_window_removes_only_the_webview(site, launch, display):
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
    program = launch()
    window = x11.wait_for_window(program.pid, display.env)
    wait_until(lambda: x11.pixel(window, 590, 410, display.env) == "ff0000", 20,
               message="the page to paint")
    site.page("/permit", "close")
    # The webview goes; the window stays.
    wait_until(lambda: x11.pixel(window, 590, 410, display.env) not in (None, "ff0000"), 10,
               message="the webview to go")
    time.sleep(0.5)
    assert program.proc.poll() is None
    assert x11.visible_windows(program.pid, display.env) == [window]
    assert x11.title(window, display.env) == "Fernlake"
    x11.close_through_wm(window, display.env)
    assert program.wait(timeout=10) == 0
