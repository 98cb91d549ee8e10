#!/usr/bin/env bash
# Smoke test of the real SDL window: QIMVIEW runs in a window on a virtual X display with no window
# manager; the root window is grabbed until it shows the viewer's screen (not black). Then the window's
# own keys are pressed as a user would: Alt+Enter twice (fullscreen on and off), Ctrl+Alt+P twice (two
# numbered screenshots, the same picture: the P never reached the viewer's prompt), Ctrl+Alt+W twice (a
# sound recording begins and ends). SIGTERM ends the run with status 143 and leaves no temporary file.
# Polls instead of fixed sleeps, so a slow machine only makes it take longer.
set -euo pipefail
qimpc=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cat > run.sh <<INNER
set -u
fail() { echo "\$*"; cat viewer.err; exit 1; }
"$qimpc" --drive "$work" --capture-dir "$work" --keys '{wait:0.5}{snap:window-run.png}' QIMVIEW \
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
[ \$shown = 1 ] || fail "the window never showed the viewer"
wid=\$(xdotool search --name 'QIMVIEW - QIM suite' | head -1)
[ -n "\$wid" ] || fail "no window titled with the program's name"
size() { xdotool getwindowgeometry "\$wid" | awk '/Geometry/ { print \$2 }'; }
wait_size() { for i in \$(seq 1 40); do [ "\$(size)" = "\$1" ] && return 0; sleep 0.25; done; return 1; }
wait_file() { for i in \$(seq 1 40); do [ -s "\$1" ] && return 0; sleep 0.25; done; return 1; }
wait_size 640x480 || fail "the window is \$(size), not 640x480 (the largest scale that fits 800x600)"
xdotool windowfocus --sync "\$wid"
xdotool key alt+Return
wait_size 800x600 || fail "Alt+Enter did not make the window fullscreen (\$(size))"
xdotool key alt+Return
wait_size 640x480 || fail "Alt+Enter did not bring the window back (\$(size))"
xdotool key ctrl+alt+p
wait_file SCREEN0001.png || fail "Ctrl+Alt+P wrote no SCREEN0001.png"
xdotool key ctrl+alt+p
wait_file SCREEN0002.png || fail "the second Ctrl+Alt+P wrote no SCREEN0002.png"
cmp -s SCREEN0001.png SCREEN0002.png || fail "the screen changed between the screenshots: a host key reached the PC"
xdotool key ctrl+alt+w
sleep 1
xdotool key ctrl+alt+w
wait_file SOUND0001.wav || fail "Ctrl+Alt+W wrote no SOUND0001.wav"
kill -TERM \$pid 2>/dev/null
wait \$pid
status=\$?
[ \$status = 143 ] || fail "SIGTERM ended the run with status \$status, not 143"
ls -a | grep -q '\.tmp\$' && fail "a temporary file was left: \$(ls -a)"
grep -q "screenshot .*SCREEN0001.png" viewer.err || fail "no message named the screenshot"
exit 0
INNER
xvfb-run -a -s "-screen 0 800x600x24" bash run.sh
