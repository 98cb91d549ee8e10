#!/usr/bin/env bash
# Builds and runs the whole test suite: the release build, then the same tests under ASan and UBSan with
# asserts compiled in. Both builds treat warnings as errors (QIM_WERROR). Last, the formatting check.
# Incremental: a second run rebuilds only what changed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
"$here/scripts/setup.sh"
jobs=$(nproc)
for preset in release asan; do
  echo "== $preset"
  cmake --preset "$preset" -DQIM_WERROR=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
echo "== format"
"$here/scripts/format.sh" --check
