#!/bin/sh
# Makes the sample pictures in samples/: freely licensed photographs from the Debian package
# python3-skimage, each turned into a 640x480 16-colour PCX file with four bit planes, the only kind of
# PCX file that PCX2QIM takes. netpbm only.
#
#   tools/make_samples.sh [output directory]      (default: samples/ beside this script's folder)
#
# Each picture: scale to fill 640x480 keeping the aspect ratio, cut 640x480 out of it, choose 16 colours
# for it (median cut), remap it to them with Floyd-Steinberg dithering (with a fixed seed, so that every
# run gives the same files), and write it as a four-plane PCX whose palette runs from the darkest colour
# (0) to the brightest (15). The loader fades old pictures out to the colour of register 0, so a dark
# colour 0 keeps that step calm; colour 15 is the converter's prompt colour, which then stands out.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$here/../samples"}
mkdir -p "$out"
out=$(cd "$out" && pwd)

for tool in pngtopnm jpegtopnm pamfile pamscale pamcut pnmcolormap pnmremap pamtopnm ppmtopcx; do
  command -v "$tool" >/dev/null || { echo "make_samples.sh: $tool not found (Debian package netpbm)" >&2; exit 1; }
done
data=$(dpkg -L python3-skimage 2>/dev/null | sed -n 's|/astronaut\.png$||p' | head -n 1)
[ -n "$data" ] || { echo "make_samples.sh: the Debian package python3-skimage is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# convert_one NAME SOURCE TOP_PERCENT: TOP_PERCENT places the cut of an over-tall picture (0 top, 50 centre).
convert_one() {
  name=$1 source=$2 top_percent=$3
  case $source in
    # libpng warns about the colour profile of some of these files; the pixels are what matter here.
    *.png) pngtopnm "$data/$source" 2>/dev/null >"$work/in.ppm" ;;
    *.jpg) jpegtopnm -quiet "$data/$source" >"$work/in.ppm" ;;
  esac
  pamscale -xyfill 640 480 "$work/in.ppm" >"$work/filled.ppm"
  set -- $(pamfile -size "$work/filled.ppm")
  width=$1 height=$2
  left=$(((width - 640) / 2))
  top=$(((height - 480) * top_percent / 100))
  pamcut -left="$left" -top="$top" -width=640 -height=480 "$work/filled.ppm" >"$work/cut.ppm"

  pnmcolormap -quiet 16 "$work/cut.ppm" >"$work/map.ppm"
  pnmremap -quiet -fs -randomseed=1 -mapfile="$work/map.ppm" "$work/cut.ppm" >"$work/remapped.ppm"

  # The map as one colour per line, ordered by luma, back into a 16x1 palette picture.
  pamtopnm -plain "$work/map.ppm" | tr -s ' \n' '\n\n' | sed '/^$/d' | tail -n +5 |
    paste -d ' ' - - - | awk '{ print 299 * $1 + 587 * $2 + 114 * $3, $0 }' | sort -n -s -k1,1 |
    cut -d ' ' -f 2- >"$work/sorted.txt"
  count=$(wc -l <"$work/sorted.txt")
  { echo "P3 $count 1 255"; cat "$work/sorted.txt"; } >"$work/palette.ppm"

  ppmtopcx -quiet -planes=4 -palette="$work/palette.ppm" "$work/remapped.ppm" >"$work/$name.PCX"
  mv "$work/$name.PCX" "$out/$name.PCX"
  echo "$out/$name.PCX"
}

convert_one ASTRO astronaut.png 20
convert_one CHELSEA chelsea.png 50
convert_one COFFEE coffee.png 50
convert_one ROCKET rocket.jpg 50
convert_one HUBBLE hubble_deep_field.jpg 50
