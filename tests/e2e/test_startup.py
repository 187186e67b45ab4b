"""Start-up, the main window and the exit rule, read with X11 tools."""
import os
import signal
import subprocess
import time
from pathlib import Path

import pytest

from rig import x11
from rig.desktop import Profile, Program, wait_until
from rig.png import read_rgba
from rig.site import FOREIGN_HOST, SITE_HOST, SilentSite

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


def crash_preload():
    """LD_PRELOAD for the crash injector; a sanitizer's runtime must come
    first in a sanitized build."""
    libs = [os.environ["FERNLAKE_CRASH_INJECT"]]
    linked = subprocess.run(["ldd", os.environ["FERNLAKE_BIN"]], capture_output=True,
                            text=True, check=True).stdout
    libs[:0] = [line.split("=>")[1].split()[0] for line in linked.splitlines()
                if "libasan.so" in line and "=>" in line]
    return " ".join(libs)


# How the injected crash ends the process, and what its report says. GLib's
# fatal error ends it by a breakpoint trap, not an abort.
CRASHES = {
    "exception": (signal.SIGABRT, [b"terminate called after throwing an instance of "
                                   b"'std::runtime_error'\n  what():  crash-inject: uncaught\n"]),
    "g_error": (signal.SIGTRAP, [b"ERROR **: ", b"crash-inject: fatal error\n"]),
    "g_assert": (signal.SIGABRT, [b"**\nERROR:", b"assertion failed: (how == nullptr)\n"]),
    "assert": (signal.SIGABRT, [b"Assertion `how == nullptr' failed.\n"]),
}


@pytest.mark.parametrize("how", sorted(CRASHES))
def test_a_crash_leaves_its_report_on_standard_error(site, launch, display, how):
    # Once the loop runs, the injected code writes library chatter of every
    # kind and then crashes the program the given way.
    died_by, reports = CRASHES[how]
    program = launch(env={"LD_PRELOAD": crash_preload(), "CRASH_INJECT": how,
                          "CRASH_INJECT_EXE": os.path.realpath(os.environ["FERNLAKE_BIN"])})
    assert program.wait(timeout=30) == -died_by, program.stderr.decode(errors="replace")
    stderr = program.stderr
    for report in reports:
        assert report in stderr, stderr.decode(errors="replace")
    # The chatter before it stayed muted, and nothing went to standard output.
    assert b"chatter" not in stderr, stderr.decode(errors="replace")
    assert program.stdout == b""


# The home page for the tests below: once loaded it tells the site so
# (GET /loaded), the event after which anything the program does at
# start-up has happened.
LOADED_HOME = """<!doctype html><title>home</title><script>
addEventListener('load', () => fetch('/loaded'));
</script>"""


@pytest.mark.parametrize("args", [["--help"], [f"https://{FOREIGN_HOST}/"],
                                  ["--display=:99"], ["--version", "-x", "file:///etc/passwd"]])
def test_arguments_are_ignored(site, launch, display, args):
    site.page("/", LOADED_HOME)
    # The foreign address is served (the site's certificate names it too),
    # so a request for it would be seen.
    site.page("/", "<!doctype html><title>foreign</title>", host=FOREIGN_HOST)
    program = launch(args=args)
    window = x11.wait_for_window(program.pid, display.env)
    assert x11.title(window, display.env) == "Fernlake"
    # The home page, not an argument, is what loaded, on this display.
    wait_until(lambda: site.requested("/loaded"), 10, message="the home page's load")
    assert len(site.requested("/")) == 1
    assert {r["host"] for r in site.requests} == {SITE_HOST}
    assert program.proc.poll() is None
    assert program.stdout == b""
    assert program.stderr == b""


def home_pages_in_turn():
    """A route for /: the n-th request gets a page that reports, every
    200 ms, that launch n is alive (GET /alive/n)."""
    served = []

    def write(handler):
        served.append(time.monotonic())
        body = (f"<!doctype html><title>launch {len(served)}</title><script>"
                f"setInterval(() => fetch('/alive/{len(served)}?' + Date.now()), 200);"
                "</script>").encode()
        handler.send_response(200)
        for k, v in (("Content-Type", "text/html"), ("Cache-Control", "no-store"),
                     ("Content-Length", str(len(body)))):
            handler.send_header(k, v)
        handler.end_headers()
        handler.wfile.write(body)
    return (200, {}, write)


@pytest.mark.parametrize("closed", [0, 1], ids=["first closed", "second closed"])
def test_two_launches_with_one_home_are_independent(site, launch, display, closed):
    # One user, one home directory: the second launch finds the first's
    # profile in use.
    home = Profile()
    try:
        site.routes["/"] = home_pages_in_turn()
        programs, windows = [], []
        for n in (1, 2):
            programs.append(launch(profile=home))
            windows.append(x11.wait_for_window(programs[-1].pid, display.env))
            wait_until(lambda: site.requested(f"/alive/{n}"), 10,
                       message=f"launch {n}'s page")
        # Two processes, each with its own window; both asked for the site.
        assert windows[0] != windows[1]
        for program, window in zip(programs, windows):
            assert x11.visible_windows(program.pid, display.env) == [window]
            assert program.proc.poll() is None
        assert len(site.requested("/")) == 2

        # Closing one leaves the other running: its page still reports after
        # the closed one has exited.
        kept = 1 - closed
        x11.close_through_wm(windows[closed], display.env)
        assert programs[closed].wait(timeout=10) == 0
        gone = time.monotonic()
        wait_until(lambda: [r for r in site.requested(f"/alive/{kept + 1}") if r["time"] > gone],
                   10, message="the other launch's page after the closed one exited")
        assert programs[kept].proc.poll() is None
        # Waited for: the closed one's windows may still be going, and a
        # search for windows then came back empty once (seen under ASan).
        wait_until(lambda: x11.visible_windows(programs[kept].pid, display.env) ==
                   [windows[kept]], 10, message="the other launch's window")
        x11.close_through_wm(windows[kept], display.env)
        assert programs[kept].wait(timeout=10) == 0
    finally:
        home.close()
