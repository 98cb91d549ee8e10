#!/usr/bin/env bash
# Smoke test of the real SDL window: QIMVIEW runs in a window on a virtual X display; the root window is
# grabbed until it shows the viewer's screen (not black), then the window is closed as a user would, and
# the run must end cleanly. Polls instead of fixed sleeps, so a slow machine only makes it take longer.
set -euo pipefail
qimpc=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cat > run.sh <<INNER
set -u
"$qimpc" --scale 1 --drive "$work" --keys '{wait:0.5}{snap:window-run.png}{wait:120}{enter}' QIMVIEW \
    > viewer.out 2> viewer.err &
pid=\$!
shown=0
for i in \$(seq 1 60); do
  sleep 0.5
  xwd -root -silent > root.xwd 2>/dev/null || continue
  xwdtopnm root.xwd > root.ppm 2>/dev/null || continue
  mean=\$(pamsumm -mean -brief root.ppm)
  if [ -s window-run.png ] && awk -v m="\$mean" 'BEGIN { exit !(m > 1.0) }'; then shown=1; break; fi
done
echo "mean brightness of the grabbed screen: \${mean:-none}"
kill -TERM \$pid 2>/dev/null
wait \$pid
status=\$?
[ \$shown = 1 ] || { echo "the window never showed the viewer"; cat viewer.err; exit 1; }
[ \$status = 0 ] || { echo "closing the window ended the run with status \$status"; cat viewer.err; exit 1; }
INNER
xvfb-run -a -s "-screen 0 800x600x24" bash run.sh
