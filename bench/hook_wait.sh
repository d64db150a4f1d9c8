#!/usr/bin/env bash
# How long the agent's hook thread keeps keys waiting, under Wine on a private X display.
# Each figure is printed beside its floor, measured in the same run:
#   1. keys typed into another window while a Redact of a 5,000-character composer runs,
#      with the choice carried out on the hook thread, on the choice worker, and no Redact
#      at all for as long (the floor Wine itself sets); medians over the rounds;
#   2. a keyboard hook dropped behind the agent's back: from the first key it missed to
#      the first key seen again once the run loop's check has put it back;
#   3. the hook path per key: the agent's procedure beside an empty hook.
#
#   bash bench/hook_wait.sh [rounds, default 9]      (after building the win64 preset)
#
# Other work on the machine moves the floor more than anything the agent does: read the
# ratios, and run it on a quiet machine for the absolute figures.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
. scripts/wine-env
rounds="${1:-9}"
bin=build/win64/bin
for exe in velmir-choice-bench.exe velmir-hook-bench.exe; do
  if [ ! -f "$bin/$exe" ]; then
    echo "hook_wait: $bin/$exe is not built (cmake --build --preset win64)" >&2
    exit 1
  fi
done

# Xvfb picks a free display number itself and writes it once it accepts clients.
numfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$numfile" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -f "$numfile"' EXIT
for _ in $(seq 300); do
  display=$(head -n1 "$numfile")
  [ -n "$display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "hook_wait: Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
[ -n "$display" ] || { echo "hook_wait: Xvfb gave no display" >&2; exit 1; }
export DISPLAY=":$display"
bash scripts/wine-start

echo "== machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
wine "$bin/velmir-choice-bench.exe" "$rounds"
wine "$bin/velmir-hook-bench.exe" 10 --dropped
wine "$bin/velmir-hook-bench.exe" 2000
echo "== load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
