#!/usr/bin/env bash
# Shows the suite: builds it, converts the sample pictures with PCX2QIM and opens QIMVIEW on them, in a
# window where there is a display, else headless with a recording (out/demo.gif) and a screenshot.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
"$here/scripts/setup.sh"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
drive="$here/build/release/samples"
qimpc="$here/build/release/front/qimpc"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QIM_HEADLESS:-}" ]; then
  echo "Opening QIMVIEW on $drive: type a name from the list (for example ASTRO), Enter, then 0 to 4."
  exec "$qimpc" --drive "$drive" QIMVIEW
fi
mkdir -p "$here/out"
keys='{wait:1}ASTRO{enter}4{enter}{wait:3}x{wait:0.5}CHELSEA{enter}3{enter}{wait:3}x'
keys+='{wait:0.5}COFFEE{enter}2{enter}{wait:3}{snap:out/demo.png}x{wait:1}{enter}'
"$qimpc" --headless --drive "$drive" --keys "$keys" --record "$here/out/demo.gif" QIMVIEW
echo "No display: recorded the viewer to out/demo.gif (screenshot out/demo.png)."
