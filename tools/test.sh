#!/bin/sh
# Installs what is missing, builds Fernlake for the local test site and runs
# every test: unit tests, and end-to-end tests of the real program under
# Xvfb against a local HTTPS site.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/common.sh"
install_packages "$root/tools/debian-packages.txt" "$root/tools/debian-test-packages.txt"
cd "$root"
cmake --preset test
cmake --build --preset test
ctest --preset test -j "${FERNLAKE_TEST_JOBS:-2}"
