"""A smoke run of navigation, pop-ups, the page bridge and web data on
Wayland (headless sway); the suites themselves run on X11."""
import contextlib

import pytest
from selenium.webdriver.common.by import By

from rig.catchall import CatchAllSite
from rig.desktop import Profile, Program, SessionBus, wait_until
from rig.pages import assert_refused
from rig.screens import WaylandScreen
from rig.site import FOREIGN_HOST, SITE_HOST
from rig.webdriver import Driver
from conftest import binary

SITE = f"https://{SITE_HOST}"
FOREIGN = f"https://{FOREIGN_HOST}"

HOME = """<!doctype html><title>home</title>
<script>window.token = Math.random();</script>
<a id="away" href="%s/">away</a> <a id="next" href="/next">next</a>
<a id="popup" href="/popup" target="_blank">pop-up</a>""" % FOREIGN

INVOKE = """const [cmd, done] = arguments;
__BRIDGE_INTERNALS__.invoke(cmd).then(r => done({ok: r}), e => done({err: e}));"""


@pytest.fixture(scope="module")
def site():
    # A request the refused link makes anyway reaches a log, whatever host.
    s = CatchAllSite()
    s.page("/", HOME)
    s.page("/next", "<!doctype html><title>next</title>")
    s.page("/popup", "<!doctype html><title>pop-up</title>")
    s.page("/", "<!doctype html><title>elsewhere</title>", host=FOREIGN_HOST)
    yield s
    s.close()


@pytest.fixture(scope="module")
def wayland():
    with contextlib.ExitStack() as stack:
        screen = WaylandScreen()
        stack.callback(screen.close)
        bus = SessionBus()
        stack.callback(bus.close)
        yield screen, bus


@pytest.fixture(scope="module")
def driver(site, wayland):
    screen, bus = wayland
    profile = Profile()
    env = screen.child_env({**profile.env, "DBUS_SESSION_BUS_ADDRESS": bus.address})
    d = Driver(binary(), env, page_load_timeout=10, screen=screen)
    d.session.set_script_timeout(10)
    yield d
    d.close()
    profile.close()


def test_home_page_loads_and_a_refused_link_changes_nothing(driver, site):
    s = driver.session
    s.get(SITE + "/")
    assert s.title == "home"
    # Shown by a sentinel: the page kept its address and document, no
    # window opened, and no host but the site was asked for anything.
    refusal = assert_refused(s, site, lambda: s.find_element(By.ID, "away").click(), ["/"],
                             hosts={SITE_HOST})
    assert refusal.url == SITE + "/"
    # The allowed link beside it is followed.
    s.find_element(By.ID, "next").click()
    wait_until(lambda: s.title == "next", 10, message="the allowed link")


def test_popup_opens(driver, site, wayland):
    screen, _ = wayland
    s = driver.session
    s.get(SITE + "/")
    main = s.current_window_handle
    s.find_element(By.ID, "popup").click()
    wait_until(lambda: len(s.window_handles) == 2, 10, message="the pop-up's handle")
    windows = screen.wait_for_windows(driver.pid, 2)
    [popup] = [w for w in windows if w != driver.window]
    assert screen.title(popup) == SITE + "/popup"
    wait_until(lambda: site.requested("/popup"), 10, message="the pop-up's page")
    screen.close_window(popup)
    wait_until(lambda: s.window_handles == [main], 10, message="the pop-up to close")
    s.switch_to.window(main)


def test_bridge_answers(driver, site):
    s = driver.session
    s.get(SITE + "/")
    assert s.execute_async_script(INVOKE, "greet") == {"err": "Command greet not allowed by ACL"}


LOG_IN = """<!doctype html><title>log in</title>
<script>fetch('/login', {method: 'POST'}).then(() => fetch('/confirmed'));</script>"""
LOGIN = (200, {"Content-Type": "text/plain",
               "Set-Cookie": "session=s3cret; Max-Age=86400; Path=/; Secure; HttpOnly"}, "ok")


def test_login_survives_a_restart(site, wayland):
    screen, bus = wayland
    profile = Profile()
    try:
        site.page("/", LOG_IN)
        site.routes["/login"] = LOGIN
        site.page("/confirmed", "ok")
        env = screen.child_env({**profile.env, "DBUS_SESSION_BUS_ADDRESS": bus.address})
        for run in ("first", "second"):
            program = Program(binary(), env, cwd=profile.root)
            try:
                window = screen.wait_for_window(program.pid)
                wait_until(lambda: site.requested("/confirmed"), 20, message="the login")
                if run == "second":
                    assert "session=s3cret" in site.requested("/")[-1]["headers"].get("Cookie", "")
                screen.close_window(window)
                assert program.wait(timeout=10) == 0
            finally:
                program.close()
            site.requests.clear()
    finally:
        site.page("/", HOME)
        profile.close()
