"""Views that pages close themselves: the main webview after window.close(),
then asked for by automation; who may close the main view (the site, not a
foreign page in a pop-up), and that nothing loads the site again after; and
pop-ups that close from their own script or from an unload handler. The
program goes on and ends normally."""
import time

import pytest
from selenium.common.exceptions import WebDriverException

from rig import x11
from rig.desktop import wait_until
from rig.pages import FOREIGN, PAGE_SENTINEL, click, doc, page_sentinel, token
from rig.procs import running
from rig.site import FOREIGN_HOST, SITE_HOST

RED = '<body style="background:#ff0000;margin:0;height:100vh">'


def driver_log(d):
    return d.log.read_text(errors="replace")


def test_automation_after_the_page_closed_the_main_view(driven, display, site):
    site.page("/", doc("closing", RED + '<a id="go" target="_blank" href="/other">other</a>'))
    site.page("/other", doc("other"))
    d = driven()
    s = d.session
    main = s.current_window_handle
    wait_until(lambda: x11.pixel(d.window, 300, 300, display.env) == "ff0000", 20,
               message="the page to paint")
    # A pop-up keeps a browsing context open for automation to work from.
    click(s)
    [popup] = wait_until(lambda: [h for h in s.window_handles if h != main], 10,
                         message="the pop-up's handle")
    s.execute_script("setTimeout(() => window.close(), 0)")
    wait_until(lambda: x11.pixel(d.window, 300, 300, display.env) not in (None, "ff0000"), 10,
               message="the webview to go")
    wait_until(lambda: s.window_handles == [popup], 10, message="the main view's handle to go")
    s.switch_to.window(popup)
    # Automation asks the program for a view again: there is none to give.
    with pytest.raises(WebDriverException, match="failed to create a new browsing context"):
        s.switch_to.new_window("window")
    assert running(d.pid), driver_log(d)
    assert s.window_handles == [popup]
    x11.close_through_wm(d.window, display.env)
    wait_until(lambda: not running(d.pid), 10, message="the program to end")
    assert "Sanitizer" not in driver_log(d)


# A shell that loads the site again after its view closed (a retry, a
# re-created view) would do so well within this. It bounds how long the
# absence of a second home request is watched for; it synchronises nothing.
RETRY_BOUND_S = 3.0

# Asks the opener to close once loaded, then reports to its own host.
ASK_OPENER = ("<script>addEventListener('load', () => {"
              " opener.close(); fetch('/asked', {method: 'POST'}); });</script>")

# Who asks the main view to close while it is on its first history entry,
# where the engine passes on a close from any page that reaches the window:
# the site's own script (a button of the home page); a site page in a
# pop-up, the site reaching itself; a foreign page in a pop-up. Each case:
# the pop-up's page, the host a pop-up that asks reports to, and whether
# the main view closes. The site's pop-up pages carry the page sentinel.
CLOSERS = {
    "the site's own script": ("/popup-idle", None, True),
    "a site page in a pop-up, through its opener": ("/popup-closer", SITE_HOST, True),
    "a foreign page in a pop-up, through its opener": ("/popup-away", FOREIGN_HOST, False),
}


def closer_site(site, popup):
    site.page("/", doc("home", RED + PAGE_SENTINEL +
                       f'<a id="go" target="_blank" rel="opener" href="{popup}">pop-up</a>'
                       '<button id="close" onclick="window.close()">close</button>'))
    site.page("/popup-idle", doc("idle pop-up", PAGE_SENTINEL))
    site.page("/popup-closer", doc("closing pop-up", PAGE_SENTINEL + ASK_OPENER))
    site.page("/popup-away", doc("leaving pop-up",
                                 f"<script>location.href = '{FOREIGN}/closer';</script>"))
    site.page("/closer", doc("foreign closer", ASK_OPENER), host=FOREIGN_HOST)
    site.routes["/asked"] = (204, {}, b"")


@pytest.mark.parametrize("case", CLOSERS)
def test_only_the_site_closes_the_main_view(driven, display, site, case):
    popup_page, asker, closes = CLOSERS[case]
    closer_site(site, popup_page)
    d = driven()
    s = d.session
    main = s.current_window_handle
    wait_until(lambda: x11.pixel(d.window, 300, 300, display.env) == "ff0000", 20,
               message="the page to paint")
    before = token(s)
    # A real click: the pop-up needs a user gesture.
    click(s)
    [popup] = wait_until(lambda: [h for h in s.window_handles if h != main], 10,
                         message="the pop-up's handle")
    if asker:
        wait_until(lambda: site.requested("/asked", host=asker), 10,
                   message="the pop-up's page to ask")
    else:
        click(s, "close")
    if closes:
        # The view goes, the window stays, empty, and the program runs on.
        # (The pop-up may cover the main window: its pixels tell nothing.)
        wait_until(lambda: s.window_handles == [popup], 10, message="the main view to go")
        closed = time.monotonic()
        assert len(x11.visible_windows(d.pid, display.env)) == 2
        # Nothing loads the site again: still one home request once the
        # quiet window is over and a later sentinel of the pop-up's site
        # page has arrived.
        while time.monotonic() < closed + RETRY_BOUND_S:
            assert len(site.requested("/")) == 1, "the site was loaded again"
            time.sleep(0.1)
        page_sentinel(site)
        assert len(site.requested("/")) == 1, "the site was loaded again"
    else:
        # The home page's report, asked for after the close request, is the
        # sentinel: it comes through the main view, which that request
        # would have emptied. The home page is the one it was.
        page_sentinel(site)
        assert main in s.window_handles
        s.switch_to.window(main)
        assert token(s) == before, "the home page was replaced or reloaded"
        assert len(site.requested("/")) == 1
    assert running(d.pid), driver_log(d)
    x11.close_through_wm(d.window, display.env)
    wait_until(lambda: not running(d.pid), 10, message="the program to end")
    assert "Sanitizer" not in driver_log(d)


# How a pop-up closes itself once it has loaded, and whether the engine lets
# it: from its own script; from its script, and again from the unload
# handler that closing runs; from the unload handler of a page it navigates
# away from, which the engine does not pass on: the next page stays.
CLOSE_ON_UNLOAD = "addEventListener('unload', () => window.close());"
CLOSE_ON_LOAD = "addEventListener('load', () => setTimeout(() => window.close(), 0));"
POPUP_CLOSES = {
    "own-script": (CLOSE_ON_LOAD, True),
    "own-script-and-unload-handler": (CLOSE_ON_UNLOAD + CLOSE_ON_LOAD, True),
    "unload-handler-on-navigation": (
        CLOSE_ON_UNLOAD + "addEventListener('load', () => setTimeout(() =>"
                          " location.href = '/next', 0));", False),
}


@pytest.mark.parametrize("case", POPUP_CLOSES)
def test_popup_that_closes_itself(driven, display, site, case):
    script, closes = POPUP_CLOSES[case]
    site.page("/", doc("opener", '<a id="go" target="_blank" href="/popup">pop-up</a>'))
    site.page("/popup", doc("popup", f"<script>{script}</script>"))
    site.page("/next", doc("next"))
    d = driven()
    s = d.session
    main = s.current_window_handle
    click(s)
    wait_until(lambda: site.requested("/popup"), 10, message="the pop-up's page")
    if closes:
        # Its view goes, and with it its handle; its window stays, empty.
        wait_until(lambda: s.window_handles == [main], 10, message="the pop-up's view to go")
    else:
        [popup] = wait_until(lambda: [h for h in s.window_handles if h != main], 10,
                             message="the pop-up's handle")
        s.switch_to.window(popup)
        wait_until(lambda: s.title == "next", 10, message="the pop-up's next page")
        s.switch_to.window(main)
    assert len(x11.visible_windows(d.pid, display.env)) == 2
    assert s.execute_script("return document.title") == "opener"
    assert running(d.pid), driver_log(d)
    x11.close_through_wm(d.window, display.env)
    wait_until(lambda: not running(d.pid), 10, message="the program to end")
    assert "Sanitizer" not in driver_log(d)
