"""Views that pages close themselves: the main webview after window.close(),
then asked for by automation, and pop-ups that close from their own script
or from an unload handler. The program goes on and ends normally."""
import pytest
from selenium.common.exceptions import WebDriverException

from rig import x11
from rig.desktop import wait_until
from rig.pages import click, doc
from rig.procs import running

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
