#!/bin/sh
# Runs the robustness tests (hostile addresses, faults, load, and the
# SIGKILL-and-restart case of the web data tests) and regenerates
# docs/robustness.md from what they recorded.
#
# usage: tests/e2e/run-robustness.sh [BUILD_DIR]
#   The program is $FERNLAKE_BIN, else BUILD_DIR/shell/fernlake (BUILD_DIR
#   defaults to build). Extra pytest arguments may go in $PYTEST_ARGS.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
bin=${FERNLAKE_BIN:-$build/shell/fernlake}
[ -x "$bin" ] || { echo "no program at $bin: build the fernlake target first" >&2; exit 2; }
# Outside /tmp: the sandbox gets a /tmp of its own.
figures=$(mktemp /var/tmp/fernlake-figures.XXXXXX)
trap 'rm -f "$figures"' EXIT INT TERM

cd "$here"
status=0
FERNLAKE_BIN=$bin FERNLAKE_FIGURES=$figures PYTHONDONTWRITEBYTECODE=1 \
  ./sandbox.sh /usr/bin/python3 -m pytest -q -rxf -p no:cacheprovider -p rig.figures \
  ${PYTEST_ARGS:-} test_hostile.py test_faults.py test_load.py \
  test_webdata.py::test_confirmed_login_survives_sigkill || status=$?

engine=$(dpkg-query -W -f '${Version}' libwebkit2gtk-4.1-0 2>/dev/null || echo unknown)
note="Last run: $(date -u +%Y-%m-%d) on $(nproc) cores ($(uname -m), kernel $(uname -r)), \
WebKitGTK $engine; pytest exit status $status."
mkdir -p "$root/docs"
/usr/bin/python3 "$here/robustness_report.py" "$figures" "$root/docs/robustness.md" "$note"
echo "wrote $root/docs/robustness.md"
exit $status
