#!/bin/sh
# Builds the fuzz configuration, replays every seed and kept crash, then
# fuzzes each target for a bounded time and reports executions per second
# and coverage. A crash, leak, hang or broken invariant found in the run is
# copied to tests/fuzz/regressions/<target>/ (commit it with the fix) and
# fails the script.
#
# usage: tests/fuzz/run.sh [TARGET...]        (default: every target)
# env:   FUZZ_SECONDS    seconds per target (default 60)
#        FUZZ_JOBS       targets fuzzed at once (default: the number of cores)
#        FUZZ_BUILD_DIR  build folder (default: build-fuzz, the fuzz preset's)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tools/common.sh"
install_packages "$root/tools/debian-packages.txt" "$root/tools/debian-test-packages.txt"

seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-$(nproc)}
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
all="url ipc_request channel_message app_origin user_dirs z85 drop_uri download_name"
targets=${*:-$all}

if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ]; then
  for s in llvm-symbolizer-16 llvm-symbolizer-14 llvm-symbolizer; do
    if command -v "$s" >/dev/null; then
      ASAN_SYMBOLIZER_PATH=$(command -v "$s")
      export ASAN_SYMBOLIZER_PATH
      break
    fi
  done
fi

cd "$root"
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target fernlake_fuzz

status=0
runs="$build/fuzz-runs"
mkdir -p "$runs"

# The quick check (what the fuzz.replay.* tests run): every seed and kept
# crash once.
for t in $targets; do
  [ -x "$build/tests/fuzz/fuzz_$t" ] || { echo "no fuzz target $t" >&2; exit 2; }
  mkdir -p "$runs/$t"
  if "$root/tests/fuzz/replay.sh" "$build/tests/fuzz/fuzz_$t" "$root/tests/fuzz/corpus/$t" \
      "$root/tests/fuzz/regressions/$t" >"$runs/$t/replay.log" 2>&1; then
    echo "== replay $t: $(tail -n 1 "$runs/$t/replay.log")"
    echo ok >"$runs/$t/replay"
  else
    echo "== replay $t: FAILED" >&2
    grep -m 5 -E 'Running: |invariant does not hold|ERROR: |SUMMARY: ' "$runs/$t/replay.log" >&2 || true
    echo FAILED >"$runs/$t/replay"
    status=1
  fi
done

fuzz_one() {
  t=$1
  work="$runs/$t"
  mkdir -p "$work/corpus" "$work/artifacts"
  rm -f "$work/artifacts"/*
  dict=""
  [ "$t" = url ] && dict="-dict=$build/tests/fuzz/url.dict"
  # New inputs go to the first folder (in the build tree); the committed
  # seeds are read only. Kept crashes are left to the replay above, so one
  # that is not fixed yet does not end this run at its first input.
  rc=0
  # shellcheck disable=SC2086
  "$build/tests/fuzz/fuzz_$t" $dict -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
    "$work/corpus" "$root/tests/fuzz/corpus/$t" >"$work/log" 2>&1 || rc=$?
  echo "$rc" >"$work/rc"
}

# Fuzz in batches of $jobs.
batch=""
n=0
for t in $targets; do
  echo "== fuzzing $t for ${seconds}s"
  fuzz_one "$t" &
  batch="$batch $!"
  n=$((n + 1))
  if [ "$n" -ge "$jobs" ]; then
    wait $batch
    batch=""
    n=0
  fi
done
[ -z "$batch" ] || wait $batch

# Keep what broke, and report.
summary="$runs/summary.txt"
passed=0
failed=0
printf '%-16s %-7s %10s %9s %7s %7s %11s  %s\n' target replay runs exec/s cov ft corpus result \
  >"$summary"
for t in $targets; do
  work="$runs/$t"
  rc=$(cat "$work/rc")
  kept=""
  for f in "$work"/artifacts/crash-* "$work"/artifacts/leak-* "$work"/artifacts/timeout-* \
           "$work"/artifacts/oom-*; do
    [ -f "$f" ] || continue
    mkdir -p "$root/tests/fuzz/regressions/$t"
    cp "$f" "$root/tests/fuzz/regressions/$t/"
    kept="$kept $(basename "$f")"
  done
  # The last status line: "#N DONE cov: C ft: F corp: K/S lim: L exec/s: E ...".
  line=$(grep -E '^#[0-9]+[[:space:]].*cov: ' "$work/log" | tail -n 1)
  field() { printf '%s\n' "$line" | sed -n "s/.*$1 \([^ ]*\).*/\1/p"; }
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log")
  result=ok
  if [ "$rc" != 0 ] || [ -n "$kept" ]; then
    result="FAILED (exit $rc) kept in tests/fuzz/regressions/$t/:${kept:- nothing}"
    grep -m 3 -E 'invariant does not hold|ERROR: |SUMMARY: ' "$work/log" >&2 || true
    status=1
  fi
  replay=$(cat "$work/replay")
  if [ "$result" = ok ] && [ "$replay" = ok ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
  printf '%-16s %-7s %10s %9s %7s %7s %11s  %s\n' "$t" "$replay" "${execs:-?}" "${rate:-?}" \
    "$(field cov:)" "$(field ft:)" "$(field corp:)" "$result" >>"$summary"
done
echo "== fuzzing ${seconds}s per target (logs in $runs)"
cat "$summary"
echo "fuzz: $passed passed, $failed failed"
exit "$status"
