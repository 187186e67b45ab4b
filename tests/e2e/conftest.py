import os
from pathlib import Path

import pytest

from rig.desktop import Display, Profile, Program, SessionBus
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


@pytest.fixture
def launch(display, bus):
    """Starts the program on the test display with a fresh profile."""
    started = []

    def start(args=(), env=None, profile=None):
        own = profile is None
        profile = profile or Profile()
        full_env = display.child_env({**profile.env, "DBUS_SESSION_BUS_ADDRESS": bus.address,
                                      **(env or {})})
        program = Program(binary(), full_env, args=args, cwd=profile.root)
        program.profile = profile
        started.append((program, profile if own else None))
        return program

    yield start
    for program, profile in started:
        program.close()
        if profile:
            profile.close()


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
