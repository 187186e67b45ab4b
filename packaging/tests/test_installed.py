"""The program as the packages install it: started from the .deb unpacked
into a scratch root, and through the AppImage directory's launcher, under
Xvfb against the local test site."""
import os
import sys

import pytest

from conftest import desktop_entry, env_text

sys.path.insert(0, env_text("FERNLAKE_E2E_DIR"))
from rig import x11  # noqa: E402
from rig.desktop import Display, Profile, Program, SessionBus, wait_until  # noqa: E402
from rig.png import read_rgba  # noqa: E402
from rig.site import Site  # noqa: E402


@pytest.fixture
def desktop():
    display, bus, site, profile = Display(), SessionBus(), Site(), Profile()
    # The page reports what the bridge answers it: proof that the program
    # found its web-process extension where this install put it.
    site.page("/", "<!doctype html><title>home</title><p>home</p><script>"
              "const report = t => fetch('/seen?' + encodeURIComponent(t));"
              "window.__BRIDGE_INTERNALS__ ? __BRIDGE_INTERNALS__.invoke('greet')"
              ".then(() => report('resolved'), e => report(String(e)))"
              " : report('no bridge');</script>")
    yield display, bus, site, profile
    for part in (profile, site, bus, display):
        part.close()


def argb(pixel):
    r, g, b, a = pixel
    return (a << 24) | (r << 16) | (g << 8) | b


@pytest.mark.parametrize("how", ["deb", "appdir"])
def test_installed_program_opens_its_window(request, desktop, how):
    display, bus, site, profile = desktop
    app_id = env_text("FERNLAKE_APP_ID")
    root = request.getfixturevalue("deb_root" if how == "deb" else "appdir")
    start = root / ("usr/bin/" + env_text("FERNLAKE_PROGRAM") if how == "deb" else "AppRun")
    share = root / "usr" / "share"
    entry = desktop_entry(share / "applications" / f"{app_id}.desktop")

    env = display.child_env({**profile.env, "DBUS_SESSION_BUS_ADDRESS": bus.address})
    program = Program(start, env, cwd=profile.root)
    try:
        window = x11.wait_for_window(program.pid, display.env)
        assert x11.title(window, display.env) == entry["Name"] == "Fernlake"
        # The dock matches the window to the entry by its WM_CLASS instance,
        # the entry's own id, which StartupWMClass repeats.
        assert x11.wm_class(window, display.env) == [app_id, "Fernlake"]
        assert entry["StartupWMClass"] == app_id

        _, _, pixels = read_rgba(share / "icons/hicolor/32x32/apps" / f"{app_id}.png")
        icons = wait_until(lambda: x11.net_wm_icons(window, display.env), 5,
                           message="_NET_WM_ICON")
        assert icons == [(32, 32, [argb(p) for p in pixels])]
        wait_until(lambda: site.requested("/"), 10, message="the home page request")
        seen = wait_until(lambda: site.requested("/seen"), 10, message="the bridge's answer")
        assert seen[0]["path"] == "/seen?Command%20greet%20not%20allowed%20by%20ACL"

        if how == "appdir":
            seen = dict(item.split("=", 1) for item in
                        open(f"/proc/{program.pid}/environ").read().split("\0") if "=" in item)
            assert seen["GDK_BACKEND"] == "x11"
            assert seen["GTK_THEME"] == "Adwaita:light"  # the memory backend's default theme
            assert seen["XDG_DATA_DIRS"].startswith(f"{root}/usr/share:")
            assert os.readlink(f"/proc/{program.pid}/exe") == str(root / "usr/bin/fernlake")

        x11.close_through_wm(window, display.env)
        assert program.wait(timeout=10) == 0
        assert program.stdout == b""
    finally:
        program.close()


def test_installed_program_on_wayland_carries_the_entry_id(deb_root):
    """On Wayland the window has no icon of its own: the desktop shows the
    entry's, found by the window's app id."""
    from rig.wayland import Compositor
    app_id = env_text("FERNLAKE_APP_ID")
    entry_path = deb_root / "usr/share/applications" / f"{app_id}.desktop"
    entry = desktop_entry(entry_path)
    compositor, bus, site, profile = Compositor(), SessionBus(), Site(), Profile()
    site.page("/", "<!doctype html><title>home</title><p>home</p>")
    env = compositor.child_env({**profile.env, "DBUS_SESSION_BUS_ADDRESS": bus.address})
    program = Program(deb_root / "usr/bin" / env_text("FERNLAKE_PROGRAM"), env, cwd=profile.root)
    try:
        [window] = compositor.wait_for_window(program.pid)
        assert window["app_id"] == entry_path.stem == entry["StartupWMClass"]
        assert window["name"] == entry["Name"]
        compositor.close_window(window["id"])
        assert program.wait(timeout=10) == 0
    finally:
        program.close()
        for part in (profile, site, bus, compositor):
            part.close()
