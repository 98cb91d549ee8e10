#!/usr/bin/env bash
# qim show in a real window on a virtual X display: the first picture appears at a whole scale factor,
# pixel for pixel what topng writes, the file name in the title; the window closes cleanly when asked.
#   host_show_smoke.sh QIM PICTURE.qim OTHER.qim
set -euo pipefail
qim=$1 first=$2 second=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$qim" toppm -o - "$first" | pamenlarge 2 > expected.ppm
cat > run.sh <<INNER
set -u
"$qim" show "$first" "$second" > show.out 2> show.err &
pid=\$!
shown=0
for i in \$(seq 1 60); do
  sleep 0.25
  # A 1400x1100 screen: the largest whole factor for 640x480 with room for a frame is 2, the window
  # 1280x960, centred at (60, 70) when there is no window manager.
  xwd -root -silent 2>/dev/null | xwdtopnm 2>/dev/null | pamdepth 255 | pamcut -left 60 -top 70 -width 1280 -height 960 > shown.ppm 2>/dev/null || continue
  if cmp -s shown.ppm expected.ppm; then shown=1; break; fi
done
title=\$(xwininfo -root -tree | grep -o '"[^"]* - qim[^"]*"' | head -n 1)
kill -TERM \$pid
wait \$pid
status=\$?
[ \$shown = 1 ] || { echo "the window never showed the picture at scale 2"; cat show.err; exit 1; }
[ "\$title" = "\"$(basename "$first") - qim (1/2)\"" ] || { echo "title: \$title"; exit 1; }
[ \$status = 0 ] || { echo "closing the window ended qim show with status \$status"; cat show.err; exit 1; }
echo "shown at scale 2, title \$title"
INNER
xvfb-run -a -s "-screen 0 1400x1100x24" bash run.sh
