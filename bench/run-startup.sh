#!/bin/sh
# Builds what the start-up benchmark needs and runs it in the test sandbox.
# usage: bench/run-startup.sh [RUNS]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset test >/dev/null
cmake --build --preset test --target fernlake bare_window >/dev/null
exec "$root/tests/e2e/sandbox.sh" /usr/bin/python3 "$root/bench/startup.py" \
  "$root/build-test/shell/fernlake" "$root/build-test/bench/bare_window" "${1:-20}"
