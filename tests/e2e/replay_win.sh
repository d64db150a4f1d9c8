#!/usr/bin/env bash
# velmir-check.exe replay under Wine prints, byte for byte, what the host build prints, and
# the road of one prompt reads as recorded in tests/data/replay.
# usage: replay_win.sh CHECK_EXE HOST_CHECK
set -uo pipefail
exe=$1
host=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$here/scripts/wine-env"
data="$here/tests/data/replay"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The switches the agent reads would change what a block notice offers.
unset VELMIR_BLOCK_ACTION VELMIR_AUTO_REDACT
. "$(dirname "${BASH_SOURCE[0]}")/check.sh"

for script in "$data"/*.txt; do
  name=$(basename "$script" .txt)
  for mode in readable json; do
    flag=""
    [ "$mode" = json ] && flag="--json"
    "$host" replay $flag "$script" > "$tmp/host.txt" 2> "$tmp/host-err.txt"
    host_rc=$?
    wine "$exe" replay $flag "Z:$script" > "$tmp/wine.txt" 2> "$tmp/wine-err.txt"
    wine_rc=$?
    check "$name ($mode): exit status ($host_rc vs $wine_rc)" test "$host_rc" -eq "$wine_rc"
    check "$name ($mode): output equals the host build's" cmp -s "$tmp/host.txt" "$tmp/wine.txt"
    check "$name ($mode): standard error equals the host build's" cmp -s "$tmp/host-err.txt" "$tmp/wine-err.txt"
  done
  if [ -f "$data/$name.out" ]; then
    wine "$exe" replay "Z:$script" > "$tmp/file.txt" 2>/dev/null
    check "$name: output as recorded" cmp -s "$data/$name.out" "$tmp/file.txt"
    wine "$exe" replay - < "$script" > "$tmp/stdin.txt" 2>/dev/null
    check "$name: from standard input, as recorded" cmp -s "$data/$name.out" "$tmp/stdin.txt"
  fi
done

echo "$passes passed, $failures failed"
test "$failures" -eq 0
