#!/bin/sh
# Installs what is missing, builds Fernlake for the local test site and runs
# every test: unit tests, end-to-end tests of the real program under Xvfb
# against a local HTTPS site, packaging tests, then the sanitizer build and
# the fuzz targets.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/common.sh"
install_packages "$root/tools/debian-packages.txt" "$root/tools/debian-test-packages.txt"
cd "$root"

# End-to-end tests drive a real display and engine; on a loaded machine one
# may miss a deadline. Failed tests get one more run, and a test that fails
# twice fails the command. Every test that needed the second run is named
# in the summary at the very end, whatever its outcome and however the
# script ends, so a flaky test cannot hide behind the rerun.
failed_log="$root/build-test/Testing/Temporary/LastTestsFailed.log"
stage=""
first_run=""
second_run_passed=""
failed_twice=""
summary() {
  status=$?
  if [ -n "$first_run" ]; then
    if [ -z "$second_run_passed$failed_twice" ]; then
      echo "test.sh: no test of the test build needed a second run" >&2
    fi
    if [ -n "$second_run_passed" ]; then
      echo "test.sh: passed only on their second run:$second_run_passed" >&2
    fi
    if [ -n "$failed_twice" ]; then
      echo "test.sh: failed twice:$failed_twice" >&2
    fi
  fi
  if [ "$status" = 0 ]; then
    echo "test.sh: passed" >&2
  else
    echo "test.sh: FAILED (exit $status) in the $stage stage" >&2
  fi
  exit "$status"
}
trap summary EXIT
failed_tests() {
  cut -d: -f2- "$failed_log" 2>/dev/null | sort
}

stage="build"
cmake --preset test
cmake --build --preset test
stage="test"
first_run=done
if ! ctest --preset test -j "${FERNLAKE_TEST_JOBS:-2}"; then
  rerun=$(failed_tests)
  [ -n "$rerun" ] || rerun="(unknown)"
  echo "test.sh: failed on the first run, run again:" $rerun >&2
  if ctest --preset test --rerun-failed --output-on-failure; then
    second_run_passed=" $(echo $rerun)"
  else
    still=$(failed_tests)
    for t in $rerun; do
      if printf '%s\n' "$still" | grep -Fqx -- "$t"; then
        failed_twice="$failed_twice $t"
      else
        second_run_passed="$second_run_passed $t"
      fi
    done
    [ -n "$failed_twice" ] || failed_twice=" (unknown)"
    exit 1
  fi
fi

# The program and its unit tests built again with AddressSanitizer and
# UndefinedBehaviorSanitizer (leaks in our own code fail): the unit tests
# and the start-up end-to-end tests run on that build, the other end-to-end
# tests do not. Then every fuzz target for a bounded time.
if [ "${FERNLAKE_SKIP_SANITIZERS:-0}" != 1 ]; then
  stage="sanitizer build"
  cmake --preset asan
  cmake --build --preset asan
  stage="sanitizer test"
  ctest --preset asan -j "${FERNLAKE_TEST_JOBS:-2}"
  ctest --preset asan-e2e
  stage="fuzz"
  FUZZ_SECONDS="${FUZZ_SECONDS:-30}" FUZZ_JOBS="${FERNLAKE_TEST_JOBS:-2}" tests/fuzz/run.sh
fi
