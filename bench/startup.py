#!/usr/bin/env python3
"""Time from exec to the first window being mapped, Fernlake against the
floor (a bare WebKitGTK window), interleaved, over a local HTTPS site.

Run through tests/e2e/sandbox.sh (bench/run-startup.sh does); prints a
Markdown table of min / median / max in milliseconds.

usage: startup.py FERNLAKE BARE_WINDOW [RUNS]
"""
import statistics
import sys
import time
from pathlib import Path

from Xlib import X, display as xdisplay

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from rig.desktop import Display, Profile, Program, SessionBus, wait_until  # noqa: E402
from rig.site import Site  # noqa: E402
from rig import x11  # noqa: E402

PAGE = """<!doctype html><html><head><title>Bench</title>
<style>body{font:16px sans-serif;margin:2em}</style></head>
<body><h1>Fernlake</h1><p>A page of moderate weight.</p>
<script>document.body.dataset.ready = "1";</script></body></html>"""


def time_to_map(conn, root, binary, args, env, cwd):
    """Starts the program and returns (program, seconds until its first
    top-level window is mapped)."""
    net_wm_pid = conn.intern_atom("_NET_WM_PID")
    root.change_attributes(event_mask=X.SubstructureNotifyMask)
    conn.sync()
    while conn.pending_events():
        conn.next_event()
    start = time.monotonic()
    program = Program(binary, env, args=args, cwd=cwd)
    program.exec_time = start
    watched = set()
    deadline = start + 30
    while time.monotonic() < deadline:
        ev = conn.next_event()
        if ev.type == X.CreateNotify and ev.parent == root:
            # The client window, before the window manager reparents it.
            ev.window.change_attributes(event_mask=X.StructureNotifyMask)
            watched.add(ev.window.id)
        elif ev.type == X.MapNotify and ev.window.id in watched:
            try:
                pid = ev.window.get_full_property(net_wm_pid, X.AnyPropertyType)
            except Exception:
                continue
            if pid and pid.value[0] == program.pid:
                return program, time.monotonic() - start
    raise TimeoutError(f"{binary} mapped no window")


def summary(values):
    ms = sorted(v * 1000 for v in values)
    return min(ms), statistics.median(ms), max(ms)


def main():
    fernlake, bare = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    desk = Display()
    bus = SessionBus()
    site = Site()
    site.page("/", PAGE)
    conn = xdisplay.Display(desk.name)
    root = conn.screen().root
    programs = {
        "fernlake": (fernlake, []),
        "floor (bare WebKitGTK window)": (bare, ["https://fernlake.localhost/"]),
    }
    results = {name: [] for name in programs}
    try:
        for i in range(runs + 1):
            order = list(programs.items())
            if i % 2:
                order.reverse()
            for name, (binary, args) in order:
                profile = Profile()
                env = desk.child_env({**profile.env, "DBUS_SESSION_BUS_ADDRESS": bus.address})
                program, seconds = time_to_map(conn, root, binary, args, env, profile.root)
                if i > 0:  # the first round warms the page cache
                    results[name].append(seconds)
                for w in x11.visible_windows(program.pid, desk.env):
                    x11.close_through_wm(w, desk.env)
                try:
                    program.wait(timeout=10)
                except Exception:
                    pass
                program.close()
                profile.close()
    finally:
        conn.close()
        site.close()
        bus.close()
        desk.close()

    floor = statistics.median(results["floor (bare WebKitGTK window)"])
    print(f"exec -> window mapped, {runs} interleaved runs each (ms)\n")
    print("| program | min | median | max | median / floor |")
    print("|---|---:|---:|---:|---:|")
    for name, values in results.items():
        lo, med, hi = summary(values)
        print(f"| {name} | {lo:.1f} | {med:.1f} | {hi:.1f} | {med / (floor * 1000):.3f} |")


if __name__ == "__main__":
    main()
