"""A session bus that is there but broken: it accepts the connection and
then never answers, closes it at once, or answers with garbage. The window
opens, the site loads and closing the window ends the program with 0."""
import pytest

from rig import x11
from rig.bad_bus import MODES, BadBus
from rig.desktop import wait_until


@pytest.fixture(params=MODES)
def bad_bus(request):
    b = BadBus(request.param)
    yield b
    b.close()


def test_broken_bus(site, launch, display, bad_bus):
    program = launch(env={"DBUS_SESSION_BUS_ADDRESS": bad_bus.address})
    window = x11.wait_for_window(program.pid, display.env)
    if bad_bus.mode == "silent":
        # The map request does not wait for the bus: the window is on screen
        # while the shell still waits for the portal's first answer, which
        # it does before it builds the webview.
        assert not site.requested("/")
    wait_until(lambda: site.requested("/"), 20, message="the home page request")
    # The program did try this bus.
    assert bad_bus.accepted
    since_connect = site.requested("/")[0]["time"] - bad_bus.accepted[0]
    if bad_bus.mode == "silent":
        # The 5 s wait, once, and no more.
        assert since_connect < 10.0
    else:
        # No wait at all: the 5 s would have to pass first.
        assert since_connect < 5.0
    assert program.proc.poll() is None
    x11.close_through_wm(window, display.env)
    assert program.wait(timeout=10) == 0, program.stderr.decode(errors="replace")[-4000:]
    # Not even the engine's helper processes, which find the same broken bus.
    assert program.stdout == b"" and program.stderr == b""
