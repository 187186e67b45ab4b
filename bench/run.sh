#!/bin/sh
# The benchmark command: Fernlake side by side with the floor (a bare
# WebKitGTK window), Chromium in app mode and GNOME Web in application mode,
# plus the in-process benchmarks, written up in docs/benchmarks.md and
# docs/benchmarks.png.
#
# usage: bench/run.sh [RUNS]        (10 by default)
# Environment:
#   FERNLAKE_BENCH_BUILD     build directory (default: build-bench in the checkout)
#   FERNLAKE_BENCH_MAX_LOAD  wait until the 1-minute load average is below this (default 2)
#   FERNLAKE_BENCH_WAIT      give up waiting after this many seconds and run anyway (default 900)
#   FERNLAKE_BENCH_DOCS      where the report goes (default: docs in the checkout)
#   FERNLAKE_BENCH_EXTRA     other Fernlake builds to run alongside, as
#                            space-separated KEY=BINARY (experiments)
#   FERNLAKE_BENCH_MODES     "cold warm" by default: fresh profiles, then the
#                            second start on a profile (logged in); either alone
#   FERNLAKE_BENCH_WARM_RUNS runs of the warm mode (default: RUNS)
#   FERNLAKE_BENCH_TRACE     0: no start-up timeline (bench/startup_trace.c)
#   FERNLAKE_BENCH_ONLY      comma-separated programs to run (fernlake, floor,
#                            chromium, epiphany, fernlake_unconfined, extras)
#   FERNLAKE_BENCH_CPUS      a CPU list to pin every party to (taskset -c)
#   FERNLAKE_BENCH_NICE      a niceness for every party (negative, as root: ahead
#                            of other work on a busy machine)
#   FERNLAKE_BENCH_SETTLE    seconds from the load event to the memory reading (3)
#   FERNLAKE_BENCH_INPROCESS 0: skip the in-process benchmarks (their last
#                            results, if any, are reported)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-10}
build=${FERNLAKE_BENCH_BUILD:-$root/build-bench}
docs=${FERNLAKE_BENCH_DOCS:-$root/docs}
max_load=${FERNLAKE_BENCH_MAX_LOAD:-2}
max_wait=${FERNLAKE_BENCH_WAIT:-900}
results=$build/bench-results

. "$root/tools/common.sh"
install_packages "$root/tools/debian-packages.txt" "$root/tools/debian-test-packages.txt" \
  "$root/tools/debian-bench-packages.txt"

say() { printf '%s\n' "bench: $*" >&2; }

configure_and_build() { # SOURCE BUILD TARGET...
  src=$1 dir=$2
  shift 2
  cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFERNLAKE_SITE_HOST=fernlake.localhost >/dev/null
  cmake --build "$dir" --target "$@" >/dev/null
}

say "building in $build"
configure_and_build "$root" "$build" fernlake bare_window startup_trace bench_decision \
  bench_origin
# The program's own installed files, stripped, when the tree has install
# rules; otherwise compare.py strips a copy of the binary.
prefix=$build/bench-prefix
rm -rf "$prefix"
prefix_arg=""
if cmake --build "$build" --target fernlake_packaging_files >/dev/null 2>&1 &&
  cmake --install "$build" --prefix "$prefix" --strip >/dev/null 2>&1; then
  prefix_arg="--fernlake-prefix=$prefix"
fi

# With the web-process sandbox on, the same source built with it off shows
# what the sandbox costs.
unconfined_arg=""
if grep -q 'webkit_web_context_set_sandbox_enabled(.*TRUE' \
  "$root/shell/src/lib/web/web_context.cpp"; then
  say "building Fernlake with the web-process sandbox off, for comparison"
  copy=$build/unconfined-src
  rm -rf "$copy"
  mkdir -p "$copy"
  (cd "$root" && tar --exclude='./build*' --exclude=./.git -cf - .) | tar -C "$copy" -xf -
  sed -i '/webkit_web_context_set_sandbox_enabled/s/TRUE/FALSE/' \
    "$copy/shell/src/lib/web/web_context.cpp"
  configure_and_build "$copy" "$build/unconfined" fernlake
  unconfined_arg="--fernlake-unconfined=$build/unconfined/shell/fernlake"
fi

load1() { cut -d' ' -f1 /proc/loadavg; }
below() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
waited=0
while ! below "$(load1)" "$max_load" && [ "$waited" -lt "$max_wait" ]; do
  [ "$waited" = 0 ] && say "waiting for the load average ($(load1)) to drop below $max_load"
  sleep 30
  waited=$((waited + 30))
done
below "$(load1)" "$max_load" || say "load average still $(load1): running anyway"

extra_args=""
for e in ${FERNLAKE_BENCH_EXTRA:-}; do extra_args="$extra_args --extra=$e"; done
[ "${FERNLAKE_BENCH_TRACE:-1}" = 0 ] || extra_args="$extra_args --trace=$build/bench/startup_trace.so"
[ -z "${FERNLAKE_BENCH_ONLY:-}" ] || extra_args="$extra_args --only=$FERNLAKE_BENCH_ONLY"
pin=""
[ -z "${FERNLAKE_BENCH_CPUS:-}" ] || pin="taskset -c $FERNLAKE_BENCH_CPUS"
[ -z "${FERNLAKE_BENCH_NICE:-}" ] || pin="nice -n $FERNLAKE_BENCH_NICE $pin"
modes=${FERNLAKE_BENCH_MODES:-cold warm}

mkdir -p "$results"
rm -f "$results/compare.json" "$results/compare-warm.json"
load_before=? load_after=? load_before_warm=? load_after_warm=?
for mode in $modes; do
  case $mode in
    cold) out=compare.json mode_args="" n=$runs ;;
    warm) out=compare-warm.json mode_args="--warm" n=${FERNLAKE_BENCH_WARM_RUNS:-$runs} ;;
    *) say "unknown mode $mode"; exit 2 ;;
  esac
  before=$(load1)
  say "comparing ($mode), $n runs each (load average $before)"
  # shellcheck disable=SC2086
  $pin "$root/tests/e2e/sandbox.sh" /usr/bin/python3 "$root/bench/compare.py" \
    --out "$results/$out" --runs "$n" $mode_args \
    --fernlake "$build/shell/fernlake" --floor "$build/bench/bare_window" \
    $prefix_arg $unconfined_arg $extra_args
  after=$(load1)
  if [ "$mode" = cold ]; then load_before=$before load_after=$after
  else load_before_warm=$before load_after_warm=$after; fi
done
# The report reads the fresh-profile comparison; a warm-only run stands in.
[ -f "$results/compare.json" ] || cp "$results/compare-warm.json" "$results/compare.json"

if [ "${FERNLAKE_BENCH_INPROCESS:-1}" != 0 ]; then
  say "in-process benchmarks"
  "$build/bench/decision/bench_decision" --benchmark_format=json \
    --benchmark_out="$results/decision.json" --benchmark_out_format=json >/dev/null
  "$build/bench/origin/bench_origin" --benchmark_format=json \
    --benchmark_out="$results/origin.json" --benchmark_out_format=json >/dev/null
  "$root/tests/e2e/sandbox.sh" /usr/bin/python3 "$root/bench/origin_fetch.py" \
    "$build/shell/fernlake" 5 >"$results/origin_fetch.txt"
  "$root/tests/e2e/sandbox.sh" /usr/bin/python3 "$root/bench/bridge_roundtrip.py" \
    "$build/shell/fernlake" 10000 >"$results/bridge.txt"
fi

version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo '?'; }
/usr/bin/python3 - "$results/conditions.json" <<EOF
import json, os, platform, re, subprocess, sys, time
def read(path):
    try:
        return open(path).read()
    except OSError:
        return ""
cpu = re.search(r"model name\s*:\s*(.*)", read("/proc/cpuinfo"))
mem = re.search(r"MemTotal:\s*(\d+)", read("/proc/meminfo"))
osr = re.search(r'PRETTY_NAME="(.*)"', read("/etc/os-release"))
deb = read("/etc/debian_version").strip()
src = subprocess.run(["git", "-C", "$root", "describe", "--always", "--dirty"],
                     capture_output=True, text=True).stdout.strip() or "?"
ver = re.search(r'FERNLAKE_VERSION_TEXT\s+"?([^")\s]+)', read("$root/shell/identity.cmake"))
json.dump({
    "date": time.strftime("%Y-%m-%d %H:%M %Z"),
    "cpu": cpu.group(1) if cpu else "?", "cores": os.cpu_count(),
    "memory": f"{int(mem.group(1)) / 1048576:.0f} GiB" if mem else "?",
    "os": f"{osr.group(1) if osr else '?'} ({deb})", "kernel": platform.release(),
    "load_before": "$load_before", "load_after": "$load_after", "max_load": "$max_load",
    "quiet_load": "2",
    "load_before_warm": "$load_before_warm", "load_after_warm": "$load_after_warm",
    "pinned": "${FERNLAKE_BENCH_CPUS:-}", "nice": "${FERNLAKE_BENCH_NICE:-}",
    "source": src, "fernlake_version": ver.group(1) if ver else "?",
    "versions": {"WebKitGTK": "$(version libwebkit2gtk-4.1-0)",
                 "GTK": "$(version libgtk-3-0)", "Chromium": "$(version chromium)",
                 "GNOME Web": "$(version epiphany-browser)", "Xvfb": "$(version xvfb)",
                 "openbox": "$(version openbox)", "g++": "$(version g++-12)"},
}, open(sys.argv[1], "w"), indent=1)
EOF

/usr/bin/python3 "$root/bench/report.py" "$results" "$docs"
say "wrote $docs/benchmarks.md and $docs/benchmarks.png"
