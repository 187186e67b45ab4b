#!/usr/bin/env python3
"""Fernlake side by side with what users would run instead: the floor (a
bare WebKitGTK window), Chromium in app mode and GNOME Web in application
mode, over a local HTTPS site of moderate weight (HTML, CSS, JavaScript, an
image), interleaved, with a fresh profile per run.

Per run it records, from the exec of the program:
  - map:     the first top-level window mapped (X MapNotify, bench/startup.py);
  - request: the home page's request reaching the site;
  - load:    the page's load event, reported by the page to the site and
             stamped there with the same monotonic clock the exec time
             comes from;
  - nav:     the page's navigation start (its performance.timeOrigin,
             carried to the monotonic clock);
  - PSS summed over the whole process tree, 3 s after the load event.
With --trace (bench/startup_trace.c, preloaded into Fernlake, its other
builds and the floor) it also records each run's start-up timeline: the
in-process phase stamps, the kernel's start time of every process of the
tree (/proc/PID/stat), and the site's stamps of the connection, the home
request and the end of its response.
With --warm each measured run is the second start on a profile the same
program used once before (and logged in on: the site sets a session cookie
on the first visit and sees it come back).
It also measures each program's own installed size.

Run through tests/e2e/sandbox.sh (bench/run.sh does). Writes the results as
JSON and prints a summary.

usage: compare.py --out FILE --fernlake BIN --floor BIN [--fernlake-unconfined BIN]
                  [--fernlake-prefix DIR] [--runs N] [--trace SHIM] [--warm]
"""
import argparse
import json
import os
import random
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import time
import threading
import zlib
from pathlib import Path

from Xlib import display as xdisplay

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
sys.path.insert(0, str(HERE))
import rig.desktop as desktop  # noqa: E402
from rig.desktop import Display, Profile, wait_until  # noqa: E402
from rig.portal import Portal  # noqa: E402
from rig.site import SITE_HOST, Site, certs_dir  # noqa: E402
from rig import procs, x11  # noqa: E402
from startup import time_to_map  # noqa: E402

URL = f"https://{SITE_HOST}/"
SETTLE_S = float(os.environ.get("FERNLAKE_BENCH_SETTLE", "3"))
EPIPHANY_APP_ID = "org.gnome.Epiphany.WebApp_fernlakebench"

# --- The site -----------------------------------------------------------------

def png(width, height, seed=9):
    """An RGB PNG of a gradient with noise: about 3 bytes a pixel once
    compressed, like a photograph."""
    rng = random.Random(seed)
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            n = rng.randrange(32)
            rows += bytes(((x * 255 // width + n) & 255, (y * 255 // height + n) & 255,
                           (128 + n) & 255))
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def stylesheet():
    rules = ["body{font:16px/1.5 sans-serif;margin:0;color:#1d2a24;background:#f4f7f5}",
             "header{background:#25573f;color:#fff;padding:1.5em 2em}",
             "main{display:grid;grid-template-columns:repeat(auto-fill,minmax(16em,1fr));"
             "gap:1em;padding:2em}",
             ".card{background:#fff;border-radius:8px;box-shadow:0 1px 4px #0002;padding:1em}",
             "img.hero{width:100%;height:auto;display:block}"]
    for i in range(150):
        rules.append(f".c{i}{{color:hsl({i * 7 % 360},40%,30%);padding:{i % 5}px;"
                     f"border-left:{i % 3}px solid hsl({i * 11 % 360},50%,50%)}}")
    return "\n".join(rules)


def script():
    # Some real work at start-up: a data table built and rendered into cards.
    lines = ["'use strict';", "const items = [];"]
    for i in range(300):
        lines.append(f"items.push({{id:{i},title:'Item {i}',tags:['t{i % 7}','t{i % 11}'],"
                     f"score:{(i * 37) % 101}}});")
    lines.append("""
function render() {
  const main = document.querySelector('main');
  const sorted = items.slice().sort((a, b) => b.score - a.score || a.id - b.id);
  const frag = document.createDocumentFragment();
  for (const it of sorted.slice(0, 120)) {
    const card = document.createElement('section');
    card.className = 'card c' + (it.id % 150);
    card.innerHTML = '<h2>' + it.title + '</h2><p>' + it.tags.join(', ') + ' \\u00b7 ' +
                     it.score + '</p>';
    frag.appendChild(card);
  }
  main.appendChild(frag);
}
render();""")
    return "\n".join(lines)


PAGE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Fernlake benchmark site</title>
<link rel="stylesheet" href="/site.css">
<script src="/app.js" defer></script>
</head><body>
<header><h1>Fernlake</h1><p>A page of moderate weight: a style sheet, a script and an image.</p></header>
<img class="hero" src="/hero.png" alt="" width="480" height="200">
<main>{paragraphs}</main>
<script>
addEventListener('load', () => {{
  const nav = performance.getEntriesByType('navigation')[0] || {{}};
  navigator.sendBeacon('/loaded', JSON.stringify({{
    origin: performance.timeOrigin, now: Date.now(), sinceOrigin: performance.now(),
    requestStart: nav.requestStart, responseEnd: nav.responseEnd,
    domContentLoaded: nav.domContentLoadedEventStart, load: nav.loadEventStart}}));
}});
</script>
</body></html>"""


SESSION = "fernlake_session"


def stamp_connections(site):
    """Stamps every connection once its TLS handshake is done (the server
    socket's accept does the handshake)."""
    site.connections = []
    server = site.server
    accept = server.get_request

    def get_request():
        conn, addr = accept()
        with site.lock:
            site.connections.append(time.monotonic())
        return conn, addr
    server.get_request = get_request


def home_route(html):
    """The home page, written by hand so the end of the response is stamped;
    a visitor without the session cookie is logged in (given one)."""
    body = html.encode()

    def write(handler):
        cookie = handler.headers.get("Cookie") or ""
        handler.send_response(200)
        handler.send_header("Content-Type", "text/html; charset=utf-8")
        handler.send_header("Cache-Control", "no-store")
        handler.send_header("Content-Length", str(len(body)))
        if SESSION not in cookie:
            handler.send_header("Set-Cookie", f"{SESSION}=s{random.randrange(1 << 30)}; "
                                              "Path=/; Secure; HttpOnly; Max-Age=2592000")
        handler.end_headers()
        handler.wfile.write(body)
        handler.wfile.flush()
        with handler.server.site.lock:
            handler.server.site.responses.append(time.monotonic())
    return write


def make_site():
    site = Site()
    site.responses = []
    site.server.site = site
    stamp_connections(site)
    paragraphs = "".join(f'<section class="card c{i}"><h2>Section {i}</h2><p>' +
                         "Lorem ipsum dolor sit amet, consectetur adipiscing elit. " * 4 +
                         "</p></section>" for i in range(24))
    page = PAGE.format(paragraphs=paragraphs)
    site.routes["/"] = (200, {}, home_route(page))
    site.routes["/site.css"] = (200, {"Content-Type": "text/css"}, stylesheet())
    site.routes["/app.js"] = (200, {"Content-Type": "text/javascript"}, script())
    site.routes["/hero.png"] = (200, {"Content-Type": "image/png"}, png(480, 200))
    site.routes["/loaded"] = (204, {}, b"")
    weights = {"/": len(page.encode())}
    weights.update({path: len(site.routes[path][2]) for path in ("/site.css", "/app.js",
                                                                 "/hero.png")})
    return site, weights


# --- The programs ---------------------------------------------------------------

def chromium_binary():
    return os.environ.get("FERNLAKE_BENCH_CHROMIUM") or shutil.which("chromium") or "chromium"


def prepare_chromium(profile):
    """Chromium reads trust anchors from the NSS database in the home
    directory: a fresh one per run, trusting the test CA."""
    db = profile.root / ".pki" / "nssdb"
    if not db.exists():  # a warm start keeps the one made before
        db.mkdir(parents=True)
        subprocess.run(["certutil", "-N", "-d", f"sql:{db}", "--empty-password"], check=True,
                       capture_output=True)
        subprocess.run(["certutil", "-A", "-d", f"sql:{db}", "-n", "Fernlake test CA", "-t",
                        "C,,", "-i", str(certs_dir() / "ca.pem")], check=True,
                       capture_output=True)
    args = [f"--app={URL}", f"--user-data-dir={profile.root / 'chromium'}",
            # This machine's network is closed: no background fetches.
            "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--password-store=basic"]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        args.append("--no-sandbox")  # Chromium refuses to start as root without it
    return args


def prepare_epiphany(profile):
    """GNOME Web's web application: a profile directory of its own holding
    the application's desktop file, as Web creates it."""
    d = profile.root / "data" / EPIPHANY_APP_ID
    d.mkdir(parents=True, exist_ok=True)
    (d / ".app").write_text("")
    (d / f"{EPIPHANY_APP_ID}.desktop").write_text(
        "[Desktop Entry]\nName=Fernlake\n"
        f'Exec=epiphany --application-mode "--profile={d}" {URL}\n'
        "StartupNotify=true\nTerminal=false\nType=Application\nCategories=GNOME;GTK;\n"
        f"StartupWMClass={EPIPHANY_APP_ID}\n")
    return ["--application-mode", f"--profile={d}", URL]


# --- Memory -----------------------------------------------------------------------

def descendants(root):
    """root and every process below it."""
    return [root, *procs.descendants(root)]


def pss_kib(pid):
    return procs.rollup_kib(pid, "Pss")


def role(pid):
    """A short name for a process: its program and, for Chromium, its type."""
    try:
        raw = Path(f"/proc/{pid}/cmdline").read_bytes()
    except OSError:
        return "?"
    # Chromium rewrites its command line as one space-separated string.
    argv = raw.decode(errors="replace").replace("\0", " ").split()
    if not argv:
        return "?"
    name = os.path.basename(argv[0])
    for a in argv[1:]:
        if a.startswith("--type="):
            name += ":" + a[7:]
        elif a.startswith("--utility-sub-type="):
            name += ":" + a.split("=", 1)[1].split(".")[0]
    return name


def tree_memory(pid):
    tree = descendants(pid)
    per = [(role(p), pss_kib(p)) for p in tree]
    return sum(k for _, k in per) / 1024, per, unique_resident_mib(tree)


def _resident_ranges(pid):
    ranges, current = [], None
    for line in Path(f"/proc/{pid}/smaps").read_text().splitlines():
        head = line.split(" ", 1)[0]
        if "-" in head and not head.endswith(":"):
            lo, hi = head.split("-")
            current = (int(lo, 16), int(hi, 16))
        elif line.startswith("Rss:") and current and int(line.split()[1]) > 0:
            ranges.append(current)
    return ranges


def unique_resident_mib(tree):
    """The physical pages the tree maps, each counted once: what PSS sums to
    when nothing outside the tree shares them. PSS also falls when another
    program on the machine maps the same library (a test suite running
    WebKit, say); this figure does not. Needs read access to the page frame
    numbers (root)."""
    import numpy as np
    frames = []
    try:
        for pid in tree:
            with open(f"/proc/{pid}/pagemap", "rb") as f:
                for lo, hi in _resident_ranges(pid):
                    f.seek(lo // 4096 * 8)
                    a = np.frombuffer(f.read((hi - lo) // 4096 * 8), dtype=np.uint64)
                    a = a[(a >> np.uint64(63)) == 1] & np.uint64((1 << 55) - 1)
                    frames.append(a)
    except OSError:
        return None
    if not frames:
        return None
    pfns = np.unique(np.concatenate(frames))
    if pfns.size and pfns[-1] == 0:  # frame numbers hidden: not permitted
        return None
    return pfns.size * 4096 / (1024 * 1024)


def outside_sharers(tree):
    """Processes outside the tree that map the engine's or Chromium's main
    library: they lower the tree's PSS."""
    inside, count = set(tree), 0
    for maps in Path("/proc").glob("[0-9]*/maps"):
        if int(maps.parent.name) in inside:
            continue
        try:
            text = maps.read_text()
        except OSError:
            continue
        if "libwebkit2gtk-4.1" in text or "/usr/lib/chromium/chromium" in text:
            count += 1
    return count


def end_tree(program):
    pids = descendants(program.pid)
    for sig_target in (program.pid,):
        try:
            os.killpg(sig_target, signal.SIGKILL)
        except ProcessLookupError:
            pass
    for p in pids:  # helpers that left the group
        try:
            os.kill(p, signal.SIGKILL)
        except ProcessLookupError:
            pass
    program.proc.wait()
    wait_until(lambda: not any(Path(f"/proc/{p}").exists() and
                               "Z" not in _state(p) for p in pids), 10, 0.02,
               "the program's processes to end")
    program.close()


def _state(pid):
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except OSError:
        return "Z"


# --- Installed size ---------------------------------------------------------------

def file_bytes(paths):
    total = 0
    for p in paths:
        try:
            st = os.lstat(p)
        except OSError:
            continue
        if os.path.isfile(p) and not os.path.islink(p):
            total += st.st_size
    return total


def package_bytes(packages):
    files = []
    for pkg in packages:
        out = subprocess.run(["dpkg", "-L", pkg], capture_output=True, text=True)
        files += out.stdout.split()
    return file_bytes(sorted(set(files)))


def stripped_bytes(binary):
    copy = Path("/tmp") / f"fernlake-bench-strip-{os.getpid()}"
    shutil.copyfile(binary, copy)
    subprocess.run(["strip", "--strip-unneeded", str(copy)], check=True)
    size = copy.stat().st_size
    copy.unlink()
    return size


def installed_sizes(args):
    sizes = {}
    if args.fernlake_prefix and Path(args.fernlake_prefix).is_dir():
        prefix = Path(args.fernlake_prefix)
        all_files = [p for p in prefix.rglob("*") if p.is_file()]
        own = [p for p in all_files if "/bin/" in str(p) or "/icons/" in str(p) or
               "/applications/" in str(p)]
        sizes["fernlake"] = {"bytes": file_bytes(own), "all_bytes": file_bytes(all_files),
                             "how": "cmake --install --strip: program, icons, desktop entry"
                                    " (all installed files, with metainfo, manual and"
                                    " copyright, in all_bytes)"}
    else:
        sizes["fernlake"] = {"bytes": stripped_bytes(args.fernlake),
                             "how": "stripped copy of the program"}
    sizes["floor"] = {"bytes": stripped_bytes(args.floor), "how": "stripped copy of the program"}
    sizes["chromium"] = {"bytes": package_bytes(["chromium", "chromium-common"]),
                         "how": "files of Debian's chromium and chromium-common packages"}
    sizes["epiphany"] = {"bytes": package_bytes(["epiphany-browser", "epiphany-browser-data"]),
                         "how": "files of Debian's epiphany-browser and"
                                " epiphany-browser-data packages"}
    return sizes


# --- One run ----------------------------------------------------------------------

CLK_TCK = os.sysconf("SC_CLK_TCK")


def kernel_start(pid):
    """When the kernel started a process, on the monotonic clock (to the
    kernel's clock tick, 10 ms here)."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    boot_minus_mono = time.clock_gettime(time.CLOCK_BOOTTIME) - time.monotonic()
    return int(fields[19]) / CLK_TCK - boot_minus_mono


def process_starts(tree):
    """The earliest kernel start time of each kind of process in the tree."""
    starts = {}
    for pid in tree:
        try:
            t = kernel_start(pid)
        except (OSError, IndexError, ValueError):
            continue
        r = role(pid)
        starts[r] = min(t, starts.get(r, t))
    return starts


def read_trace(path):
    """The first stamp of each event in a startup_trace file."""
    events = {}
    try:
        lines = Path(path).read_text().splitlines()
    except OSError:
        return events
    for line in lines:
        parts = line.split()
        if len(parts) < 2:
            continue
        t, event = float(parts[0]), parts[1]
        if event == "spawn" and len(parts) > 2:
            event = "spawn:" + parts[2]
        events.setdefault(event, t)
    return events


def close_and_wait(program, env):
    """Closes the program's windows through the window manager, as a user
    would, and waits for the whole tree to end (so it writes its stores)."""
    pids = descendants(program.pid)
    for w in x11.visible_windows(program.pid, env):
        x11.close_through_wm(w, env)
    try:
        program.proc.wait(timeout=15)
    except subprocess.TimeoutExpired:
        pass
    try:
        wait_until(lambda: not any(Path(f"/proc/{p}").exists() and "Z" not in _state(p)
                                   for p in pids), 10, 0.02, "the program's processes to end")
    except Exception:  # noqa: BLE001 - killed below
        pass


def one_run(name, binary, prepare, ctx, trace=None, profile=None, close_after=False):
    own_profile = profile is None
    profile = profile or Profile()
    run_dir = profile.root / "run"
    run_dir.mkdir(mode=0o700, exist_ok=True)
    args = prepare(profile)
    extra_env = {}
    trace_file = run_dir / "startup-trace"
    if trace:
        trace_file.unlink(missing_ok=True)
        extra_env = {"LD_PRELOAD": trace, "FERNLAKE_STARTUP_TRACE": str(trace_file)}
    env = ctx["desk"].child_env({**profile.env, "XDG_RUNTIME_DIR": str(run_dir),
                                 "DBUS_SESSION_BUS_ADDRESS": ctx["bus"].address, **extra_env})
    site, conn, root = ctx["site"], ctx["conn"], ctx["root"]
    with site.lock:
        mark = len(site.requests)
        cmark, rmark = len(site.connections), len(site.responses)
    conn.sync()
    while conn.pending_events():
        conn.next_event()
    program = None
    try:
        program, map_s = time_to_map(conn, root, binary, args, env, profile.root)
        exec_time = program.exec_time

        def loaded():
            with site.lock:
                return [r for r in site.requests[mark:] if r["path"] == "/loaded"]
        beacon = wait_until(loaded, 30, 0.005, f"{name}'s load event")[0]
        with site.lock:
            home = [r for r in site.requests[mark:]
                    if r["path"] == "/" and r["method"] == "GET"]
            first_conn = site.connections[cmark] if len(site.connections) > cmark else None
            response = site.responses[rmark] if len(site.responses) > rmark else None
        page = json.loads(beacon["body"] or b"{}")
        # The page's clock is the wall clock; carry its time origin over to
        # the monotonic clock through the beacon's own send time.
        nav = beacon["time"] - (page["now"] - page["origin"]) / 1000 if page else None
        stderr_bytes = len(program.stderr) + len(program.stdout)
        if close_after:
            time.sleep(0.5)  # the cookie store takes the session
            close_and_wait(program, ctx["desk"].env)
            return {"logged_in": bool(home and SESSION in (home[0]["headers"].get("Cookie") or ""))}
        time.sleep(SETTLE_S)
        tree = descendants(program.pid)
        pss, per, unique = tree_memory(program.pid)
        others = outside_sharers(tree)

        def rel(t):
            return t - exec_time if t is not None else None
        timeline = {"exec (kernel)": rel(kernel_start(program.pid))}
        for kind, t in process_starts(tree).items():
            timeline["process " + kind] = rel(t)
        for event, t in read_trace(trace_file).items():
            timeline[event] = rel(t)
        timeline.update({"map": map_s, "connection": rel(first_conn),
                         "request": rel(home[0]["time"]) if home else None,
                         "response": rel(response), "load": rel(beacon["time"])})
        return {"map": map_s, "load": beacon["time"] - exec_time, "unique": unique,
                "others": others,
                "request": home[0]["time"] - exec_time if home else None,
                "logged_in": bool(home and SESSION in (home[0]["headers"].get("Cookie") or "")),
                "nav": nav - exec_time if nav else None, "pss": pss, "processes": per,
                "page": page, "timeline": timeline, "output_bytes": stderr_bytes}
    finally:
        if program:
            end_tree(program)
        if own_profile and not close_after:
            profile.close()


def warm_run(name, binary, prepare, ctx, trace=None):
    """The second start on a profile: the first logs in and is closed as a
    user closes it; the second is measured."""
    profile = Profile()
    try:
        first = one_run(name, binary, prepare, ctx, trace, profile=profile, close_after=True)
        r = one_run(name, binary, prepare, ctx, trace, profile=profile)
        r["first_logged_in"] = first["logged_in"]
        return r
    finally:
        profile.close()


def summary(values):
    values = sorted(v for v in values if v is not None)
    if not values:
        return None
    return {"min": values[0], "median": statistics.median(values), "max": values[-1],
            "n": len(values)}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--fernlake", required=True)
    ap.add_argument("--floor", required=True)
    ap.add_argument("--fernlake-unconfined", help="Fernlake built without the web-process sandbox")
    ap.add_argument("--fernlake-prefix", help="a `cmake --install --strip` of Fernlake")
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--only", help="comma-separated program keys to run")
    ap.add_argument("--extra", action="append", default=[], metavar="KEY=BINARY",
                    help="another build of Fernlake to run alongside (an experiment)")
    ap.add_argument("--trace", help="bench/startup_trace.c's module, preloaded into the"
                                    " WebKitGTK programs for their start-up timeline")
    ap.add_argument("--no-trace", action="append", default=[], metavar="KEY",
                    help="a program not to trace (to see what the trace costs)")
    ap.add_argument("--warm", action="store_true",
                    help="measure the second start on a profile used (and logged in) before")
    args = ap.parse_args()
    traced = set()

    programs = {
        "fernlake": ("Fernlake", args.fernlake, lambda p: []),
        "floor": ("floor (bare WebKitGTK window)", args.floor, lambda p: [URL]),
        "chromium": ("Chromium --app", chromium_binary(), prepare_chromium),
        "epiphany": ("GNOME Web application mode", shutil.which("epiphany") or "epiphany",
                     prepare_epiphany),
    }
    if args.fernlake_unconfined:
        programs["fernlake_unconfined"] = ("Fernlake, web-process sandbox off",
                                           args.fernlake_unconfined, lambda p: [])
    extras = []
    for extra in args.extra:
        key, binary = extra.split("=", 1)
        programs[key] = (f"Fernlake ({key})", binary, lambda p: [])
        extras.append(key)
    if args.trace:
        traced = {k for k in programs if k not in ("chromium", "epiphany", *args.no_trace)}
    if args.only:
        keep = args.only.split(",")
        if "extras" in keep:  # every build named by --extra
            keep += extras
        programs = {k: v for k, v in programs.items() if k in keep}

    # A session bus on a socket path, as a desktop's is: a sandboxed web
    # process reaches it through WebKit's proxy, which an abstract socket
    # in another network namespace would defeat.
    desktop.BUS_CONFIG = desktop.BUS_CONFIG.replace("unix:tmpdir=/tmp", "unix:dir=/tmp")
    desk = Display()
    bus = desktop.SessionBus()
    portal = Portal(bus.address, scheme=0)  # a desktop answers the colour-scheme query
    site, weights = make_site()
    conn = xdisplay.Display(desk.name)
    # Windows that go before their events are read (Chromium's short-lived
    # ones) make the event mask request fail; that is expected.
    conn.set_error_handler(lambda *error: None)
    ctx = {"desk": desk, "bus": bus, "site": site, "conn": conn, "root": conn.screen().root}
    runs = {k: [] for k in programs}
    failures = {k: 0 for k in programs}
    keys = list(programs)
    try:
        for i in range(args.runs + 1):
            # Each program takes each place in the order in turn.
            order = keys[i % len(keys):] + keys[:i % len(keys)]
            for k in order:
                label, binary, prepare = programs[k]
                run = warm_run if args.warm else one_run
                try:
                    r = run(k, binary, prepare, ctx, args.trace if k in traced else None)
                except Exception as e:  # noqa: BLE001 - reported, run again later
                    failures[k] += 1
                    print(f"round {i} {k}: {e}", file=sys.stderr, flush=True)
                    continue
                if i > 0:  # the first round warms the page cache
                    runs[k].append(r)
                print(f"round {i} {k}: map {r['map'] * 1000:.0f} ms, load "
                      f"{r['load'] * 1000:.0f} ms, PSS {r['pss']:.0f} MiB, unique {r['unique'] or 0:.0f} MiB"
                      f" ({r['others']} outside sharers)", file=sys.stderr,
                      flush=True)
    finally:
        conn.close()
        site.close()
        portal.close()
        bus.close()
        desk.close()

    results = {"runs": args.runs, "settle_s": SETTLE_S, "site_bytes": weights,
               "warm": args.warm, "traced": sorted(traced), "programs": {},
               "sizes": installed_sizes(args)}
    for k, (label, binary, _) in programs.items():
        rs = runs[k]
        results["programs"][k] = {
            "label": label, "binary": str(binary), "failures": failures[k],
            "map": summary(r["map"] for r in rs), "load": summary(r["load"] for r in rs),
            "request": summary(r["request"] for r in rs), "nav": summary(r["nav"] for r in rs),
            "pss": summary(r["pss"] for r in rs),
            "unique": summary(r["unique"] for r in rs),
            "quiet_pss": summary(r["pss"] for r in rs if r["others"] == 0),
            "processes": rs[len(rs) // 2]["processes"] if rs else [],
            "timeline": {e: summary(r["timeline"].get(e) for r in rs)
                         for e in sorted({e for r in rs for e in r["timeline"]})},
            "logged_in": sum(1 for r in rs if r.get("logged_in")),
            "quiet_output": sum(1 for r in rs if not r.get("output_bytes")),
            "raw": [{key: r[key] for key in ("map", "load", "request", "nav", "pss", "unique",
                                                 "others", "timeline")}
                    for r in rs]}
    Path(args.out).write_text(json.dumps(results, indent=1))
    for k, p in results["programs"].items():
        if p["map"]:
            print(f"{p['label']}: map {p['map']['median'] * 1000:.0f} ms, load "
                  f"{p['load']['median'] * 1000:.0f} ms, PSS {p['pss']['median']:.0f} MiB")


if __name__ == "__main__":
    main()
