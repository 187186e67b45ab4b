#!/bin/sh
# Runs the robustness tests (hostile addresses, faults, load, and the
# SIGKILL-and-restart case of the web data tests) and regenerates
# docs/robustness.md from what they recorded.
#
# usage: tests/e2e/run-robustness.sh [BUILD_DIR]
#   The program is $FERNLAKE_BIN, else BUILD_DIR/shell/fernlake (BUILD_DIR
#   defaults to build-test, the test preset's). It must be built for the
#   test site's host (the test preset does that). Extra pytest arguments may
#   go in $PYTEST_ARGS.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build-test}
bin=${FERNLAKE_BIN:-$build/shell/fernlake}
[ -x "$bin" ] || { echo "no program at $bin: build the test preset first" >&2; exit 2; }
# A program for another host would load a site the rig does not serve, and
# every test would fail for that alone.
host=$(cd "$here" && PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c 'from rig.site import SITE_HOST; print(SITE_HOST)')
grep -q -a -F "https://$host/" "$bin" || {
  echo "$bin is not built for the test site's host $host: use the test preset's build" \
       "(cmake --preset test && cmake --build --preset test)" >&2
  exit 2
}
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
