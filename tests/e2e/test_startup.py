"""Start-up, the main window and the exit rule, read with X11 tools."""
import os
import subprocess
import time
from pathlib import Path

import pytest

from rig import x11
from rig.desktop import Profile, Program, wait_until
from rig.png import read_rgba
from rig.site import SilentSite

ICON_DIR = Path(__file__).resolve().parents[2] / "shell" / "icons"
FATAL = 101


def argb(pixel):
    r, g, b, a = pixel
    return (a << 24) | (r << 16) | (g << 8) | b


def test_main_window_properties(site, launch, display):
    program = launch()
    window = x11.wait_for_window(program.pid, display.env)
    assert x11.title(window, display.env) == "Fernlake"
    wait_until(lambda: x11.inner_size(window, display.env) == (1180, 820), 5,
               message="the window's inner size")
    hints = x11.normal_hints(window, display.env)
    assert hints.get("minimum") == (360, 560)
    assert "maximum" not in hints

    width, height, pixels = read_rgba(ICON_DIR / "32x32.png")
    icons = wait_until(lambda: x11.net_wm_icons(window, display.env), 5, message="_NET_WM_ICON")
    assert [(w, h) for w, h, _ in icons] == [(32, 32)]
    assert icons[0][2] == [argb(p) for p in pixels]

    # The home page was asked for, and nothing was written to either stream.
    wait_until(lambda: site.requested("/"), 10, message="the home page request")
    assert program.stdout == b""
    assert program.stderr == b""
    assert program.proc.poll() is None


def test_window_is_mapped_before_the_site_answers(launch, display):
    silent = SilentSite()
    try:
        program = launch()
        window = x11.wait_for_window(program.pid, display.env)
        assert x11.title(window, display.env) == "Fernlake"
        # The engine has reached the site, which has answered nothing.
        wait_until(lambda: silent.accepted, 10, message="a connection to the site")
        assert program.proc.poll() is None
    finally:
        silent.close()


def test_close_through_the_window_manager_exits_zero(site, launch, display):
    program = launch()
    window = x11.wait_for_window(program.pid, display.env)
    wait_until(lambda: site.requested("/"), 10, message="the home page request")
    x11.close_through_wm(window, display.env)
    assert program.wait(timeout=10) == 0
    assert program.stdout == b""


def test_close_while_loading_exits_zero(launch, display):
    silent = SilentSite()
    try:
        program = launch()
        window = x11.wait_for_window(program.pid, display.env)
        # The load is under way: the site has the connection and holds it.
        wait_until(lambda: silent.accepted, 20, message="the site connection")
        x11.close_through_wm(window, display.env)
        assert program.wait(timeout=10) == 0
    finally:
        silent.close()


def test_no_display_is_fatal():
    profile = Profile()
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(profile.env)
    program = Program(os.environ["FERNLAKE_BIN"], env, cwd=profile.root)
    try:
        assert program.wait(timeout=20) == FATAL
        assert program.stderr == b"Failed to initialize gtk backend!: Failed to initialize GTK\n"
        assert program.stdout == b""
    finally:
        program.close()
        profile.close()


@pytest.mark.parametrize("args", [["--help"], ["https://elsewhere.localhost/"],
                                  ["--display=:99"], ["--version", "-x", "file:///etc/passwd"]])
def test_arguments_are_ignored(site, launch, display, args):
    program = launch(args=args)
    window = x11.wait_for_window(program.pid, display.env)
    assert x11.title(window, display.env) == "Fernlake"
    wait_until(lambda: site.requested("/"), 10, message="the home page request")
    assert program.proc.poll() is None
    assert program.stdout == b""


def test_two_launches_are_independent(site, launch, display):
    first = launch()
    second = launch()
    w1 = x11.wait_for_window(first.pid, display.env)
    w2 = x11.wait_for_window(second.pid, display.env)
    assert w1 != w2
    x11.close_through_wm(w1, display.env)
    assert first.wait(timeout=10) == 0
    time.sleep(0.5)
    assert second.proc.poll() is None
    assert x11.visible_windows(second.pid, display.env) == [w2]
    x11.close_through_wm(w2, display.env)
    assert second.wait(timeout=10) == 0
