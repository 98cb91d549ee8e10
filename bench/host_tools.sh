#!/usr/bin/env bash
# Whole-process benchmarks of the host tool qim against netpbm (and ImageMagick where installed), all
# figures of one run measured on the same machine in the same minute:
#
#   1. qim topng X.qim against `pcxtoppm X.pcx | pnmtopng` and `convert X.pcx X.png` on the samples;
#   2. a batch of 1000 pictures through one `qim topng` process, files per second, beside the same batch
#      through netpbm (one pipeline a file, as netpbm has no batch mode);
#   3. qim frompng --fill on the sample photographs against `pnmcolormap 16` + `pnmremap -fs`: PSNR
#      against the 640x480 source, and time.
#
#   bench/host_tools.sh BUILD_DIR [PHOTO_DIR]
#
# PHOTO_DIR holds the photographs the samples were made from (astronaut.png, chelsea.png, coffee.png,
# rocket.jpg, hubble_deep_field.jpg: the data directory of Debian's python3-skimage, found by itself when
# that package is installed); without them part 3 is skipped. Without ImageMagick its column is skipped.
set -euo pipefail
build=$(cd "$1" && pwd)
qim=$build/host/qim
samples=$build/samples
photos=${2:-$(dpkg -L python3-skimage 2>/dev/null | sed -n 's|/astronaut\.png$||p' | head -n 1)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
have_convert=0
command -v convert > /dev/null && have_convert=1

now() { date +%s.%N; }
# timed COMMAND...: runs it, its wall time in seconds in T (redirections of the call go to the command).
timed() {
  local t0
  t0=$(now)
  "$@"
  T=$(echo "$(now) - $t0" | bc -l)
}
ratio() { printf '%.3f' "$(echo "$1 / $2" | bc -l)"; }

names="ASTRO CHELSEA COFFEE HUBBLE ROCKET"
# The PCX files of the same pictures, written by qim topcx: the sample PCX files hold 8-bit colours that
# the DAC keeps at 6 bits, so only these give netpbm and ImageMagick the very pixels of the QIM files.
for n in $names; do
  cp "$samples/$n.qim" .
  "$qim" topcx "$n.qim"
done

# ---- 1. one picture, one process ---------------------------------------------------------------------
rounds=20
one_qim() { for _ in $(seq $rounds); do for n in $names; do "$qim" topng -f "$n.qim"; done; done; }
one_netpbm() { for _ in $(seq $rounds); do for n in $names; do pcxtoppm "$n.pcx" | pnmtopng > "$n.netpbm.png" 2> /dev/null; done; done; }
one_convert() { for _ in $(seq $rounds); do for n in $names; do convert "$n.pcx" "$n.im.png"; done; done; }
runs=$((rounds * 5))
timed one_qim; t_qim=$T
timed one_netpbm; t_netpbm=$T
echo "1. topng, one picture a process, $runs runs each (5 samples)"
printf '   qim topng X.qim                 %7.2f ms a picture\n' "$(echo "$t_qim * 1000 / $runs" | bc -l)"
printf '   pcxtoppm X.pcx | pnmtopng       %7.2f ms a picture\n' "$(echo "$t_netpbm * 1000 / $runs" | bc -l)"
fastest=$t_netpbm
if [ $have_convert = 1 ]; then
  timed one_convert; t_convert=$T
  printf '   convert X.pcx X.png             %7.2f ms a picture\n' "$(echo "$t_convert * 1000 / $runs" | bc -l)"
  if [ "$(echo "$t_convert < $fastest" | bc -l)" = 1 ]; then fastest=$t_convert; fi
else
  echo "   convert: ImageMagick not installed, skipped"
fi
echo "   qim / the faster of the others: $(ratio "$t_qim" "$fastest") (goal: at most 0.5)"
# The same pixels all round.
for n in $names; do
  pngtopnm "$n.png" | cmp -s - <(pngtopnm "$n.netpbm.png") || echo "   MISMATCH: qim and netpbm differ on $n"
  if [ $have_convert = 1 ]; then
    pngtopnm "$n.png" | cmp -s - <(pngtopnm "$n.im.png") || echo "   MISMATCH: qim and ImageMagick differ on $n"
  fi
done

# ---- 2. a batch of 1000 -------------------------------------------------------------------------------
mkdir -p batch out_qim out_netpbm
i=0
for k in $(seq 200); do
  for n in $names; do
    ln -s "$work/$n.qim" "batch/p$i.qim"
    ln -s "$work/$n.pcx" "batch/p$i.pcx"
    i=$((i + 1))
  done
done
batch_qim() { "$qim" topng -o out_qim batch/*.qim; }
batch_netpbm() { for f in batch/*.pcx; do b=${f##*/}; pcxtoppm "$f" | pnmtopng > "out_netpbm/${b%.pcx}.png" 2> /dev/null; done; }
timed batch_qim; t_bq=$T
timed batch_netpbm; t_bn=$T
echo "2. batch of 1000 pictures to PNG"
printf '   one qim topng process           %8.1f files/s (%.2f s)\n' "$(echo "1000 / $t_bq" | bc -l)" "$t_bq"
printf '   pcxtoppm | pnmtopng per file    %8.1f files/s (%.2f s)\n' "$(echo "1000 / $t_bn" | bc -l)" "$t_bn"
echo "   qim is $(ratio "$t_bn" "$t_bq") times as fast"
[ "$(ls out_qim | wc -l)" = 1000 ] || echo "   MISSING OUTPUTS from qim"

# ---- thumbnails: a folder of 1000 as a file manager makes them, one process a picture -----------------
mkdir -p thumbs
thumbs() { for f in batch/*.qim; do b=${f##*/}; "$qim" thumbnail -s 128 "$f" "thumbs/${b%.qim}.png"; done; }
timed thumbs; t_th=$T
printf '2b. thumbnails of 1000 pictures, 128 pixels, one qim thumbnail process each: %.1f files/s (%.2f s)\n' \
  "$(echo "1000 / $t_th" | bc -l)" "$t_th"

# ---- 3. photographs to 16 colours -------------------------------------------------------------------------
if [ -z "$photos" ] || [ ! -f "$photos/astronaut.png" ]; then
  echo "3. skipped: no photographs (install python3-skimage or give PHOTO_DIR)"
  exit 0
fi
# psnr A.ppm B.ppm: over all three channels together.
psnr() {
  pnmpsnr -rgb -machine "$1" "$2" 2> /dev/null | awk '{
    s = 0; for (i = 1; i <= 3; ++i) { p = $i; if (p == "inf") p = 100; s += 65025 / exp(p / 10 * log(10)) }
    printf "%.2f", 10 * log(65025 / (s / 3)) / log(10) }'
}
echo "3. photographs to 16 colours: PSNR against the 640x480 source (dB) and time (s)"
printf '   %-22s %10s %10s %10s %10s\n' picture "qim" "netpbm" "qim s" "netpbm s"
t_all_q=0 t_all_n=0 worse=0
for src in astronaut.png chelsea.png coffee.png rocket.jpg hubble_deep_field.jpg; do
  case $src in
    *.png) pngtopnm "$photos/$src" 2> /dev/null > in.ppm ;;
    *.jpg) jpegtopnm -quiet "$photos/$src" > in.ppm ;;
  esac
  # The 640x480 source, made as the samples were: fill, cut the middle.
  pamscale -xyfill 640 480 in.ppm > filled.ppm
  set -- $(pamfile -size filled.ppm)
  pamcut -left $((($1 - 640) / 2)) -top $((($2 - 480) / 2)) -width 640 -height 480 filled.ppm > source.ppm
  pnmtopng source.ppm > source.png
  timed "$qim" frompng --fill -o - source.png > q.qim; tq=$T
  "$qim" toppm -o - q.qim > q.ppm
  netpbm_run() { pnmcolormap -quiet 16 source.ppm > map.ppm && pnmremap -quiet -fs -mapfile=map.ppm source.ppm > n.ppm; }
  timed netpbm_run; tn=$T
  pq=$(psnr source.ppm q.ppm)
  pn=$(psnr source.ppm n.ppm)
  printf '   %-22s %10s %10s %10.3f %10.3f\n' "$src" "$pq" "$pn" "$tq" "$tn"
  t_all_q=$(echo "$t_all_q + $tq" | bc -l)
  t_all_n=$(echo "$t_all_n + $tn" | bc -l)
  if [ "$(echo "$pq < $pn" | bc -l)" = 1 ]; then worse=$((worse + 1)); fi
done
echo "   time qim / netpbm: $(ratio "$t_all_q" "$t_all_n") (goal: at most 1); pictures where qim's PSNR is lower: $worse"
