#!/usr/bin/env python3
"""Writes docs/benchmarks.md and docs/benchmarks.png from the results of
bench/run.sh: the side-by-side comparison (bench/compare.py) and the
in-process benchmarks.

usage: report.py RESULTS_DIR DOCS_DIR
RESULTS_DIR holds compare.json (and compare-warm.json for the warm mode),
decision.json, origin.json, origin_fetch.txt, bridge.txt and conditions.json.
"""
import json
import re
import statistics
import sys
from pathlib import Path

ORDER = ["fernlake", "fernlake_unconfined", "floor", "chromium", "epiphany"]
MIB = 1024 * 1024


def load_json(path):
    try:
        return json.loads(Path(path).read_text())
    except (OSError, ValueError):
        return None


def ms(x):
    return f"{x * 1000:.0f}"


def table_rows(markdown):
    """The data rows of the first Markdown table in a text, as lists of cells."""
    rows = []
    for line in markdown.splitlines():
        if line.startswith("|") and not line.startswith("|---"):
            rows.append([c.strip() for c in line.strip().strip("|").split("|")])
    return rows[1:] if rows else []


# The start-up timeline: (key in compare.py's timeline, what it is, source).
PHASES = [
    ("exec (kernel)", "exec", "kernel: /proc/PID/stat start time of the program"),
    ("preloaded", "libraries linked, main next", "trace: preload constructor"),
    ("gtk-init", "GTK initialised", "trace: gtk_init_check returned"),
    ("app-registered", "GTK application registered", "trace: g_application_register returned"),
    ("bus-connect", "session bus connected", "trace: g_dbus_connection_new_for_address_sync"),
    ("web-context", "web context built", "trace: WebKitWebContext constructed"),
    ("spawn:network", "network process spawned", "trace: g_subprocess_launcher_spawnv"),
    ("process WebKitNetworkProcess", "network process started", "kernel"),
    ("webview", "webview built", "trace: WebKitWebView constructed"),
    ("load-uri-begin", "load started", "trace: webkit_web_view_load_uri called"),
    ("spawn:dbus-proxy", "D-Bus proxy spawned (sandbox)", "trace: g_subprocess_launcher_spawnv"),
    ("spawn:web", "web process spawned", "trace: g_subprocess_launcher_spawnv"),
    ("process WebKitWebProcess", "web process started", "kernel"),
    ("process chromium:renderer", "renderer started", "kernel"),
    ("process chromium:utility:network", "network service started", "kernel"),
    ("bus-call", "portal read answered", "trace: g_dbus_connection_call_sync returned"),
    ("window-shown", "window shown", "trace: gtk_widget_show_all returned"),
    ("map", "window mapped", "X MapNotify"),
    ("connection", "first connection at the site", "site: TLS handshake done"),
    ("load-started", "load started (engine signal)", "trace: load-changed STARTED"),
    ("request", "home request at the site", "site"),
    ("response", "home response sent", "site"),
    ("load-committed", "load committed", "trace: load-changed COMMITTED"),
    ("load", "load event", "site: the page's beacon"),
    ("load-finished", "load finished", "trace: load-changed FINISHED"),
]
# Consecutive stretches drawn in the chart's timeline.
SPANS = [("exec (kernel)", "preloaded", "link"), ("preloaded", "gtk-init", "GTK init"),
         ("gtk-init", "web-context", "to web context"),
         ("web-context", "load-uri-begin", "to load start"),
         ("load-uri-begin", "process WebKitWebProcess", "web process launch"),
         ("process WebKitWebProcess", "request", "web process start-up"),
         ("request", "response", "site"), ("response", "load", "page load")]
SPAN_COLOURS = ["#c9d8cf", "#9fbfad", "#79a68e", "#5b8f73", "#c7893a", "#8a6d3b", "#555555",
                "#25573f"]


def timeline_medians(program):
    return {k: v["median"] for k, v in (program.get("timeline") or {}).items() if v}


def timeline_chart(ax, results, title):
    p = results["programs"]
    progs = [k for k in ["fernlake", *[k for k in p if k not in ORDER], "floor", "chromium"]
             if k in p and p[k].get("timeline")]
    for row, k in enumerate(progs):
        t = timeline_medians(p[k])
        if k == "chromium":
            spans = [("exec (kernel)", "process chromium:renderer", "to renderer start",
                      SPAN_COLOURS[4]),
                     ("process chromium:renderer", "request", "renderer to request",
                      SPAN_COLOURS[5])]
        else:
            spans = [(a, b, n, c) for (a, b, n), c in zip(SPANS[:6], SPAN_COLOURS)]
        spans += [(a, b, n, c) for (a, b, n), c in zip(SPANS[6:], SPAN_COLOURS[6:])]
        for a, b, name, colour in spans:
            if a in t and b in t and t[b] > t[a]:
                ax.barh(row, (t[b] - t[a]) * 1000, left=t[a] * 1000, color=colour,
                        label=name, height=0.6)
        if "map" in t:
            ax.plot([t["map"] * 1000] * 2, [row - 0.4, row + 0.4], color="#b22222", lw=2,
                    label="window mapped")
    handles, labels = ax.get_legend_handles_labels()
    seen = {}
    for h, lab in zip(handles, labels):
        seen.setdefault(lab, h)
    ax.legend(seen.values(), seen.keys(), fontsize=7, loc="upper left",
              bbox_to_anchor=(1.005, 1.0), ncol=1)
    names = {"fernlake": "Fernlake", "floor": "floor", "chromium": "Chromium --app",
             "fernlake_unconfined": "Fernlake, sandbox off"}
    ax.set_yticks(range(len(progs)), [names.get(k, f"Fernlake ({k})") for k in progs],
                  fontsize=8)
    ax.invert_yaxis()
    ax.set_xlabel("ms from exec (medians)")
    ax.set_title(title)
    ax.grid(axis="x", alpha=0.3)


def chart(results, path, warm=None):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    progs = [k for k in ORDER if k in results["programs"] and results["programs"][k]["map"]]
    short = {"fernlake": "Fernlake", "fernlake_unconfined": "Fernlake\nsandbox off",
             "floor": "floor\n(bare WebKitGTK)", "chromium": "Chromium\n--app",
             "epiphany": "GNOME Web\napp mode"}
    labels = [short[k] for k in progs]
    rows = 1 + sum(1 for r in (results, warm) if r and any(
        v.get("timeline") for v in r["programs"].values()))
    fig = plt.figure(figsize=(13, 5 + 3.2 * (rows - 1)))
    grid = fig.add_gridspec(rows, 2, width_ratios=[3, 2], height_ratios=[5] + [3.2] * (rows - 1))
    ax1, ax2 = fig.add_subplot(grid[0, 0]), fig.add_subplot(grid[0, 1])
    row = 1
    for r, name in ((results, "fresh profile"), (warm, "warm: second start, logged in")):
        if r and any(v.get("timeline") for v in r["programs"].values()):
            timeline_chart(fig.add_subplot(grid[row, :]), r, f"Start-up timeline, {name}")
            row += 1
    x = range(len(progs))
    width = 0.38
    colours = {"map": "#5b8f73", "load": "#25573f"}
    for j, (key, name) in enumerate((("map", "exec → window mapped"),
                                     ("load", "exec → page load event"))):
        meds = [results["programs"][k][key]["median"] * 1000 for k in progs]
        lo = [m - results["programs"][k][key]["min"] * 1000 for m, k in zip(meds, progs)]
        hi = [results["programs"][k][key]["max"] * 1000 - m for m, k in zip(meds, progs)]
        pos = [i + (j - 0.5) * width for i in x]
        ax1.bar(pos, meds, width, yerr=[lo, hi], capsize=3, label=name, color=colours[key])
        for p, m in zip(pos, meds):
            ax1.text(p, m / 2, f"{m:.0f}", ha="center", va="center", color="white", fontsize=8)
    ax1.set_xticks(list(x), labels, fontsize=8)
    ax1.set_ylabel("ms (median; bars show min–max)")
    ax1.set_title(f"Start-up, {results['runs']} interleaved runs each")
    ax1.legend(fontsize=8, loc="upper left")
    ax1.grid(axis="y", alpha=0.3)

    meds = [results["programs"][k]["pss"]["median"] for k in progs]
    lo = [m - results["programs"][k]["pss"]["min"] for m, k in zip(meds, progs)]
    hi = [results["programs"][k]["pss"]["max"] - m for m, k in zip(meds, progs)]
    ax2.bar(list(x), meds, 0.6, yerr=[lo, hi], capsize=3, color="#8a6d3b")
    for i, m in zip(x, meds):
        ax2.text(i, m / 2, f"{m:.0f}", ha="center", va="center", color="white", fontsize=8)
    ax2.set_xticks(list(x), labels, fontsize=8)
    ax2.set_ylabel("MiB")
    ax2.set_title(f"PSS of the process tree, {results['settle_s']:.0f} s after load")
    ax2.grid(axis="y", alpha=0.3)
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def comparison_section(res, cond):
    p = res["programs"]
    floor = p["floor"]
    sizes = res["sizes"]
    out = []
    out.append("| program | window mapped, ms (min / median / max) | × floor "
               "| load event, ms (min / median / max) | × floor | home request at site, ms "
               "(median) | PSS MiB (min / median / max) | − floor, MiB | unique pages MiB (median) "
               "| own installed size |")
    out.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for k in ORDER:
        if k not in p or not p[k]["map"]:
            continue
        r = p[k]
        size = sizes.get(k, sizes.get("fernlake") if k == "fernlake_unconfined" else None)
        size_text = f"{size['bytes'] / MIB:.2f} MiB" if size else ""
        if size and size["bytes"] < MIB:
            size_text = f"{size['bytes'] / 1024:.0f} KiB"
        req = r["request"]["median"] if r["request"] else None
        out.append(
            f"| {r['label']} | {ms(r['map']['min'])} / **{ms(r['map']['median'])}** / "
            f"{ms(r['map']['max'])} | {r['map']['median'] / floor['map']['median']:.2f} | "
            f"{ms(r['load']['min'])} / **{ms(r['load']['median'])}** / {ms(r['load']['max'])} | "
            f"{r['load']['median'] / floor['load']['median']:.2f} | "
            f"{ms(req) if req else ''} | "
            f"{r['pss']['min']:.0f} / **{r['pss']['median']:.0f}** / {r['pss']['max']:.0f} | "
            f"{r['pss']['median'] - floor['pss']['median']:+.0f} | "
            f"{r['unique']['median']:.0f} | {size_text} |" if r.get("unique") else
            f"{r['pss']['median'] - floor['pss']['median']:+.0f} | | {size_text} |")
    out.append("")
    shared = {k: sum(1 for r in v["raw"] if r.get("others")) for k, v in p.items()}
    if any(shared.values()):
        out.append("PSS falls when another program on the machine maps the same libraries "
                   "(another WebKit or Chromium process outside the tree). Runs measured "
                   "while one did: " + ", ".join(f"{p[k]['label']} {n} of {len(p[k]['raw'])}"
                                                 for k, n in shared.items()) +
                   ". Medians of the others: " +
                   ", ".join(f"{p[k]['label']} {p[k]['quiet_pss']['median']:.0f} MiB "
                             f"({p[k]['quiet_pss']['n']} runs)"
                             for k in ORDER if k in p and p[k].get("quiet_pss")) + ".")
        out.append("")
    out.append("*Unique pages*: the physical pages the tree maps, each counted once "
               "(`/proc/PID/pagemap`) — what PSS sums to when nothing outside the tree shares "
               "a page, and unmoved by other programs; it counts in full the pages the tree "
               "shares with the X server and other system processes.")
    out.append("")
    fails = {k: v["failures"] for k, v in p.items() if v["failures"]}
    if fails:
        out.append("Runs that failed and were left out: " +
                   ", ".join(f"{p[k]['label']} {n}" for k, n in fails.items()) + ".")
        out.append("")
    return out


def extras_section(res):
    """Other builds of Fernlake run alongside (bench/run.sh's FERNLAKE_BENCH_EXTRA)."""
    p = res["programs"]
    extra = [k for k in p if k not in ORDER and p[k]["map"]]
    if not extra:
        return []
    floor = p["floor"]
    out = ["### Other builds run alongside", "",
           "| build | window mapped, median ms | × floor | home request, median ms "
           "| load event, median ms | × floor | PSS MiB | unique pages MiB |",
           "|---|---:|---:|---:|---:|---:|---:|---:|"]
    for k in ["fernlake"] + extra:
        r = p[k]
        out.append(f"| {r['label']} | {ms(r['map']['median'])} | "
                   f"{r['map']['median'] / floor['map']['median']:.2f} | "
                   f"{ms(r['request']['median'])} | {ms(r['load']['median'])} | "
                   f"{r['load']['median'] / floor['load']['median']:.2f} | "
                   f"{r['pss']['median']:.0f} | "
                   f"{r['unique']['median'] if r.get('unique') else 0:.0f} |")
    out.append("")
    return out


def targets_section(res):
    p = res["programs"]
    floor, fl, chrome = p["floor"], p["fernlake"], p.get("chromium")
    size = res.get("sizes", {}).get("fernlake", {}).get("bytes")
    rows = [
        ("window mapped ≤ 1.05 × floor", fl["map"]["median"] / floor["map"]["median"] <= 1.05,
         f"{fl['map']['median'] / floor['map']['median']:.2f} ×"),
        ("load event ≤ 1.05 × floor", fl["load"]["median"] / floor["load"]["median"] <= 1.05,
         f"{fl['load']['median'] / floor['load']['median']:.2f} ×"),
    ]
    if fl.get("request") and floor.get("request"):
        rows.append(("home request ≤ floor's",
                     fl["request"]["median"] <= floor["request"]["median"],
                     f"{ms(fl['request']['median'])} ms against "
                     f"{ms(floor['request']['median'])} ms"))
    if chrome and chrome["load"]:
        rows.append(("load event ≤ Chromium app mode's",
                     fl["load"]["median"] <= chrome["load"]["median"],
                     f"{ms(fl['load']['median'])} ms against {ms(chrome['load']['median'])} ms"))
    rows.append(("PSS ≤ floor + 10 MiB", fl["pss"]["median"] <= floor["pss"]["median"] + 10,
                 f"{fl['pss']['median'] - floor['pss']['median']:+.1f} MiB"))
    if fl.get("unique") and floor.get("unique"):
        # PSS moves with whatever else on the machine maps the engine; the
        # tree's own pages do not.
        rows.append(("unique pages ≤ floor + 10 MiB (PSS without the machine's other "
                     "WebKit processes)",
                     fl["unique"]["median"] <= floor["unique"]["median"] + 10,
                     f"{fl['unique']['median'] - floor['unique']['median']:+.1f} MiB"))
    if size is not None:
        rows.append(("own installed size < 1 MiB", size < MIB, f"{size / 1024:.0f} KiB"))
    out = ["| target (medians, same run) | met | figure |", "|---|---|---|"]
    for name, ok, fig in rows:
        out.append(f"| {name} | {'yes' if ok else '**no**'} | {fig} |")
    un = p.get("fernlake_unconfined")
    if un and un["map"]:
        out.append("")
        uniq = (f" ({fl['unique']['median'] - un['unique']['median']:+.1f} MiB of unique pages)"
                if fl.get("unique") and un.get("unique") else "")
        out.append(
            "The web-process sandbox (bubblewrap, with WebKit's D-Bus proxy) costs "
            f"{fl['pss']['median'] - un['pss']['median']:+.1f} MiB PSS{uniq} and "
            f"{(fl['load']['median'] - un['load']['median']) * 1000:+.0f} ms to the load event "
            f"({(fl['map']['median'] - un['map']['median']) * 1000:+.0f} ms to the window): "
            "Fernlake against the same source built with the sandbox off, in the same run.")
    out.append("")
    return out


def timeline_section(res):
    p = res["programs"]
    progs = [k for k in ["fernlake", *[k for k in p if k not in ORDER], "floor", "chromium"]
             if k in p and p[k].get("timeline")]
    if not progs:
        return []
    meds = {k: timeline_medians(p[k]) for k in progs}
    heads = [p[k]["label"] for k in progs]
    out = ["| phase, ms from exec (median) | " + " | ".join(heads) +
           (" | Fernlake − floor |" if "floor" in meds and "fernlake" in meds else " |") +
           " source |",
           "|---|" + "---:|" * len(progs) + ("---:|" if "floor" in meds else "") + "---|"]
    for key, name, source in PHASES:
        if not any(key in m for m in meds.values()):
            continue
        cells = [ms(meds[k][key]) if key in meds[k] else "" for k in progs]
        diff = ""
        if "floor" in meds and "fernlake" in meds:
            if key in meds["floor"] and key in meds["fernlake"]:
                diff = f"{(meds['fernlake'][key] - meds['floor'][key]) * 1000:+.0f}"
            cells.append(diff)
        out.append(f"| {name} | " + " | ".join(cells) + f" | {source} |")
    out.append("")
    spread = []
    for k in progs:
        tl = p[k]["timeline"]
        parts = []
        for key in ("spawn:web", "process WebKitWebProcess", "process chromium:renderer",
                    "request"):
            if tl.get(key):
                parts.append(f"{key.replace('process ', '')} {ms(tl[key]['min'])}–"
                             f"{ms(tl[key]['max'])}")
        if parts:
            spread.append(f"{p[k]['label']}: " + ", ".join(parts))
    if spread:
        out.append("Spread (min–max, ms): " + "; ".join(spread) + ".")
        out.append("")
    quiet = [f"{p[k]['label']} {p[k]['quiet_output']} of {len(p[k]['raw'])}" for k in progs
             if k.startswith("fernlake") and "quiet_output" in p[k]]
    if quiet:
        out.append("Standard output and error empty, with the trace preloaded: " +
                   ", ".join(quiet) + " runs.")
        out.append("")
    return out


def _span(t, a, b):
    return (t[b] - t[a]) * 1000 if a in t and b in t else None


def _fmt(x):
    return f"{x:.0f}" if x is not None else "?"


def findings_section(res, title):
    """Where the distance to the floor and to Chromium lies, from the
    timeline, and what each start-up change moved (the builds run alongside
    as "before" and "L1")."""
    p = res["programs"]
    if "fernlake" not in p or not p["fernlake"].get("timeline") or "floor" not in p:
        return []
    t = {k: timeline_medians(v) for k, v in p.items() if v.get("timeline")}
    fl, fo = t["fernlake"], t.get("floor", {})
    out = [f"**{title}.**", ""]
    rows = [("exec → libraries linked", "exec (kernel)", "preloaded"),
            ("GTK initialisation", "preloaded", "gtk-init"),
            ("GTK initialised → web context built", "gtk-init", "web-context"),
            ("web context built → load started", "web-context", "load-uri-begin"),
            ("load started → web process started", "load-uri-begin",
             "process WebKitWebProcess"),
            ("web process started → home request", "process WebKitWebProcess", "request"),
            ("home request → response sent", "request", "response"),
            ("response → load event", "response", "load")]
    out.append("| stretch (medians, ms) | Fernlake | floor | Fernlake − floor |")
    out.append("|---|---:|---:|---:|")
    for name, a, b in rows:
        x, y = _span(fl, a, b), _span(fo, a, b)
        out.append(f"| {name} | {_fmt(x)} | {_fmt(y)} | "
                   f"{f'{x - y:+.0f}' if x is not None and y is not None else ''} |")
    out.append("")
    ch = t.get("chromium")
    if ch:
        out.append(f"Chromium, from the kernel's process start times: renderer started "
                   f"{_fmt(ch.get('process chromium:renderer', 0) * 1000)} ms, network service "
                   f"{_fmt(ch.get('process chromium:utility:network', 0) * 1000)} ms, home "
                   f"request {_fmt(ch.get('request', 0) * 1000)} ms, load event "
                   f"{_fmt(ch.get('load', 0) * 1000)} ms: "
                   f"{_fmt(_span(ch, 'process chromium:renderer', 'request'))} ms from its "
                   f"renderer's start to the request, against "
                   f"{_fmt(_span(fl, 'process WebKitWebProcess', 'request'))} ms from "
                   f"Fernlake's web process start (floor: "
                   f"{_fmt(_span(fo, 'process WebKitWebProcess', 'request'))} ms), and "
                   f"{_fmt(_span(ch, 'response', 'load'))} ms from the response to the load "
                   f"event (Fernlake {_fmt(_span(fl, 'response', 'load'))}, floor "
                   f"{_fmt(_span(fo, 'response', 'load'))}).")
        out.append("")
    net = _span(fl, "process WebKitNetworkProcess", "request")
    conn = _span(fl, "connection", "request")
    out.append(f"Fernlake's network process starts with its web context, "
               f"{_fmt(net)} ms before the home request, and has its connection to the site "
               f"open {_fmt(conn)} ms before the request (the engine preconnects when the load "
               "starts): the network process is not on the path to the first request, so "
               "waking it with an early call on the website data manager has nothing to move. "
               "The web process is: from its launch to the request lies the engine's own "
               "start-up of the web process, as long in the floor.")
    out.append("")
    un = t.get("fernlake_unconfined")
    reasons = []
    if fo and fl.get("request", 0) > fo.get("request", 1e9):
        text = (f"*Home request behind the floor's* by "
                f"{_fmt((fl['request'] - fo['request']) * 1000)}"
                f" ms: the shell's own steps between the web context and the load cost "
                f"{_fmt(_span(fl, 'web-context', 'load-uri-begin'))} ms (floor "
                f"{_fmt(_span(fo, 'web-context', 'load-uri-begin'))}: it has no application "
                f"object, page bridge or guard to set up); launching the web process takes "
                f"{_fmt(_span(fl, 'load-uri-begin', 'spawn:web'))} ms from the load call "
                f"(floor {_fmt(_span(fo, 'load-uri-begin', 'spawn:web'))}): with the sandbox "
                "the engine first spawns its D-Bus proxy and waits for it, on the main thread; "
                f"and from the spawn to the request Fernlake's web process takes "
                f"{_fmt(_span(fl, 'spawn:web', 'request'))} ms (floor "
                f"{_fmt(_span(fo, 'spawn:web', 'request'))}).")
        if un:
            text += (f" The same source with the sandbox off asks for the page at "
                     f"{_fmt(un['request'] * 1000)} ms (its spawn to request "
                     f"{_fmt(_span(un, 'spawn:web', 'request'))} ms).")
        reasons.append(text)
    if ch and fl.get("load", 0) > ch.get("load", 1e9):
        reasons.append(
            f"*Load event behind Chromium's*: no engine process of Fernlake or the floor can "
            f"start before the web context is built, "
            f"{_fmt(fl.get('web-context', 0) * 1000)} ms after exec (floor "
            f"{_fmt(fo.get('web-context', 0) * 1000)}), of which "
            f"{_fmt(_span(fl, 'exec (kernel)', 'preloaded'))} ms is the dynamic linking of "
            f"the engine's libraries and {_fmt(_span(fl, 'gtk-init', 'web-context'))} ms the "
            "construction of the context itself (a perf profile of one start puts most of it "
            "in the engine's EGL set-up on Mesa's software renderer and in a GTK window the "
            "engine builds for itself); Chromium's network service is up at "
            f"{_fmt(ch.get('process chromium:utility:network', 0) * 1000)} ms. Then WebKit's "
            f"web process needs {_fmt(_span(fo, 'process WebKitWebProcess', 'request'))} ms "
            f"from its start to its first request in the floor, Chromium's renderer "
            f"{_fmt(_span(ch, 'process chromium:renderer', 'request'))} ms. Both are the "
            "engine's own costs, paid in full by the floor, which is behind Chromium too.")
    if reasons:
        out.append("Targets out of reach, and why:")
        out.append("")
        out += [f"- {r}" for r in reasons]
        out.append("")
    levers = [k for k in ("before", "L1") if k in t]
    if levers:
        out.append("What each start-up change moved (builds of this source run in the same "
                   "rounds; medians, ms from exec):")
        out.append("")
        out.append("| build | window mapped | load started | web process started | home request "
                   "| load event |")
        out.append("|---|---:|---:|---:|---:|---:|")
        names = {"before": "before: view built after the window is shown and the portal "
                           "has answered",
                 "L1": "+ view built and load started as the window maps, web context made "
                       "right after GTK initialisation (portal answer still awaited first)",
                 "fernlake": "+ only the bus connection awaited before the view, the portal's "
                             "answer after the load started (this source)"}
        for k in [*levers, "fernlake"]:
            r = t[k]
            out.append(f"| {names[k]} | {_fmt(r.get('map', 0) * 1000)} | "
                       f"{_fmt(r.get('load-uri-begin', 0) * 1000)} | "
                       f"{_fmt(r.get('process WebKitWebProcess', 0) * 1000)} | "
                       f"{_fmt(r.get('request', 0) * 1000)} | {_fmt(r.get('load', 0) * 1000)} |")
        out.append("")
    return out


def warm_section(warm):
    p = warm["programs"]
    floor = p.get("floor")
    out = ["| program | window mapped, ms (min / median / max) | × floor | home request, ms "
           "(min / median / max) | load event, ms (min / median / max) | PSS MiB (median) "
           "| − floor, MiB | logged in |",
           "|---|---:|---:|---:|---:|---:|---:|---:|"]
    for k in [*ORDER, *[k for k in p if k not in ORDER]]:
        if k not in p or not p[k]["map"]:
            continue
        r = p[k]
        req = r["request"]
        out.append(
            f"| {r['label']} | {ms(r['map']['min'])} / **{ms(r['map']['median'])}** / "
            f"{ms(r['map']['max'])} | {r['map']['median'] / floor['map']['median']:.2f} | "
            + (f"{ms(req['min'])} / **{ms(req['median'])}** / {ms(req['max'])}" if req else "")
            + f" | {ms(r['load']['min'])} / **{ms(r['load']['median'])}** / "
            f"{ms(r['load']['max'])} | {r['pss']['median']:.0f} | "
            f"{r['pss']['median'] - floor['pss']['median']:+.0f} | "
            f"{r.get('logged_in', 0)} of {len(r['raw'])} |")
    out.append("")
    return out


def inprocess_section(d):
    out = []
    decision = load_json(d / "decision.json")
    if decision:
        bench = {b["name"]: b for b in decision["benchmarks"]}
        corpus = next((b for n, b in bench.items() if n.startswith("BM_DecisionCorpus")
                       and b.get("aggregate_name") == "median"), None)
        cases = [b for n, b in bench.items() if n.startswith("BM_Decision/")]
        if corpus:
            out.append(f"- **Navigation decision** (parse + site rule, `bench_decision`): median "
                       f"**{corpus['real_time']:.0f} ns** per decision over the whole corpus "
                       "of typical and hostile addresses (9 repetitions).")
        if cases:
            cheap = min(cases, key=lambda b: b["real_time"])
            dear = max(cases, key=lambda b: b["real_time"])
            home = bench.get("BM_Decision/home")
            home_text = f"the home page {home['real_time']:.0f} ns, " if home else ""
            out.append(f"  Per address: {home_text}cheapest {cheap['name'].split('/')[1]} "
                       f"{cheap['real_time']:.0f} ns, dearest {dear['name'].split('/')[1]} "
                       f"{dear['real_time']:.0f} ns.")
    origin = load_json(d / "origin.json")
    if origin:
        cases_text = []
        for b in origin["benchmarks"]:
            if b["name"].startswith("answer_for/"):
                cases_text.append(f"{b['name'].split('/')[1]} {b['real_time'] / 1000:.2f} µs")
        out.append("- **Application-origin request**, the handler's own cost per request "
                   "(`bench_origin`: decompress, resolve, sniff, build the answer): " +
                   ", ".join(cases_text) + ".")
    fetch = (d / "origin_fetch.txt")
    if fetch.exists():
        rows = [r for r in table_rows(fetch.read_text()) if r and r[0].isdigit()]
        if rows:
            rps = statistics.median(float(r[1]) for r in rows)
            p50 = statistics.median(float(r[2]) for r in rows)
            p99 = statistics.median(float(r[3]) for r in rows)
            fails = sum(int(r[4]) for r in rows)
            out.append(f"- **Application-origin fetches from a site page** "
                       f"(`origin_fetch.py`, 1,000 per round, 50 in flight, {len(rows)} rounds): "
                       f"median **{rps:.0f} fetches/s**, latency p50 {p50:.1f} ms, p99 "
                       f"{p99:.1f} ms (page clock: whole ms), {fails} failures; tree PSS "
                       f"{rows[0][6]} MiB after the first round, {rows[-1][6]} MiB after the "
                       "last.")
    bridge = (d / "bridge.txt")
    if bridge.exists():
        rows = table_rows(bridge.read_text())
        if rows:
            out.append("- **Bridge round trip**, a refused command from invoke to rejection "
                       "(`bridge_roundtrip.py`, 10,000 each, one at a time, timed in batches "
                       "of 20): " + "; ".join(f"{r[0]} median **{r[2]} ms**, p99 {r[3]} ms"
                                              for r in rows) + ".")
    out.append("")
    for name, title in (("origin_fetch.txt", "origin_fetch.py"), ("bridge.txt",
                                                                    "bridge_roundtrip.py")):
        f = d / name
        if f.exists():
            out.append(f"<details><summary>{title} output</summary>\n")
            out.append("```")
            out.append(f.read_text().strip())
            out.append("```\n</details>\n")
    return out


def source_text(source):
    if source.endswith("-dirty"):
        return (f"built from commit {source.removesuffix('-dirty')} with uncommitted changes "
                "(which this report cannot name)")
    return f"built from commit {source}"


def load_text(cond):
    before, after, limit = (cond.get(k, "?") for k in ("load_before", "load_after", "max_load"))
    # A run told to go at once (a high FERNLAKE_BENCH_MAX_LOAD) is judged by
    # the default threshold all the same.
    told = limit
    limit = cond.get("quiet_load", limit)
    text = (f"Load average (1 min) {before} at the start of the comparison and {after} at "
            f"its end")
    try:
        busy = max(float(before), float(after)) >= float(limit)
    except ValueError:
        return text + "."
    if busy:
        why = (f"the command waited for it to drop below {limit}, gave up and ran anyway"
               if float(before) >= float(limit) else f"it rose past {limit} during the run")
        if told != limit:
            why = f"the command was told to run at once, at any load below {told}"
        return (text + f": the machine was busy, not quiet ({why}), so the figures carry "
                "other work's noise, and the ratios between programs run interleaved are the "
                "firmer part.")
    return text + f" (below {limit}: a quiet machine)."


def main():
    d, docs = Path(sys.argv[1]), Path(sys.argv[2])
    docs.mkdir(parents=True, exist_ok=True)
    res = load_json(d / "compare.json")
    cond = load_json(d / "conditions.json") or {}
    warm = load_json(d / "compare-warm.json")
    chart(res, docs / "benchmarks.png", warm)

    v = cond.get("versions", {})
    out = ["# Benchmarks", "",
           "Fernlake side by side with what a user would run instead to use the site — "
           "Chromium in app mode (`chromium --app=URL`) and GNOME Web in application mode — "
           "and with the floor, a bare WebKitGTK window loading the same URL "
           "(`bench/bare_window.cpp`). This page is written by the benchmark command:", "",
           "    bench/run.sh            # RUNS=10 by default: bench/run.sh 20", "",
           "It installs what is missing (`tools/debian-*packages.txt`), builds a test build "
           "for the site host `fernlake.localhost`, waits up to 15 minutes for the load "
           "average to drop below 2 and then runs anyway, runs everything below and "
           "rewrites this file and `docs/benchmarks.png`.", "",
           "## Conditions", "",
           f"- Run on {cond.get('date', '?')}; Fernlake {cond.get('fernlake_version', '?')}, "
           + source_text(cond.get("source", "?")) + ".",
           f"- Machine: {cond.get('cpu', '?')}, {cond.get('cores', '?')} logical CPUs, "
           f"{cond.get('memory', '?')} RAM; {cond.get('os', '?')}, kernel "
           f"{cond.get('kernel', '?')}.",
           "- " + load_text(cond),
           *([f"- Every party pinned to CPUs {cond['pinned']} (`taskset -c`)."]
             if cond.get("pinned") else []),
           *([f"- Every party run at niceness {cond['nice']} (`nice -n`), ahead of the "
              "machine's other work."] if cond.get("nice") else []),
           "- Versions: " + ", ".join(f"{k} {val}" for k, val in v.items()) + ".",
           f"- Xvfb (1920×1080×24) with openbox, software rendering; every party in private "
           "network and mount namespaces (`tests/e2e/sandbox.sh`), the site on port 443 of "
           "loopback with a test CA: trusted through the system bundle bind-mounted over "
           "the path GnuTLS reads (Fernlake, the floor, GNOME Web) and through an NSS "
           "database in the fresh home directory made with `certutil` (Chromium).",
           "- A private session bus on a socket path with a stand-in settings portal, "
           "`XDG_RUNTIME_DIR` in the fresh home directory, `GSETTINGS_BACKEND=memory`.",
           "- Chromium flags: " + " ".join(f"`{f}`" for f in
                                            ("--app=URL", "--user-data-dir=FRESH",
                                             "--no-first-run", "--no-default-browser-check",
                                             "--disable-background-networking",
                                             "--disable-component-update", "--disable-sync",
                                             "--password-store=basic")) +
           ", and `--no-sandbox` because the run is as root (Chromium refuses otherwise). "
           "GNOME Web: `epiphany --application-mode --profile=DIR URL` with the web "
           "application's desktop file in DIR, as Web makes it; Web confines its web "
           "process as Fernlake does.",
           "", "## Method", "",
           f"- {res['runs']} runs per program after one warm-up round, interleaved: each "
           "round runs every program once, each taking each place in the order in turn; "
           "a fresh home directory (profile) per run; the program and all it started are "
           "killed after each run.",
           "- **Window mapped**: from the exec to the X MapNotify of its first top-level "
           "window (`bench/startup.py`).",
           "- The floor keeps its cookies in a file in the data directory, as Fernlake does, "
           "so that its second start is logged in too.",
           "- **Load event**: the page sends a beacon from its `load` handler; the site stamps "
           "its arrival with `time.monotonic()`, the clock the exec time is taken from. "
           "**Home request**: the page's request reaching the site, stamped the same way.",
           f"- **PSS**: `Pss` from `/proc/PID/smaps_rollup` summed over the program and every "
           f"process below it (UI, web, network, GPU, zygotes, bubblewrap, D-Bus proxy), "
           f"{res['settle_s']:.0f} s after the load event.",
           "- **Own installed size**: shared system libraries excluded. " +
           "; ".join(f"{k}: {s['how']}" for k, s in res["sizes"].items()) + ".",
           "- The site: " + ", ".join(f"`{k}` {b / 1024:.0f} KiB" for k, b in
                                       res["site_bytes"].items()) +
           " (HTML with 24 sections, a style sheet, a deferred script that builds 120 cards, "
           "an image); `Cache-Control: no-store`.", "",
           "## Results", "", "![Start-up and memory per program](benchmarks.png)", ""]
    out += comparison_section(res, cond)
    out += ["### Targets", ""]
    out += targets_section(res)
    out += extras_section(res)
    if any(v.get("timeline") for v in res["programs"].values()):
        out += ["### Start-up timeline, fresh profile", "",
                "Where the time goes, phase by phase (medians of the same runs). In-process "
                "stamps come from `bench/startup_trace.c`, a module the benchmark preloads "
                "into the WebKitGTK programs (`LD_PRELOAD`): it wraps the GTK, GLib and WebKit "
                "calls that mark a phase and appends `CLOCK_MONOTONIC` stamps to a file, "
                "writes nothing to the program's output and removes itself from the "
                "environment, so the engine's processes start as they would without it. "
                "Process starts are the kernel's (`/proc/PID/stat`, to its 10 ms tick); "
                "connection, request and response are stamped by the site.", ""]
        out += timeline_section(res)
        out += findings_section(res, "Where the time goes, fresh profile")
    if warm:
        out += ["### Warm start: the second start on a profile, logged in", "",
                f"Each measured run is the second start on a profile: the first start of the "
                f"same program loaded the site, which set a session cookie, and was closed "
                f"through the window manager; the second start is measured "
                f"({warm['runs']} interleaved runs each, load average "
                f"{cond.get('load_before_warm', '?')} → {cond.get('load_after_warm', '?')}). "
                "*Logged in*: runs whose home request carried the cookie.", ""]
        out += warm_section(warm)
        out += ["Targets, warm:", ""]
        out += targets_section(warm)
        out += extras_section(warm)
        if any(v.get("timeline") for v in warm["programs"].values()):
            out += ["Timeline, warm:", ""]
            out += timeline_section(warm)
            out += findings_section(warm, "Where the time goes, warm")
    out += ["## In-process figures", ""]
    out += inprocess_section(d)
    (docs / "benchmarks.md").write_text("\n".join(out).rstrip() + "\n")


if __name__ == "__main__":
    main()
