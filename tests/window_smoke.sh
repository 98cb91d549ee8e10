#!/usr/bin/env bash
# Smoke test of the real SDL window: QIMVIEW runs in a window on a virtual X display, the root window is
# grabbed while the viewer waits at its prompt, and the grab must show the viewer's screen (not black).
set -euo pipefail
qimpc=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cat > run.sh <<INNER
set -e
"$qimpc" --scale 1 --drive "$work" --keys '{wait:1.5}{snap:window-run.png}{wait:1.5}{enter}' QIMVIEW > viewer.out &
pid=\$!
sleep 1.5
xwd -root -silent > root.xwd
wait \$pid
INNER
xvfb-run -a -s "-screen 0 800x600x24" bash run.sh
test -s window-run.png || { echo "no snapshot from the window run"; exit 1; }
xwdtopnm root.xwd > root.ppm 2>/dev/null
mean=$(pamsumm -mean -brief root.ppm)
echo "mean brightness of the grabbed screen: $mean"
awk -v m="$mean" 'BEGIN { exit !(m > 1.0) }' || { echo "the window shows nothing"; exit 1; }
grep -q "QIMVIEW" viewer.out || { echo "the closing banner did not reach the terminal"; cat viewer.out; exit 1; }
