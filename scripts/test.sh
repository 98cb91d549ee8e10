#!/usr/bin/env bash
# Builds and runs the whole test suite: the web build (the page, which the release tests load in headless
# chromium), the release build, then the same tests under ASan and UBSan with asserts compiled in. The
# native builds treat warnings as errors (QIM_WERROR). Last, the formatting check.
# Incremental: a second run rebuilds only what changed, and so does a run after scripts/demo.sh (the two
# share the release build and its configuration). The last line sums up the ctest runs:
# "N passed, N failed, N skipped".
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
"$here/scripts/setup.sh"
# shellcheck source=release_build.sh
source "$here/scripts/release_build.sh"
jobs=$(nproc)
passed=0 failed=0 skipped=0 status=0
log=$(mktemp)
summary() {
  rm -f "$log"
  echo "$passed passed, $failed failed, $skipped skipped"
}
trap summary EXIT
# Adds one ctest run's figures, from its closing lines, to the totals.
count() {
  local total failures skips
  total=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$log" | tail -n 1)
  failures=$(sed -n 's/.* \([0-9]*\) tests failed out of [0-9]*$/\1/p' "$log" | tail -n 1)
  skips=$(grep -c '(Skipped)$' "$log" || true)
  passed=$((passed + ${total:-0} - ${failures:-0} - skips))
  failed=$((failed + ${failures:-0}))
  skipped=$((skipped + skips))
}
echo "== web"
cmake --preset web -DQIM_WERROR=ON >/dev/null
cmake --build --preset web -j "$jobs"
for preset in release asan; do
  echo "== $preset"
  if [ "$preset" = release ]; then
    configure_release
  else
    cmake --preset "$preset" -DQIM_WERROR=ON >/dev/null
  fi
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" | tee "$log" || status=1
  count
done
echo "== format"
"$here/scripts/format.sh" --check || status=1
exit $status
