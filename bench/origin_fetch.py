#!/usr/bin/env python3
"""Throughput and latency of the application origin seen from a page, and
the program's memory across many requests.

A site page in the real program fetches fernlake://localhost addresses,
1,000 per round with 50 in flight at a time. Prints requests per second,
the 50th and 99th percentile latency, and the PSS summed over the
program's process tree (UI, web and network processes) before the first
measured round and after every round: it must not grow, as nothing
decoded is kept between requests.

Run through tests/e2e/sandbox.sh:
  tests/e2e/sandbox.sh /usr/bin/python3 bench/origin_fetch.py BUILD/shell/fernlake [ROUNDS]
"""
import gc
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from rig.site import Site  # noqa: E402
from rig import procs  # noqa: E402
from rig.webdriver import driven_program  # noqa: E402

TOTAL = 1000
IN_FLIGHT = 50
ADDRESSES = ["fernlake://localhost/", "fernlake://localhost/main.js",
             "fernlake://localhost/styles.css", "fernlake://localhost/missing.svg"]

# 50 workers draw from one counter; each fetch is timed from its start to
# its body being read.
ROUND = """
const [addresses, total, inFlight, done] = arguments;
const latencies = [];
let next = 0, failures = 0;
async function worker() {
  while (next < total) {
    const address = addresses[next++ % addresses.length];
    const t0 = performance.now();
    try {
      const r = await fetch(address);
      await r.arrayBuffer();
      if (r.status !== 200) failures++;
    } catch (e) {
      failures++;
    }
    latencies.push(performance.now() - t0);
  }
}
const start = performance.now();
Promise.all(Array.from({length: inFlight}, worker)).then(() =>
  done({elapsed: performance.now() - start, latencies, failures}));
"""


def descendants(root):
    """root and every process below it."""
    return [root, *procs.descendants(root)]


def pss_kib(pid):
    return procs.rollup_kib(pid, "Pss")


def memory(program):
    """(PSS of the UI process, PSS of the whole tree) in MiB, once settled."""
    time.sleep(1.0)
    tree = descendants(program)
    return pss_kib(program) / 1024, sum(pss_kib(p) for p in tree) / 1024


def run_round(session):
    r = session.execute_async_script(ROUND, ADDRESSES, TOTAL, IN_FLIGHT)
    lat = sorted(r["latencies"])
    return {
        "rps": TOTAL / (r["elapsed"] / 1000),
        "p50": statistics.median(lat),
        "p99": lat[min(len(lat) - 1, int(len(lat) * 0.99))],
        "failures": r["failures"],
    }


def main():
    binary = Path(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    site = Site()
    site.page("/", "<!doctype html><title>bench</title><p>bench</p>")
    try:
        with driven_program(binary) as driver:
            session = driver.session
            session.set_script_timeout(120)
            session.get("https://fernlake.localhost/")
            run_round(session)  # warm-up: worker threads, caches, JIT
            session.execute_script("window.gc && window.gc()")
            before = memory(driver.pid)
            print(f"{TOTAL} fetches per round, {IN_FLIGHT} in flight, over {len(ADDRESSES)} addresses")
            print()
            print("| round | requests/s | p50 ms | p99 ms | failures | UI PSS MiB | tree PSS MiB |")
            print("|---|---|---|---|---|---|---|")
            print(f"| before | | | | | {before[0]:.1f} | {before[1]:.1f} |")
            for i in range(1, rounds + 1):
                r = run_round(session)
                gc.collect()
                ui, tree = memory(driver.pid)
                print(f"| {i} | {r['rps']:.0f} | {r['p50']:.2f} | {r['p99']:.2f} | {r['failures']} "
                      f"| {ui:.1f} | {tree:.1f} |")
    finally:
        site.close()


if __name__ == "__main__":
    main()
