#!/usr/bin/env python3
"""Round trip of a refused command from a site page (invoke to rejection),
over the ipc scheme and over the message channel, N commands each, one at a
time. Run through tests/e2e/sandbox.sh (bench/run-bridge.sh does).

usage: bridge_roundtrip.py FERNLAKE [COMMANDS]
"""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from rig.site import SITE_HOST, Site  # noqa: E402
from rig.webdriver import driven_program  # noqa: E402

# The page clock ticks in whole milliseconds, so commands are timed in
# batches of 20 sent one after another; a batch's time / 20 is one sample.
LOOP = """const [n, done] = arguments;
(async () => {
  const batch = 20, samples = [];
  let refused = 0;
  const start = performance.now();
  for (let i = 0; i < n; i += batch) {
    const t0 = performance.now();
    for (let j = 0; j < batch; j++) {
      try { await __BRIDGE_INTERNALS__.invoke('greet'); } catch (e) {
        if (e === 'Command greet not allowed by ACL') refused++;
      }
    }
    samples.push((performance.now() - t0) / batch);
  }
  const total = performance.now() - start;
  samples.sort((a, b) => a - b);
  const at = q => samples[Math.min(samples.length - 1, Math.floor(samples.length * q))];
  done({refused, median: at(0.5), p99: at(0.99), mean: total / n});
})();"""


def main():
    binary = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    site = Site()
    site.page("/", "<!doctype html><title>scheme</title>")
    # The page's policy forbids the scheme, so every command after the first
    # travels over the message channel.
    site.page("/channel", "<!doctype html><title>channel</title>",
              headers={"Content-Security-Policy": "connect-src 'self'"})
    try:
        with driven_program(binary, page_load_timeout=20) as driver:
            s = driver.session
            s.set_script_timeout(600)
            rows = []
            for name, path in (("ipc scheme", "/"), ("message channel", "/channel")):
                s.get(f"https://{SITE_HOST}{path}")
                s.execute_async_script(LOOP, 50)  # warm up (and switch transports)
                r = s.execute_async_script(LOOP, n)
                rows.append((name, r))
    finally:
        site.close()
    print(f"bridge round trip, {n} refused commands each, one at a time (ms per command;"
          " median and p99 over batches of 20)\n")
    print("| transport | answered | median | p99 | mean |")
    print("|---|---:|---:|---:|---:|")
    for name, r in rows:
        print(f"| {name} | {r['refused']} | {r['median']:.3f} | {r['p99']:.3f} | "
              f"{r['mean']:.3f} |")


if __name__ == "__main__":
    main()
