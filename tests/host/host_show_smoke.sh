#!/usr/bin/env bash
# qim show in a real window on a virtual X display: the first picture appears at a whole scale factor,
# pixel for pixel what toppm writes, the file name in the title, black around it; Right shows the second
# picture, Left the first again, End the last and Home the first; F11 and Alt+Enter each make the window
# fullscreen and back, the picture still at a whole factor, centred on black; Escape ends the program
# cleanly; a second window is closed as a window manager would (SIGTERM). Without a display, or with one
# that cannot be reached, qim show ends at once with status 2 and one line.
#   host_show_smoke.sh QIM X_SEND_KEYS PICTURE.qim OTHER.qim
set -euo pipefail
qim=$1 keys=$2 first=$3 second=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
for display in unset :97; do
  status=0
  if [ $display = unset ]; then
    env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$qim" show "$first" > /dev/null 2> nodisplay.err || status=$?
  else
    env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=$display timeout 20 "$qim" show "$first" > /dev/null \
      2> nodisplay.err || status=$?
  fi
  [ $status = 2 ] || { echo "FAIL: with DISPLAY $display qim show ended with status $status, not 2"; exit 1; }
  [ "$(wc -l < nodisplay.err)" = 1 ] || { echo "FAIL: not one line:"; cat nodisplay.err; exit 1; }
  grep -q "display" nodisplay.err || { echo "FAIL: the line does not name the display:"; cat nodisplay.err; exit 1; }
done
"$qim" toppm -o - "$first" | pamenlarge 2 > first.ppm
"$qim" toppm -o - "$second" | pamenlarge 2 > second.ppm
cat > run.sh <<INNER
set -u
fail() { echo "FAIL: \$*"; cat show.err; exit 1; }
# waits_for PICTURE.ppm TITLE: polls the screen until the window shows the picture with that title.
# A 1400x1100 screen: the largest whole factor for 640x480 with room for a frame is 2, the window
# 1280x960, centred at (60, 70) when there is no window manager.
# The same place in fullscreen, where the whole display (1400x1100) is the window: the same whole
# factor 2 is the largest that fits. Everything else on the screen is black: the screen's sum is the
# sum of the picture's place.
waits_for() {
  for i in \$(seq 1 80); do
    sleep 0.25
    xwd -root -silent 2>/dev/null | xwdtopnm 2>/dev/null | pamdepth 255 > root.ppm 2>/dev/null || continue
    pamcut -left 60 -top 70 -width 1280 -height 960 root.ppm > shown.ppm 2>/dev/null || continue
    title=\$(xwininfo -root -tree | grep -o '"[^"]* - qim[^"]*"' | head -n 1)
    if cmp -s shown.ppm "\$1" && [ "\$title" = "\"\$2\"" ] &&
       [ "\$(pamsumm -sum -brief root.ppm)" = "\$(pamsumm -sum -brief shown.ppm)" ]; then return 0; fi
  done
  fail "the window never showed \$1 titled \$2 (title: \$title)"
}
"$qim" show "$first" "$second" > show.out 2> show.err &
pid=\$!
waits_for first.ppm "$(basename "$first") - qim (1/2)"
"$keys" " - qim" Right || fail "no window for keys"
waits_for second.ppm "$(basename "$second") - qim (2/2)"
"$keys" " - qim" Right Left || fail "no window for keys"
waits_for first.ppm "$(basename "$first") - qim (1/2)"
"$keys" " - qim" End || fail "no window for keys"
waits_for second.ppm "$(basename "$second") - qim (2/2)"
"$keys" " - qim" Home || fail "no window for keys"
waits_for first.ppm "$(basename "$first") - qim (1/2)"
# size: the window's size as the X server has it.
size() { xwininfo -root -tree | grep ' - qim' | head -n 1 | grep -o '[0-9]*x[0-9]*+' | head -n 1 | tr -d +; }
wait_size() { for i in \$(seq 1 40); do [ "\$(size)" = "\$1" ] && return 0; sleep 0.25; done; fail "\$2 (\$(size))"; }
wait_size 1280x960 "the window is not 1280x960"
"$keys" " - qim" F11 || fail "no window for keys"
wait_size 1400x1100 "F11 did not make the window fullscreen"
waits_for first.ppm "$(basename "$first") - qim (1/2)"
"$keys" " - qim" F11 || fail "no window for keys"
wait_size 1280x960 "F11 did not bring the window back"
wid=\$(xdotool search --name ' - qim' | head -n 1)
xdotool windowfocus --sync "\$wid" key alt+Return
wait_size 1400x1100 "Alt+Enter did not make the window fullscreen"
waits_for first.ppm "$(basename "$first") - qim (1/2)"
xdotool windowfocus --sync "\$wid" key alt+Return
wait_size 1280x960 "Alt+Enter did not bring the window back"
"$keys" " - qim" Escape
wait \$pid
status=\$?
[ \$status = 0 ] || fail "Escape ended qim show with status \$status"

"$qim" show "$first" > show.out 2> show.err &
pid=\$!
waits_for first.ppm "$(basename "$first") - qim"
kill -TERM \$pid
wait \$pid
status=\$?
[ \$status = 0 ] || fail "closing the window ended qim show with status \$status"
echo "shown at scale 2, in a window and fullscreen; Right, Left, Home, End, F11, Alt+Enter and Escape work; closes cleanly; no display is status 2"
INNER
xvfb-run -a -s "-screen 0 1400x1100x24" bash run.sh
