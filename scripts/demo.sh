#!/usr/bin/env bash
# Shows the suite: builds it, converts the demo's pictures with PCX2QIM and runs QIMDEMO on them, in a
# window where there is a display (a key moves the show on; seven keys make the whole show), else
# headless, recording the whole show to out/demo.gif with a screenshot of the end in out/demo.png.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
"$here/scripts/setup.sh"
# shellcheck source=release_build.sh
source "$here/scripts/release_build.sh"
configure_release
cmake --build --preset release -j "$(nproc)"
drive="$here/build/release/demo-pictures"
qimdemo="$here/build/release/front/qimdemo"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QIM_HEADLESS:-}" ]; then
  echo "Running QIMDEMO: press any key to move the show on, seven keys in all."
  exec "$qimdemo" --drive "$drive"
fi
mkdir -p "$here/out"
# Each of the seven steps gets three seconds of emulated time before its key.
keys='{wait:3}x{wait:3}x{wait:3}x{wait:3}x{wait:3}x{wait:3}x{wait:3}{snap:out/demo.png}x'
"$qimdemo" --headless --drive "$drive" --keys "$keys" --record "$here/out/demo.gif"
echo "No display: recorded QIMDEMO to out/demo.gif (screenshot of its last picture: out/demo.png)."
