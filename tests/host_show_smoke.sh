#!/usr/bin/env bash
# qim show in a real window on a virtual X display: the first picture appears at a whole scale factor,
# pixel for pixel what toppm writes, the file name in the title; Right shows the second picture, Left
# the first again, Escape ends the program cleanly; a second window is closed as a window manager would
# (SIGTERM).
#   host_show_smoke.sh QIM X_SEND_KEYS PICTURE.qim OTHER.qim
set -euo pipefail
qim=$1 keys=$2 first=$3 second=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$qim" toppm -o - "$first" | pamenlarge 2 > first.ppm
"$qim" toppm -o - "$second" | pamenlarge 2 > second.ppm
cat > run.sh <<INNER
set -u
fail() { echo "FAIL: \$*"; cat show.err; exit 1; }
# waits_for PICTURE.ppm TITLE: polls the screen until the window shows the picture with that title.
# A 1400x1100 screen: the largest whole factor for 640x480 with room for a frame is 2, the window
# 1280x960, centred at (60, 70) when there is no window manager.
waits_for() {
  for i in \$(seq 1 80); do
    sleep 0.25
    xwd -root -silent 2>/dev/null | xwdtopnm 2>/dev/null | pamdepth 255 |
      pamcut -left 60 -top 70 -width 1280 -height 960 > shown.ppm 2>/dev/null || continue
    title=\$(xwininfo -root -tree | grep -o '"[^"]* - qim[^"]*"' | head -n 1)
    if cmp -s shown.ppm "\$1" && [ "\$title" = "\"\$2\"" ]; then return 0; fi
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
echo "shown at scale 2; Right, Left and Escape work; closes cleanly"
INNER
xvfb-run -a -s "-screen 0 1400x1100x24" bash run.sh
