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
cmake --preset test
cmake --build --preset test
# End-to-end tests drive a real display and engine; on a loaded machine one
# may miss a deadline. Failed tests get one more run, and a test that fails
# twice fails the command. Every test that needed the second run is named,
# whatever its outcome, so a flaky test cannot hide behind the rerun.
if ! ctest --preset test -j "${FERNLAKE_TEST_JOBS:-2}"; then
  failed_log="$root/build-test/Testing/Temporary/LastTestsFailed.log"
  rerun=$(cut -d: -f2- "$failed_log" 2>/dev/null | tr '\n' ' ')
  echo "test.sh: failed on the first run, run again: ${rerun:-(unknown)}" >&2
  if ctest --preset test --rerun-failed --output-on-failure; then
    echo "test.sh: passed only on the second run: ${rerun:-(unknown)}" >&2
  else
    echo "test.sh: failed twice: $(cut -d: -f2- "$failed_log" 2>/dev/null | tr '\n' ' ')" >&2
    exit 1
  fi
fi

# The program and its unit tests built again with AddressSanitizer and
# UndefinedBehaviorSanitizer (leaks in our own code fail): the unit tests
# and the start-up end-to-end tests run on that build, the other end-to-end
# tests do not. Then every fuzz target for a bounded time.
if [ "${FERNLAKE_SKIP_SANITIZERS:-0}" != 1 ]; then
  cmake --preset asan
  cmake --build --preset asan
  ctest --preset asan -j "${FERNLAKE_TEST_JOBS:-2}"
  ctest --preset asan-e2e
  FUZZ_SECONDS="${FUZZ_SECONDS:-30}" FUZZ_JOBS="${FERNLAKE_TEST_JOBS:-2}" tests/fuzz/run.sh
fi
