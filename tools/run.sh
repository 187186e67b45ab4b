#!/bin/sh
# Installs what is missing, builds Fernlake and starts it.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/common.sh"
install_packages "$root/tools/debian-packages.txt"
cd "$root"
cmake --preset default -DFERNLAKE_BUILD_TESTS=OFF -DFERNLAKE_BUILD_BENCH=OFF
cmake --build --preset default --target fernlake
exec "$root/build/shell/fernlake"
