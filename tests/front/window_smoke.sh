#!/usr/bin/env bash
# Smoke test of the real SDL window: QIMVIEW runs in a window on a virtual X display with no window
# manager; the root window is grabbed until it shows the viewer's screen (not black). Then the window's
# own keys are pressed as a user would: Alt+Enter twice (fullscreen on and off), Ctrl+Alt+P twice (two
# numbered screenshots, the same picture: the P never reached the viewer's prompt, and the second one,
# taken while the first one's notice shows, does not hold it), Ctrl+Alt+W twice (a sound recording
# begins and ends). In a window and in fullscreen the frame is shown at a whole factor, centred on black. SIGTERM ends the run with status 143 and leaves no temporary file.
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
# The snapshot is the frame itself; the screen must show it pixel for pixel at a whole factor (1 on this
# screen), centred, black around it: the grabbed screen's sum equals the sum of the picture's place.
pngtopnm window-run.png > snap.ppm
read -r fw fh < <(pamfile snap.ppm | awk '{ print \$4, \$6 }')
grab() { xwd -root -silent 2>/dev/null | xwdtopnm 2>/dev/null | pamdepth 255 > root.ppm 2>/dev/null; }
sum() { pamsumm -sum -brief "\$1"; }
# shows_whole LEFT TOP: the frame at (LEFT, TOP) one to one, nothing else lit.
shows_whole() {
  for i in \$(seq 1 40); do
    grab && pamcut -left "\$1" -top "\$2" -width \$fw -height \$fh root.ppm > place.ppm 2>/dev/null &&
      cmp -s place.ppm snap.ppm && [ "\$(sum root.ppm)" = "\$(sum place.ppm)" ] && return 0
    sleep 0.25
  done
  return 1
}
# drawn_over LEFT TOP: the screen shows more than the frame (the notice, over it or beside it).
drawn_over() { grab && pamcut -left "\$1" -top "\$2" -width \$fw -height \$fh root.ppm > place.ppm &&
  { ! cmp -s place.ppm snap.ppm || [ "\$(sum root.ppm)" != "\$(sum place.ppm)" ]; }; }
left=\$(( (800 - fw) / 2 )) top=\$(( (600 - fh) / 2 ))
shows_whole \$left \$top || fail "the window does not show the frame \${fw}x\${fh} whole and centred"
xdotool windowfocus --sync "\$wid"
xdotool key alt+Return
wait_size 800x600 || fail "Alt+Enter did not make the window fullscreen (\$(size))"
shows_whole \$left \$top || fail "fullscreen does not show the frame at a whole factor, centred on black"
xdotool key alt+Return
wait_size 640x480 || fail "Alt+Enter did not bring the window back (\$(size))"
xdotool key ctrl+alt+p
wait_file SCREEN0001.png || fail "Ctrl+Alt+P wrote no SCREEN0001.png"
# The notice says so in the window, outside the frame, and goes after its two seconds.
noticed=0
for i in \$(seq 1 20); do drawn_over \$left \$top && { noticed=1; break; }; sleep 0.1; done
[ \$noticed = 1 ] || fail "Ctrl+Alt+P showed no notice in the window"
xdotool key ctrl+alt+p
wait_file SCREEN0002.png || fail "the second Ctrl+Alt+P wrote no SCREEN0002.png"
cmp -s SCREEN0001.png SCREEN0002.png || fail "the screen changed between the screenshots: a host key reached the PC"
shows_whole \$left \$top || fail "the notice did not go"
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
