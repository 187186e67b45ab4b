#!/bin/sh
# Builds the program and times bridge round trips in the test sandbox.
# usage: bench/run-bridge.sh [COMMANDS]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset test >/dev/null
cmake --build --preset test --target fernlake >/dev/null
exec "$root/tests/e2e/sandbox.sh" /usr/bin/python3 "$root/bench/bridge_roundtrip.py" \
  "$root/build-test/shell/fernlake" "${1:-10000}"
