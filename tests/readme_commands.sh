#!/usr/bin/env bash
# The README's example commands, run as written, so that they stay true.
#   readme_commands.sh SOURCE_DIR BUILD_DIR
# Rule: every line of a ```sh block of README.md that starts with "build/release/front/" is a command,
# together with the lines that follow it after a trailing backslash. A command whose line carries the
# comment "# in a window" needs a person at a display and is skipped. The others run one after another
# in a scratch directory where build/release is the build directory under test (its picture folders
# copied, so that files the commands write stay in the scratch directory) and samples/ the source tree's
# samples, with no display, and each must end with status 0.
set -euo pipefail
src=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/build/release"
for entry in "$build"/*; do
  case ${entry##*/} in
    samples | demo-pictures) cp -r "$entry" "$work/build/release/" ;;
    *) ln -s "$entry" "$work/build/release/" ;;
  esac
done
ln -s "$src/samples" "$work/samples"
mkdir "$work/out"
awk '
  /^```sh/ { inblock = 1; next }
  /^```/ { inblock = 0; next }
  inblock && (cont || /^build\/release\/front\//) {
    line = $0
    cont = sub(/\\$/, "", line)
    cmd = cmd line
    if (!cont) { print cmd; cmd = "" }
  }
' "$src/README.md" > "$work/commands"
ran=0
while IFS= read -r cmd; do
  case $cmd in *"# in a window"*) echo "skipped (needs a display): $cmd"; continue ;; esac
  echo "running: $cmd"
  if ! (cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY timeout 120 bash -c "$cmd" > "$work/stdout" 2> "$work/err"); then
    echo "FAILED: $cmd"
    tail -5 "$work/stdout"
    cat "$work/err"
    exit 1
  fi
  ran=$((ran + 1))
done < "$work/commands"
[ "$ran" -gt 0 ] || { echo "no commands found in README.md"; exit 1; }
echo "$ran README command(s) ran"
