import os
from pathlib import Path

import pytest

from rig.desktop import Display, Profile, Program, SessionBus
from rig.screens import BACKENDS
from rig.site import Site

HOME_PAGE = """<!doctype html><html><head><title>Fernlake home</title></head>
<body><h1 id="home">Welcome</h1></body></html>"""


def _binary_problem(path):
    if not path:
        return "FERNLAKE_BIN is not set; run the tests through CTest"
    if not os.path.isfile(path) or not os.access(path, os.X_OK):
        return f"FERNLAKE_BIN={path} is not an executable file; build it first"
    return None


def pytest_configure(config):
    # Every test here starts the program: without it the run must fail, not
    # end as a row of skips that CTest would count as a pass.
    problem = _binary_problem(os.environ.get("FERNLAKE_BIN"))
    if problem:
        raise pytest.UsageError(problem)


def binary():
    return Path(os.environ["FERNLAKE_BIN"])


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
