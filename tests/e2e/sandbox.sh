#!/bin/sh
# Runs a command inside private network and mount namespaces: only loopback
# exists (so the test site can take port 443 and nothing reaches outside),
# and the system CA bundle is overlaid with one that also trusts a test CA
# made for this run. X display sockets are private to the run as well. The program under test runs unchanged: it simply finds
# the test CA where the TLS library looks.
#
# usage: sandbox.sh COMMAND [ARG...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /var/tmp/fernlake-e2e.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
/usr/bin/python3 "$here/rig/make_certs.py" "$work"

userns=""
[ "$(id -u)" = 0 ] || userns="-r"
status=0
unshare $userns --net --mount --propagation private /bin/sh -c '
  set -e
  ip link set lo up
  mount --bind "$1/bundle.pem" /etc/ssl/certs/ca-certificates.crt
  # X servers of parallel runs would otherwise share socket paths.
  mkdir -p /tmp/.X11-unix
  mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
  export FERNLAKE_TEST_CERTS="$1"
  shift
  exec "$@"' sandbox "$work" "$@" || status=$?
exit $status
