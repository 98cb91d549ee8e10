#!/usr/bin/env bash
# Makes docs/suite.png, the picture at the top of the README: six screens of the suite, each at half
# size, recorded headless from the build (scripts/demo.sh or scripts/test.sh builds it first): four of
# QIMDEMO's, QIMVIEW with a sample picture, and the DOS prompt with QIMGRAB resident. Needs netpbm.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build/release"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$build/demo-pictures" "$work/demo"
cp -r "$build/samples" "$work/samples"
cd "$work"
keys='{wait:3}{snap:d1.png}x{wait:3}x{wait:3}x{wait:3}{snap:d4.png}x{wait:3}x{wait:3}{snap:d6.png}x'
keys+='{wait:3}{snap:d7.png}x'
"$build/front/qimdemo" --headless --drive demo --keys "$keys" > /dev/null
"$build/front/qimview" --headless --drive samples --keys 'ASTRO{enter}4{enter}{wait:2}{snap:view.png}x{enter}' \
  > /dev/null
"$build/front/qimpc" --headless --drive samples -c QIMGRAB \
  --keys 'VER{enter}MEM{enter}{wait:1}{snap:prompt.png}EXIT{enter}' > /dev/null
half() { pngtopnm "$1" | pnmpad -black -height 480 | pamscale 0.5; }
pnmcat -lr <(half d1.png) <(half view.png) <(half d4.png) > top.ppm
pnmcat -lr <(half prompt.png) <(half d6.png) <(half d7.png) > bottom.ppm
mkdir -p "$here/docs"
pnmcat -tb top.ppm bottom.ppm | pnmtopng -compression 9 > "$here/docs/suite.png.tmp"
mv "$here/docs/suite.png.tmp" "$here/docs/suite.png"
echo "docs/suite.png"
