#!/usr/bin/env bash
# Builds and runs the whole test suite: the web build (the page, which the release tests load in headless
# chromium), the release build, then the same tests under ASan and UBSan with asserts compiled in. The
# native builds treat warnings as errors (QIM_WERROR). Last, the formatting check.
# Incremental: a second run rebuilds only what changed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
"$here/scripts/setup.sh"
jobs=$(nproc)
echo "== web"
cmake --preset web -DQIM_WERROR=ON >/dev/null
cmake --build --preset web -j "$jobs"
for preset in release asan; do
  echo "== $preset"
  cmake --preset "$preset" -DQIM_WERROR=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
echo "== format"
"$here/scripts/format.sh" --check
