"""The page's prefers-color-scheme follows the desktop's colour scheme, read
from the settings portal at start and followed through its change signal."""
from urllib.parse import parse_qs, urlsplit

import pytest

from rig import portal, x11
from rig.desktop import wait_until
from rig.portal import APPEARANCE, COLOR_SCHEME, Portal
from rig.theme import ThemeVariant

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


def test_follows_changes_and_ignores_other_signals(page, launch, started_portals, bus, display):
    desktop = started_portals(scheme=1)
    program = launch()
    wait_for_reports(page, [("load", True)])
    program_name = desktop.callers()[0]
    window = x11.wait_for_window(program.pid, display.env)
    variant = ThemeVariant(window, display.env)
    try:
        wait_until(lambda: variant.value() == "dark", 10, message="the dark variant")
        before = variant.changes

        # Signals each of which would turn the program light if it were
        # taken for the colour scheme; then, from the portal, the value it
        # already has. They reach the program in this order (the impostor's
        # bus round trip puts its signals ahead), and each setting it makes
        # is one change of the window's variant: had any been taken, a
        # light variant would come before the portal's dark one.
        impostor = portal.connect(bus.address)
        try:
            desktop.emit("org.gnome.desktop.interface", COLOR_SCHEME, 0)
            desktop.emit(APPEARANCE, "contrast", 0)
            portal.emit(impostor, APPEARANCE, COLOR_SCHEME, 0)
            portal.emit(impostor, APPEARANCE, COLOR_SCHEME, 0, destination=program_name)
            portal.bus_round_trip(impostor)
            desktop.set(1)
            wait_until(lambda: variant.value() == "dark" and variant.changes > before, 10,
                       message="the portal's setting")
        finally:
            impostor.close_sync(None)
        assert variant.changes == before + 1, "a signal other than the portal's was taken"
    finally:
        variant.close()
    assert reports(page) == [("load", True)]

    desktop.set(0)
    wait_for_reports(page, [("load", True), ("change", False)])
    desktop.set(1)
    wait_for_reports(page, [("load", True), ("change", False), ("change", True)])
    desktop.set(2)
    wait_for_reports(page, [("load", True), ("change", False), ("change", True),
                            ("change", False)])


def test_no_portal_leaves_the_default_and_waits_for_none(page, launch, display, bus,
                                                          started_portals):
    assert not portal.activatable(bus.address), "the bus would start a real portal"
    # A portal comes up, dark, as soon as the program's Read has been
    # refused for want of one: a program that waited for the name, or asked
    # again, would find it and start dark.
    watch = portal.ReadWatch(bus.address)
    try:
        program = launch()
        wait_until(lambda: watch.refused, 20, message="the program's Read to be refused")
        later = started_portals(scheme=1)
    finally:
        watch.close()
    x11.wait_for_window(program.pid, display.env)
    wait_for_reports(page, [("load", False)])

    # The portal that started later is followed all the same.
    later.set(1)
    wait_for_reports(page, [("load", False), ("change", True)])
    assert program.proc.poll() is None


def test_portal_that_never_answers(page, launch, display, started_portals):
    desktop = started_portals(scheme=1, answer=False)
    program = launch()
    x11.wait_for_window(program.pid, display.env, timeout=20)
    # The home page is asked for while the Read is still unanswered: the
    # program gave up waiting for it (after 5 s; the default D-Bus timeout of
    # 25 s would outlast this wait), and the page is built light.
    wait_until(lambda: page.requested("/"), 20, message="the home page request")
    wait_for_reports(page, [("load", False)], timeout=20)
    assert [m for m, *_ in desktop.reads] == ["Read"]
    assert program.proc.poll() is None


# The portal's answer comes this long after the program's Read arrives:
# past its 5 s wait (which began earlier, with its bus connection) by the
# time its view needs, once the wait is over, to ask for the home page.
PAST_THE_WAIT = 6.5


def test_answer_past_the_wait_comes_after_a_light_start(page, launch, started_portals):
    # When the answer is due the program has either asked for the home page,
    # so it stopped waiting, and the answer is held until the page has
    # reported, or it still waits and takes the answer: the page starts dark.
    desktop = started_portals(scheme=1, delay=PAST_THE_WAIT, hold=lambda: page.requested("/"))
    program = launch()
    wait_until(lambda: reports(page), 20, message="the page's first report")
    assert reports(page) == [("load", False)], "the program waited for the answer"
    # The answer, once it comes, is applied all the same.
    desktop.release()
    wait_for_reports(page, [("load", False), ("change", True)])
    assert [m for m, *_ in desktop.reads] == ["Read"]
    assert program.proc.poll() is None


def test_portal_that_answers_late(page, launch, display, started_portals):
    # The window gives up waiting after 5 s and is built light; the answer
    # that comes later is the desktop's preference all the same and turns the
    # page dark, once; the portal's changes are followed after it.
    desktop = started_portals(scheme=1, answer=False)
    program = launch()
    wait_for_reports(page, [("load", False)], timeout=20)
    window = x11.wait_for_window(program.pid, display.env)
    variant = ThemeVariant(window, display.env)
    try:
        before = variant.changes
        assert desktop.release() == 1
        wait_for_reports(page, [("load", False), ("change", True)])
        wait_until(lambda: variant.value() == "dark" and variant.changes > before, 10,
                   message="the window's dark variant")
        assert variant.changes == before + 1
        desktop.set(0)
        wait_for_reports(page, [("load", False), ("change", True), ("change", False)])
    finally:
        variant.close()
    assert [m for m, *_ in desktop.reads] == ["Read"]
    assert program.proc.poll() is None
