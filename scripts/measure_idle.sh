#!/usr/bin/env bash
# Host CPU load of the window front end over 10 seconds under a virtual X display, as a share of one
# core: the viewer waiting at its name prompt, and a program that changes the DAC at every tick (colour
# cycling: bench/colour_cycle, or any command given as QIM_CYCLE_CMD, e.g. the demo).
#   scripts/measure_idle.sh [build dir]     (default build/release)
# Reads utime + stime of the process from /proc/PID/stat before and after the 10 seconds.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
seconds=${QIM_MEASURE_SECONDS:-10}
work=$(mktemp -d)
trap 'kill "$xpid" 2>/dev/null || true; rm -rf "$work"' EXIT
display=:$(( 50 + RANDOM % 400 ))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
xpid=$!
for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
export DISPLAY=$display
hz=$(getconf CLK_TCK)

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# Wake-ups of the program's thread: its voluntary context switches.
wakeups() { awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$1/status"; }

# measure NAME COMMAND...: starts the command, lets it settle for 2 s, measures, stops it.
measure() {
  local name=$1
  shift
  "$@" > "$work/out" 2> "$work/err" &
  local pid=$!
  sleep 2
  local before after woke_before woke_after
  before=$(cpu_ticks "$pid")
  woke_before=$(wakeups "$pid")
  sleep "$seconds"
  after=$(cpu_ticks "$pid")
  woke_after=$(wakeups "$pid")
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  awk -v n="$name" -v t=$((after - before)) -v hz="$hz" -v s="$seconds" -v w=$((woke_after - woke_before)) \
      'BEGIN { printf "%-38s %5.1f %% of one core (%d ticks of 1/%d s in %d s), %d wake-ups a second\n", n, 100 * t / hz / s, t, hz, s, w / s }'
}

cp "$here"/samples/*.pcx "$work"/ 2>/dev/null || true
measure "QIMVIEW at its prompt" "$build/front/qimpc" --no-sound --drive "$work" QIMVIEW
if [ -n "${QIM_CYCLE_CMD:-}" ]; then
  # shellcheck disable=SC2086
  measure "colour cycling ($QIM_CYCLE_CMD)" $QIM_CYCLE_CMD
else
  measure "colour cycling (bench/colour_cycle)" "$build/bench/colour_cycle" --no-sound --drive "$work"
fi
