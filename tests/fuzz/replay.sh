#!/bin/sh
# Runs a fuzz target once over every file in the given folders (seeds and
# kept crashes); a folder that does not exist is skipped. Fails when any
# input breaks an invariant, crashes, leaks or hangs.
#
# usage: replay.sh TARGET_BINARY FOLDER...
set -eu
bin=$1
shift
list=$(mktemp)
trap 'rm -f "$list"' EXIT
for dir in "$@"; do
  [ -d "$dir" ] || continue
  find "$dir" -type f ! -name '.*' | sort >>"$list"
done
count=$(wc -l <"$list")
if [ "$count" -eq 0 ]; then
  echo "no inputs in: $*" >&2
  exit 1
fi
# File arguments make libFuzzer run each input once and fuzz nothing.
tr '\n' '\0' <"$list" | xargs -0 "$bin" -timeout=10 -rss_limit_mb=2048
echo "replayed $count inputs"
