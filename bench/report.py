#!/usr/bin/env python3
"""Writes docs/benchmarks.md and docs/benchmarks.png from the results of
bench/run.sh: the side-by-side comparison (bench/compare.py) and the
in-process benchmarks.

usage: report.py RESULTS_DIR DOCS_DIR
RESULTS_DIR holds compare.json, decision.json, origin.json, origin_fetch.txt,
bridge.txt and conditions.json.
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


def chart(results, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    progs = [k for k in ORDER if k in results["programs"] and results["programs"][k]["map"]]
    short = {"fernlake": "Fernlake", "fernlake_unconfined": "Fernlake\nsandbox off",
             "floor": "floor\n(bare WebKitGTK)", "chromium": "Chromium\n--app",
             "epiphany": "GNOME Web\napp mode"}
    labels = [short[k] for k in progs]
    fig, (ax1, ax2) = plt.subplots(1, 2, figsize=(13, 5), gridspec_kw={"width_ratios": [3, 2]})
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
    size = res["sizes"]["fernlake"]["bytes"]
    rows = [
        ("window mapped ≤ 1.05 × floor", fl["map"]["median"] / floor["map"]["median"] <= 1.05,
         f"{fl['map']['median'] / floor['map']['median']:.2f} ×"),
        ("load event ≤ 1.05 × floor", fl["load"]["median"] / floor["load"]["median"] <= 1.05,
         f"{fl['load']['median'] / floor['load']['median']:.2f} ×"),
    ]
    if chrome and chrome["load"]:
        rows.append(("load event ≤ Chromium app mode's",
                     fl["load"]["median"] <= chrome["load"]["median"],
                     f"{ms(fl['load']['median'])} ms against {ms(chrome['load']['median'])} ms"))
    rows.append(("PSS ≤ floor + 10 MiB", fl["pss"]["median"] <= floor["pss"]["median"] + 10,
                 f"{fl['pss']['median'] - floor['pss']['median']:+.1f} MiB"))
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
    text = (f"Load average (1 min) {before} at the start of the comparison and {after} at "
            f"its end")
    try:
        busy = max(float(before), float(after)) >= float(limit)
    except ValueError:
        return text + "."
    if busy:
        why = (f"the command waited for it to drop below {limit}, gave up and ran anyway"
               if float(before) >= float(limit) else f"it rose past {limit} during the run")
        return (text + f": the machine was busy, not quiet ({why}), so the figures carry "
                "other work's noise, and the ratios between programs run interleaved are the "
                "firmer part.")
    return text + f" (below {limit}: a quiet machine)."


def main():
    d, docs = Path(sys.argv[1]), Path(sys.argv[2])
    docs.mkdir(parents=True, exist_ok=True)
    res = load_json(d / "compare.json")
    cond = load_json(d / "conditions.json") or {}
    chart(res, docs / "benchmarks.png")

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
    out += ["## In-process figures", ""]
    out += inprocess_section(d)
    (docs / "benchmarks.md").write_text("\n".join(out).rstrip() + "\n")


if __name__ == "__main__":
    main()
