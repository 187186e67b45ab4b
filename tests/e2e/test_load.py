"""Load from a site page, in one program: 10,000 refused commands over each
bridge transport, 1,000 application-origin fetches 50 at a time and 500
navigations in a row. Every command and fetch is answered, nothing
crashes, the page still answers afterwards, and the memory of the
program's whole process tree grows by less than a stated bound. What one
command may leave behind in the UI process and in the web process is
bounded on its own, by the growth between two long runs of commands on one
page."""
import gc
import time

import pytest

from rig.desktop import wait_until
from rig.figures import record
from rig.pages import doc
from rig.procs import helpers, rollup_kib, tree_mib
from rig.site import SITE_HOST, Site
from rig.webdriver import driven_program
from conftest import binary

SITE = f"https://{SITE_HOST}"
COMMANDS = 10_000
COMMANDS_IN_FLIGHT = 100
FETCHES = 1_000
FETCHES_IN_FLIGHT = 50
NAVIGATIONS = 500
REFUSAL = "Command greet not allowed by ACL"

# Growth of the tree's PSS from after the warm-up to the end, in MiB. Seen
# on 2 cores: 0 to 25 MiB over the whole run (the engine keeps some pages of
# the 500-entry history in its page cache, and its JIT and heap caches
# settle at their own sizes). This catches what adds up to tens of MiB over
# the run, say 10 kB or more per navigation or per fetch; 60 MiB leaves room
# for the engine's own variation between runs. It does not catch a leak per
# command: 3 kB kept in the web process per channel message grew the tree
# by 42 to 45 MiB, inside the bound. What a command leaves behind is the
# business of test_memory_per_command below, in each process.
GROWTH_BOUND_MIB = 60

# Counts the page's requests on the ipc scheme: the bridge calls the
# page's fetch.
COUNT_FETCHES = """<script>
window.ipcFetches = 0;
const realFetch = window.fetch;
window.fetch = (url, init) => {
  if (String(url).startsWith('ipc:')) window.ipcFetches++;
  return realFetch(url, init);
};
</script>"""

# n refused commands, inFlight at a time; a tally of every answer.
COMMAND_LOAD = """const [n, inFlight, done] = arguments;
let sent = 0;
const tally = {};
const count = key => { tally[key] = (tally[key] || 0) + 1; };
async function worker() {
  while (sent < n) {
    sent++;
    try { count('resolved: ' + JSON.stringify(await __BRIDGE_INTERNALS__.invoke('greet'))); }
    catch (e) { count(String(e)); }
  }
}
const t0 = performance.now();
Promise.all(Array.from({length: inFlight}, worker))
  .then(() => done({tally, ms: performance.now() - t0, ipcFetches: window.ipcFetches}));"""

FETCH_LOAD = """const [addresses, n, inFlight, done] = arguments;
let sent = 0, ok = 0;
const failures = [];
async function worker() {
  while (sent < n) {
    const address = addresses[sent++ % addresses.length];
    try {
      const r = await fetch(address);
      const body = await r.arrayBuffer();
      if (r.status === 200 && body.byteLength > 0) ok++; else failures.push(address + ' ' + r.status);
    } catch (e) { failures.push(address + ' ' + e); }
  }
}
const t0 = performance.now();
Promise.all(Array.from({length: inFlight}, worker))
  .then(() => done({ok, failures: failures.slice(0, 5), ms: performance.now() - t0}));"""
APP_ADDRESSES = ["fernlake://localhost/", "fernlake://localhost/main.js",
                 "fernlake://localhost/styles.css", "fernlake://localhost/missing.svg"]

# Page n moves on to page n + 1 as soon as it has loaded.
NEXT = """<script>addEventListener('load', () => {
  const n = Number(location.pathname.split('/').pop());
  if (n < LAST) location.href = '/load/nav/' + (n + 1);
});</script>"""


@pytest.fixture(scope="module")
def site():
    s = Site()
    s.page("/", doc("home"))
    s.page("/load/scheme", doc("scheme", "", COUNT_FETCHES))
    # The page's policy forbids the scheme: after one try every command
    # travels over the message channel.
    s.page("/load/channel", doc("channel", "", COUNT_FETCHES),
           headers={"Content-Security-Policy": "connect-src 'self'"})
    s.page("/load/fetch", doc("fetch"))
    for n in range(NAVIGATIONS + 1):
        s.page(f"/load/nav/{n}", doc(f"nav {n}", "", NEXT.replace("LAST", str(NAVIGATIONS))))
    yield s
    s.close()


@pytest.fixture(scope="module")
def desk(site):
    with driven_program(binary(), page_load_timeout=20) as driver:
        driver.session.set_script_timeout(120)
        yield driver


def settled_memory(pid):
    """(PSS, and its anonymous and shared-memory share) of the process tree, in
    MiB, once the test's own garbage is collected and the engine is idle."""
    gc.collect()
    time.sleep(1.5)
    return (round(tree_mib(pid, "Pss"), 1), round(tree_mib(pid, "Pss_Anon", "Pss_Shmem"), 1))


def commands(session, path, n):
    session.get(SITE + path)
    return session.execute_async_script(COMMAND_LOAD, n, COMMANDS_IN_FLIGHT)


def fetches(session, n):
    session.get(SITE + "/load/fetch")
    return session.execute_async_script(FETCH_LOAD, APP_ADDRESSES, n, FETCHES_IN_FLIGHT)


def test_load(desk, site):
    session = desk.session
    # A warm-up of each kind first: the engine's caches, worker threads and
    # JIT settle before the measurement starts.
    for path in ("/load/scheme", "/load/channel"):
        assert commands(session, path, 200)["tally"] == {REFUSAL: 200}
    assert fetches(session, 100)["ok"] == 100
    start = settled_memory(desk.pid)
    started = time.monotonic()

    figures = {}
    for name, path in (("ipc scheme", "/load/scheme"), ("message channel", "/load/channel")):
        r = commands(session, path, COMMANDS)
        assert r["tally"] == {REFUSAL: COMMANDS}, name
        # The commands went over the transport named: on the channel page
        # only those started before the first refused fetch tried the scheme.
        if name == "ipc scheme":
            assert r["ipcFetches"] == COMMANDS
        else:
            assert 1 <= r["ipcFetches"] <= COMMANDS_IN_FLIGHT
        figures[name] = r["ms"]

    r = fetches(session, FETCHES)
    assert (r["ok"], r["failures"]) == (FETCHES, [])
    figures["fetches"] = r["ms"]

    since = time.monotonic()
    session.get(SITE + "/load/nav/0")
    wait_until(lambda: site.requested(f"/load/nav/{NAVIGATIONS}"), 120, interval=0.2,
               message="the last navigation")
    wait_until(lambda: session.execute_script("return document.readyState") == "complete", 10,
               message="the last page")
    figures["navigations"] = (time.monotonic() - since) * 1000
    assert session.current_url == f"{SITE}/load/nav/{NAVIGATIONS}"
    assert all(len(site.requested(f"/load/nav/{n}")) == 1 for n in range(NAVIGATIONS + 1))

    # Still answering: a script, a command, a fetch.
    assert session.execute_async_script(
        "const done = arguments[0]; __BRIDGE_INTERNALS__.invoke('greet').then(done, done);") \
        == REFUSAL
    assert fetches(session, 10)["ok"] == 10
    assert desk.proc.poll() is None
    end = settled_memory(desk.pid)
    growth = round(end[1] - start[1], 1)
    elapsed = time.monotonic() - started
    print(f"tree PSS {start[0]} -> {end[0]} MiB, anonymous {start[1]} -> {end[1]} MiB "
          f"({growth:+} MiB) over {elapsed:.0f} s; "
          + ", ".join(f"{k} {v / 1000:.1f} s" for k, v in figures.items()))
    record("load", f"{COMMANDS} refused commands over the ipc scheme, {COMMANDS_IN_FLIGHT} in "
           "flight", "every one answered with the refusal",
           seconds=round(figures["ipc scheme"] / 1000, 1),
           per_second=round(COMMANDS / figures["ipc scheme"] * 1000))
    record("load", f"{COMMANDS} refused commands over the message channel, "
           f"{COMMANDS_IN_FLIGHT} in flight", "every one answered with the refusal",
           seconds=round(figures["message channel"] / 1000, 1),
           per_second=round(COMMANDS / figures["message channel"] * 1000))
    record("load", f"{FETCHES} application-origin fetches, {FETCHES_IN_FLIGHT} in flight",
           "every one 200 with its body", seconds=round(figures["fetches"] / 1000, 1),
           per_second=round(FETCHES / figures["fetches"] * 1000))
    record("load", f"{NAVIGATIONS} navigations in a row", "each page requested once; the last "
           "one shown", seconds=round(figures["navigations"] / 1000, 1))
    record("load", "memory of the process tree, after the warm-up and at the end",
           f"bound on the growth of its anonymous memory: {GROWTH_BOUND_MIB} MiB",
           pss_mib=f"{start[0]} -> {end[0]}", anonymous_pss_mib=f"{start[1]} -> {end[1]}",
           growth_mib=growth, seconds=round(elapsed))
    assert growth < GROWTH_BOUND_MIB


# What one refused command may leave behind, in bytes: the growth of a
# process's anonymous memory from after a first run of commands to after a
# second, twice as long, divided by the second run's commands.
# The UI process: seen -6 to 19 bytes on either transport; a deliberate leak
# of 1 kB per command showed as 1,022 and 1,145, and the ipc request body
# stream this shell once forgot to release kept about 450.
PER_COMMAND_BOUND_BYTES = 150
# The web process, over the message channel, whose messages this shell's
# web-process extension carries: seen -34 to 54 bytes; 3 kB kept per message
# showed as 3,100 kept natively and 3,254 kept by the page script, 1 kB as
# 1,070. (Over the ipc scheme the engine's own bookkeeping of each fetch
# keeps 70 to 110 bytes here, and a first run on a fresh program leaves it
# still growing, by up to 500: no bound for it.)
WEB_PER_COMMAND_BOUND_BYTES = 400
FIRST_RUN = 10_000
SECOND_RUN = 2 * FIRST_RUN
# Both processes free their script heap's garbage on the engine's own
# timers: the UI process, where the message channel's messages arrive as
# script values, about 10 s after the last one (until then they count for up
# to 10 MiB); the web process collects within a second of the last command
# and gives back its heap's free pages about 10 s later. The least seen over
# this window comes after both.
SETTLE_WINDOW_S = 15.0


def settled_kib(pids, window=SETTLE_WINDOW_S):
    """Each process's anonymous memory once it has let go of its garbage:
    the least seen over the window."""
    gc.collect()
    lowest = [rollup_kib(p, "Pss_Anon") for p in pids]
    deadline = time.monotonic() + window
    while time.monotonic() < deadline:
        time.sleep(0.25)
        lowest = [min(low, rollup_kib(p, "Pss_Anon")) for low, p in zip(lowest, pids)]
    return lowest


def web_process(pid):
    """The program's one web process: the site's pages and the pop-ups share
    it."""
    [web] = helpers(pid, "WebKitWebProcess")
    return web


@pytest.mark.parametrize("transport,path", [("ipc scheme", "/load/scheme"),
                                            ("message channel", "/load/channel")])
def test_memory_per_command(desk, site, transport, path):
    """Two long runs of refused commands on one page, in one program: the
    first warms the UI process and the web process up, and the growth of
    the UI process over the second, divided by its commands, stays under its
    bound; so does the web process's, for the message channel."""
    session = desk.session
    session.get(SITE + path)
    web = web_process(desk.pid)
    runs = []
    for n in (FIRST_RUN, SECOND_RUN):
        r = session.execute_async_script(COMMAND_LOAD, n, COMMANDS_IN_FLIGHT)
        assert r["tally"] == {REFUSAL: n}
        # The same web process throughout: a new one would start from scratch.
        assert web_process(desk.pid) == web
        runs.append(settled_kib([desk.pid, web]))
    # The page stayed on its transport: the channel page tried the scheme
    # only before its first refusal, and never again.
    if transport == "ipc scheme":
        assert r["ipcFetches"] == FIRST_RUN + SECOND_RUN
    else:
        assert 1 <= r["ipcFetches"] <= COMMANDS_IN_FLIGHT
    (ui_first, web_first), (ui_second, web_second) = runs
    ui_per_command = (ui_second - ui_first) * 1024 / SECOND_RUN
    web_per_command = (web_second - web_first) * 1024 / SECOND_RUN
    record("load", f"{FIRST_RUN} then {SECOND_RUN} refused commands over the {transport} "
           "on one page", f"growth of the UI process's anonymous memory over the second run, "
           f"per command; bound {PER_COMMAND_BOUND_BYTES} bytes",
           ui_process_mib=f"{ui_first / 1024:.1f} -> {ui_second / 1024:.1f}",
           bytes_per_command=round(ui_per_command))
    print(f"{transport}: UI process {ui_first / 1024:.1f} -> {ui_second / 1024:.1f} MiB, "
          f"{ui_per_command:.0f} bytes per command; web process {web_first / 1024:.1f} -> "
          f"{web_second / 1024:.1f} MiB, {web_per_command:.0f} bytes per command")
    assert ui_per_command < PER_COMMAND_BOUND_BYTES
    if transport == "message channel":
        record("load", f"{FIRST_RUN} then {SECOND_RUN} refused commands over the {transport} "
               "on one page", "growth of the web process's anonymous memory over the second "
               f"run, per command; bound {WEB_PER_COMMAND_BOUND_BYTES} bytes",
               web_process_mib=f"{web_first / 1024:.1f} -> {web_second / 1024:.1f}",
               bytes_per_command=round(web_per_command))
        assert web_per_command < WEB_PER_COMMAND_BOUND_BYTES
