import configparser
import os
import subprocess
from pathlib import Path

import pytest


def env_path(name):
    value = os.environ.get(name)
    if not value:
        # A fault, not a skip: a run of skips would count as a pass.
        pytest.fail(f"{name} is not set; run the tests through CTest", pytrace=False)
    return Path(value)


def env_text(name):
    return str(env_path(name))


def run(args, **kw):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, **kw)


def desktop_entry(path):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(path)
    return parser["Desktop Entry"]


def one(pattern):
    found = sorted(env_path("FERNLAKE_PACKAGES_DIR").glob(pattern))
    assert len(found) == 1, f"expected one {pattern} in the packages directory, found {found}"
    return found[0]


@pytest.fixture(scope="session")
def deb():
    return one(f"{env_text('FERNLAKE_PACKAGE_NAME')}_{env_text('FERNLAKE_PACKAGE_VERSION')}_*.deb")


@pytest.fixture(scope="session")
def rpm():
    return one(f"{env_text('FERNLAKE_PACKAGE_NAME')}-{env_text('FERNLAKE_PACKAGE_VERSION')}-*.rpm")


@pytest.fixture(scope="session")
def deb_root(deb, tmp_path_factory):
    """The .deb unpacked into a scratch root."""
    root = tmp_path_factory.mktemp("deb-root")
    subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True)
    return root


@pytest.fixture(scope="session")
def appdir():
    d = env_path("FERNLAKE_APPDIR")
    assert d.is_dir(), f"{d} was not built"
    return d
