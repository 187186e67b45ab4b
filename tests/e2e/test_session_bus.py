"""A session bus that is there but broken: it accepts the connection and
then never answers, closes it at once, or answers with garbage. The window
opens, the site loads and closing the window ends the program with 0.

The programs run as on a desktop, with the toolkit's accessibility bridge
on: it connects to the session bus while the toolkit starts."""
import os

import pytest

from rig import x11
from rig.bad_bus import BadBus
from rig.desktop import Profile, Program, wait_until

# Once loaded, the page tells the site which launch it belongs to.
LOADED_HOME = """<!doctype html><title>home</title><script>
addEventListener('load', () => fetch('/loaded'));
</script>"""


@pytest.fixture
def desktop_launch(display):
    """Starts the program on a bus of its own, accessibility bridge on."""
    started = []

    def start(bus):
        profile = Profile()
        env = display.child_env({**profile.env, "DBUS_SESSION_BUS_ADDRESS": bus.address})
        env.pop("NO_AT_BRIDGE")
        program = Program(os.environ["FERNLAKE_BIN"], env, cwd=profile.root)
        started.append((program, profile))
        return program

    yield start
    for program, profile in started:
        program.close()
        profile.close()


@pytest.fixture
def buses():
    made = {}

    def make(mode):
        if mode not in made:
            made[mode] = BadBus(mode)
        return made[mode]

    yield make
    for b in made.values():
        b.close()


def test_broken_buses(site, display, desktop_launch, buses):
    site.page("/", LOADED_HOME)
    # The silent bus first: its program cannot map a window before it has
    # waited for that bus (up to 5 s). The others, started once it has
    # connected, find a bus that fails at once and must not wait: each loads
    # its page while the silent one still has no window.
    silent_bus = buses("silent")
    silent = desktop_launch(silent_bus)
    wait_until(lambda: silent_bus.accepted, 10, message="the silent bus's connection")
    fast = {mode: desktop_launch(buses(mode)) for mode in ("closing", "garbage")}
    windows = {mode: x11.wait_for_window(p.pid, display.env) for mode, p in fast.items()}
    wait_until(lambda: len(site.requested("/loaded")) == 2, 20,
               message="both pages' loads on the failing buses")
    assert x11.visible_windows(silent.pid, display.env) == [], \
        "a program on a failing bus waited for it"
    assert silent.proc.poll() is None
    for mode, program in fast.items():
        # Tried once, and given up: the accessibility bridge's library waits
        # for ever on a bus that answers garbage.
        assert len(buses(mode).accepted) == 1, f"connections to the {mode} bus"
        x11.close_through_wm(windows[mode], display.env)
        assert program.wait(timeout=10) == 0, program.stderr.decode(errors="replace")[-4000:]
        # Not even the engine's helper processes, which find the same bus.
        assert program.stdout == b"" and program.stderr == b""

    # The silent bus cost its wait and no more: the window, then the page.
    loads = len(site.requested("/loaded"))
    window = x11.wait_for_window(silent.pid, display.env, timeout=20)
    wait_until(lambda: len(site.requested("/loaded")) > loads, 20,
               message="the page's load on the silent bus")
    # Given up once: nobody else in the program (the accessibility bridge,
    # the toolkit) or among its helper processes connected to it.
    assert len(silent_bus.accepted) == 1
    x11.close_through_wm(window, display.env)
    assert silent.wait(timeout=10) == 0, silent.stderr.decode(errors="replace")[-4000:]
    assert silent.stdout == b"" and silent.stderr == b""
