#!/usr/bin/env bash
# The quantiser against pngquant: the five photographs the samples were made from and four more of
# Debian's python3-skimage (two motorcycle photographs, a microscope and a retina photograph), each cut to 640x480
# as tools/make_samples.sh cuts it, reduced to 16 colours by `qim frompng --fill` and by `pngquant 16`
# (its defaults: speed 4, dithered). PSNR in RGB against the 640x480 source, and the median wall time
# of whole processes (PNG in, picture out) over several runs, side by side in one run.
#
#   bench/quantize_bench.sh BUILD_DIR [RUNS] [PHOTO_DIR]
#
# Needs netpbm, pngquant (apt-get install pngquant) and the photographs of Debian's python3-skimage
# (apt-get install python3-skimage), or PHOTO_DIR holding astronaut.png, chelsea.png, coffee.png,
# rocket.jpg and hubble_deep_field.jpg. Goals: qim's PSNR at least pngquant's minus 0.2 dB on each
# picture, and its time at most pngquant's.
set -euo pipefail
build=$(cd "$1" && pwd)
runs=${2:-7}
photos=${3:-$(dpkg -L python3-skimage 2> /dev/null | sed -n 's|/astronaut\.png$||p' | head -n 1)}
qim=$build/host/qim
command -v pngquant > /dev/null || { echo "quantize_bench.sh: pngquant not found (apt-get install pngquant)" >&2; exit 1; }
[ -n "$photos" ] && [ -f "$photos/astronaut.png" ] ||
  { echo "quantize_bench.sh: no photographs (apt-get install python3-skimage, or give PHOTO_DIR)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# median_ms COMMAND...: runs it $runs times, prints the median wall time in milliseconds.
median_ms() {
  local i t0 t1
  for i in $(seq "$runs"); do
    t0=$(date +%s%N)
    "$@"
    t1=$(date +%s%N)
    echo $(((t1 - t0) / 1000))
  done | sort -n | awk '{ a[NR] = $1 } END { printf "%.1f", a[int((NR + 1) / 2)] / 1000 }'
}
# psnr A.ppm B.ppm: over the three channels together.
psnr() {
  pnmpsnr -rgb -machine "$1" "$2" 2> /dev/null | awk '{
    s = 0; for (i = 1; i <= 3; ++i) { p = $i; if (p == "inf") p = 100; s += 65025 / exp(p / 10 * log(10)) }
    printf "%.2f", 10 * log(65025 / (s / 3)) / log(10) }'
}
run_qim() { "$qim" frompng --fill -o - source.png > q.qim; }
run_pngquant() { pngquant 16 --force --output p.png source.png; }

printf '%-22s %8s %8s %8s %6s %9s %9s %6s\n' picture "qim dB" "pngq dB" "goal dB" met "qim ms" "pngq ms" met
failed=0
# name, source, where the cut of an over-tall picture sits (percent from the top), as in make_samples.sh
for entry in astronaut.png:20 chelsea.png:50 coffee.png:50 rocket.jpg:50 hubble_deep_field.jpg:50 \
  motorcycle_left.png:50 motorcycle_right.png:50 ihc.png:50 retina.jpg:50; do
  src=${entry%:*} top_percent=${entry#*:}
  case $src in
    *.png) pngtopnm "$photos/$src" 2> /dev/null > in.ppm ;;
    *.jpg) jpegtopnm -quiet "$photos/$src" > in.ppm ;;
  esac
  pamscale -xyfill 640 480 in.ppm > filled.ppm
  set -- $(pamfile -size filled.ppm)
  pamcut -left $((($1 - 640) / 2)) -top $((($2 - 480) * top_percent / 100)) -width 640 -height 480 \
    filled.ppm > source.ppm
  pnmtopng source.ppm > source.png
  # Interleaved, so that a busy spell on the machine falls on both.
  tq=$(median_ms run_qim)
  tp=$(median_ms run_pngquant)
  "$qim" toppm -o - q.qim > q.ppm
  pngtopnm p.png > p.ppm
  pq=$(psnr source.ppm q.ppm)
  pp=$(psnr source.ppm p.ppm)
  goal=$(echo "$pp - 0.2" | bc -l)
  met_q=yes met_t=yes
  [ "$(echo "$pq >= $goal" | bc -l)" = 1 ] || { met_q=no; failed=1; }
  [ "$(echo "$tq <= $tp" | bc -l)" = 1 ] || { met_t=no; failed=1; }
  printf '%-22s %8s %8s %8.2f %6s %9s %9s %6s\n' "$src" "$pq" "$pp" "$goal" "$met_q" "$tq" "$tp" "$met_t"
done
echo "times: medians of $runs whole processes each; the machine may be shared, so compare within one run"
exit $failed
