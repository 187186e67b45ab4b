import os
from pathlib import Path

import pytest

from rig.desktop import Display, Profile, Program, SessionBus
from rig.screens import BACKENDS
from rig.site import Site

HOME_PAGE = """<!doctype html><html><head><title>Fernlake home</title></head>
<body><h1 id="home">Welcome</h1></body></html>"""


def binary():
    path = os.environ.get("FERNLAKE_BIN")
    if not path:
        pytest.skip("FERNLAKE_BIN is not set; run the tests through CTest")
    return Path(path)


@pytest.fixture
def display():
    d = Display()
    yield d
    d.close()


@pytest.fixture
def bus():
    b = SessionBus()
    yield b
    b.close()


@pytest.fixture
def site():
    s = Site()
    s.page("/", HOME_PAGE)
    yield s
    s.close()


def _launcher(screen, bus):
    started = []

    def start(args=(), env=None, profile=None):
        own = profile is None
        profile = profile or Profile()
        full_env = screen.child_env({**profile.env, "DBUS_SESSION_BUS_ADDRESS": bus.address,
                                     **(env or {})})
        program = Program(binary(), full_env, args=args, cwd=profile.root)
        program.profile = profile
        started.append((program, profile if own else None))
        return program

    def close():
        for program, profile in started:
            program.close()
            if profile:
                profile.close()

    return start, close


@pytest.fixture
def launch(display, bus):
    """Starts the program on the test display with a fresh profile."""
    start, close = _launcher(display, bus)
    yield start
    close()


@pytest.fixture(params=sorted(BACKENDS))
def backend(request):
    """The display backend a test runs on: "wayland" or "x11"."""
    return request.param


@pytest.fixture
def screen(backend):
    """An X display or a Wayland compositor, with the same face (rig.screens)."""
    s = BACKENDS[backend]()
    yield s
    s.close()


@pytest.fixture
def start(screen, bus):
    """Starts the program on the test's screen with a fresh profile."""
    begin, close = _launcher(screen, bus)
    yield begin
    close()


@pytest.fixture
def driven(display, bus):
    """Starts the program under WebDriver; yields the Driver."""
    from rig.webdriver import Driver
    profile = Profile()
    env = display.child_env({**profile.env, "DBUS_SESSION_BUS_ADDRESS": bus.address})
    drivers = []

    def start(page_load_timeout=5):
        d = Driver(binary(), env, page_load_timeout=page_load_timeout)
        drivers.append(d)
        return d

    yield start
    for d in drivers:
        d.close()
    profile.close()
