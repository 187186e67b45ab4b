"""The page's prefers-color-scheme follows the desktop's colour scheme, read
from the settings portal at start and followed through its change signal."""
import time
from urllib.parse import parse_qs, urlsplit

import pytest

from rig import portal, x11
from rig.desktop import wait_until
from rig.portal import APPEARANCE, COLOR_SCHEME, Portal

# The page reports the media query when it loads and on every change event;
# n orders the reports, which may reach the site out of order.
PAGE = """<!doctype html><title>scheme</title>
<script>
const query = matchMedia('(prefers-color-scheme: dark)');
let n = 0;
function report(why) { fetch(`/scheme?n=${n++}&why=${why}&dark=${query.matches}`); }
report('load');
query.addEventListener('change', () => report('change'));
</script>"""

# Longer than a real change takes to reach the page many times over.
QUIET = 1.5


@pytest.fixture
def page(site):
    site.page("/", PAGE)
    site.page("/scheme", "")
    return site


def reports(site):
    """[(why, dark)] in the order the page sent them."""
    found = []
    for r in site.requested("/scheme"):
        q = {k: v[0] for k, v in parse_qs(urlsplit(r["path"]).query).items()}
        found.append((int(q["n"]), q["why"], q["dark"] == "true"))
    return [(why, dark) for _, why, dark in sorted(found)]


def wait_for_reports(site, expected, timeout=15):
    wait_until(lambda: reports(site) == expected, timeout,
               message=f"the page's reports {expected} (so far {reports(site)})")


@pytest.fixture
def started_portals(bus):
    made = []

    def start(**kwargs):
        p = Portal(bus.address, **kwargs)
        made.append(p)
        return p

    yield start
    for p in made:
        p.close()


@pytest.mark.parametrize("wrap", [1, 2], ids=["value-in-one-variant", "value-in-two-variants"])
def test_dark_at_start(page, launch, started_portals, wrap):
    desktop = started_portals(scheme=1, wrap=wrap)
    program = launch()
    wait_for_reports(page, [("load", True)])
    assert [m for m, *_ in desktop.reads] == ["Read"]
    assert program.proc.poll() is None


def test_follows_changes_and_ignores_other_signals(page, launch, started_portals, bus):
    desktop = started_portals(scheme=1)
    launch()
    wait_for_reports(page, [("load", True)])
    program_name = desktop.callers()[0]

    # The value it already has; then signals each of which would turn the
    # page light if it were taken for the colour scheme. Nothing may follow
    # them that turns it dark again: the engine may fold a quick light-dark
    # round trip into no change at all.
    impostor = portal.connect(bus.address)
    try:
        desktop.set(1)
        desktop.emit("org.gnome.desktop.interface", COLOR_SCHEME, 0)
        desktop.emit(APPEARANCE, "contrast", 0)
        portal.emit(impostor, APPEARANCE, COLOR_SCHEME, 0)
        portal.emit(impostor, APPEARANCE, COLOR_SCHEME, 0, destination=program_name)
        time.sleep(QUIET)
        assert reports(page) == [("load", True)]
    finally:
        impostor.close_sync(None)

    desktop.set(0)
    wait_for_reports(page, [("load", True), ("change", False)])
    desktop.set(1)
    wait_for_reports(page, [("load", True), ("change", False), ("change", True)])
    desktop.set(2)
    wait_for_reports(page, [("load", True), ("change", False), ("change", True),
                            ("change", False)])


def test_no_portal_does_not_delay_start(page, launch, display, bus, started_portals):
    assert not portal.activatable(bus.address), "the bus would start a real portal"
    program = launch()
    x11.wait_for_window(program.pid, display.env)
    wait_until(lambda: page.requested("/"), 10, message="the home page request")
    # Asking a name nobody owns fails at once; only a wait for the 5 s
    # timeout would break this bound.
    assert page.requested("/")[0]["time"] - program.started < 3.0
    wait_for_reports(page, [("load", False)])

    # A portal that starts later is followed all the same.
    started_portals(scheme=0).set(1)
    wait_for_reports(page, [("load", False), ("change", True)])
    assert program.proc.poll() is None


def test_portal_that_never_answers(page, launch, display, started_portals):
    desktop = started_portals(scheme=1, answer=False)
    program = launch()
    x11.wait_for_window(program.pid, display.env, timeout=20)
    wait_until(lambda: page.requested("/"), 20, message="the home page request")
    # The Read gives up after 5 s; the default D-Bus timeout would be 25 s.
    assert page.requested("/")[0]["time"] - program.started < 10.0
    assert [m for m, *_ in desktop.reads] == ["Read"]
    wait_for_reports(page, [("load", False)])

    # The unanswered Read leaves the change signal working.
    desktop.set(1)
    wait_for_reports(page, [("load", False), ("change", True)])
    assert program.proc.poll() is None


def test_portal_that_answers_late(page, launch, display, started_portals):
    # The window gives up waiting after 5 s and is built light; the answer
    # that comes later still turns the page dark.
    desktop = started_portals(scheme=1, answer=False)
    launch()
    wait_for_reports(page, [("load", False)], timeout=20)
    desktop.release()
    wait_for_reports(page, [("load", False), ("change", True)])
    assert [m for m, *_ in desktop.reads] == ["Read"]
