#!/usr/bin/env bash
# Formats every C++ file of the tree with clang-format 14 (Debian 12's clang-format, pinned: another
# version formats some constructs differently) and the style of .clang-format.
#   scripts/format.sh           rewrites the files in place
#   scripts/format.sh --check   changes nothing; lists the files that are not formatted and fails
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
tool=clang-format-14
command -v "$tool" >/dev/null || tool=clang-format
version=$("$tool" --version)
case "$version" in
  *"version 14."*) ;;
  *) echo "format.sh: clang-format 14 is needed, found: $version" >&2; exit 2 ;;
esac
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' | sort)
if [ "${1:-}" = "--check" ]; then
  bad=()
  for f in "${files[@]}"; do
    "$tool" --style=file "$f" | cmp -s - "$f" || bad+=("$f")
  done
  if [ ${#bad[@]} -gt 0 ]; then
    printf '%s\n' "${bad[@]}"
    echo "format.sh: ${#bad[@]} file(s) not formatted; run scripts/format.sh" >&2
    exit 1
  fi
  exit 0
fi
"$tool" --style=file -i "${files[@]}"
