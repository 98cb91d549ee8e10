#!/usr/bin/env bash
# The suite as installed: `cmake --install` into a staging prefix, then the installed qim, the files a
# desktop reads (MIME type, thumbnailer, desktop entry, man pages) and the thumbnailer's Exec line run
# the way a file manager runs it: %s, %i and %o replaced, the command found on PATH.
#   host_install.sh BUILD_DIR SAMPLE_DIR
set -euo pipefail
build=$1 samples=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$stage" > "$stage/install.log" || { cat "$stage/install.log"; fail "cmake --install"; }

for f in bin/qim bin/qimpc bin/qimview bin/pcx2qim share/mime/packages/qim.xml \
         share/thumbnailers/qim.thumbnailer share/applications/qim.desktop; do
  [ -e "$stage/$f" ] || fail "$f not installed"
done
if command -v help2man > /dev/null; then
  for page in qim qim-info qim-topng qim-thumbnail qimpc qimview pcx2qim; do
    gzip -t "$stage/share/man/man1/$page.1.gz" || fail "man page $page.1.gz"
  done
  # The man page says what --help says.
  zcat "$stage/share/man/man1/qim-topng.1.gz" | grep -q -- "replace existing outputs" || fail "qim-topng(1) lacks --force"
fi

"$stage/bin/qim" --version | grep -q "^qim (QIM suite) " || fail "installed qim --version"
sample=$(ls "$samples"/*.qim | head -n 1)
"$stage/bin/qim" info "$sample" | grep -q "complete$" || fail "installed qim info"

# The desktop files pass the freedesktop tools where they are installed.
if command -v desktop-file-validate > /dev/null; then
  desktop-file-validate "$stage/share/applications/qim.desktop" || fail "desktop entry"
fi
if command -v update-mime-database > /dev/null; then
  update-mime-database "$stage/share/mime" || fail "update-mime-database"
  grep -q "image/x-qim:\*.qim" "$stage/share/mime/globs" || fail "no *.qim glob in the MIME database"
fi

# The thumbnailer's Exec line, as a file manager runs it: a name with a blank in it, an output in a
# thumbnail cache directory, qim found on PATH.
exec_line=$(sed -n 's/^Exec=//p' "$stage/share/thumbnailers/qim.thumbnailer")
[ -n "$exec_line" ] || fail "no Exec line"
mkdir -p "$stage/pictures" "$stage/cache"
cp "$sample" "$stage/pictures/my picture.qim"
input="$stage/pictures/my picture.qim"
output="$stage/cache/thumb.png"
# Each field of the Exec line is one argument; %i and %o stand for whole arguments.
args=()
for field in $exec_line; do
  case $field in
    %s) args+=(256) ;;
    %i) args+=("$input") ;;
    %o) args+=("$output") ;;
    *) args+=("$field") ;;
  esac
done
PATH="$stage/bin:$PATH" "${args[@]}" || fail "the thumbnailer's Exec line: ${args[*]}"
[ "$(pngtopnm "$output" | pamfile -size)" = "256 192" ] || fail "thumbnail size: $(pngtopnm "$output" | pamfile)"
[ "$(ls -A "$stage/cache")" = "thumb.png" ] || fail "files left in the cache: $(ls -A "$stage/cache")"

# A damaged picture: no thumbnail, a failure status, nothing in the cache.
head -c 1000 "$sample" > "$stage/pictures/cut.qim"
rm -f "$output"
if PATH="$stage/bin:$PATH" qim thumbnail -s 128 "$stage/pictures/cut.qim" "$output" 2> /dev/null; then
  fail "a damaged picture gave a thumbnail"
fi
[ -z "$(ls -A "$stage/cache")" ] || fail "a failed thumbnail left $(ls -A "$stage/cache")"
# qim show finds its window helper in the installed tree (no display here: SDL's dummy driver, and a
# SIGTERM closes the window as the window manager would; three seconds, so that a loaded machine has
# set the window up and its handler before the signal comes).
[ -x "$stage/libexec/qim/qim-show" ] || fail "libexec/qim/qim-show not installed"
set +e
SDL_VIDEODRIVER=dummy timeout --preserve-status -s TERM 3 "$stage/bin/qim" show "$sample" 2> "$stage/show.err"
status=$?
set -e
[ $status = 0 ] || fail "installed qim show ended with status $status: $(cat "$stage/show.err")"

# ---- libqim, its packages' files and the bindings, as installed --------------------------------------
libdir=$stage/lib/$(gcc -print-multiarch)
for f in "$libdir/libqim.so.1" "$libdir/libqim.so" "$libdir/pkgconfig/qim.pc" "$stage/include/qim.h" \
         "$stage/lib/python3/dist-packages/qim/__init__.py" "$stage/share/qim/magic" \
         "$stage/share/bash-completion/completions/qim" "$stage/share/bash-completion/completions/qimpc" \
         "$stage/share/zsh/vendor-completions/_qim"; do
  [ -e "$f" ] || fail "${f#"$stage"/} not installed"
done
# A program built against the installed library through pkg-config: the docs page's example.
awk '/^```c$/ {on = 1; next} /^```$/ && on {exit} on {print}' "$stage/share/doc/libqim-dev/libqim.md" > "$stage/example.c"
# A library built with the sanitizers needs their runtime in the program, first.
sanitize=()
if readelf -d "$libdir/libqim.so.1" | grep -q 'libasan'; then sanitize=(-fsanitize=address,undefined); fi
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror "${sanitize[@]}" -o "$stage/example" "$stage/example.c" \
   $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs qim) || fail "the example does not build with qim.pc"
LD_LIBRARY_PATH=$libdir "$stage/example" "$sample" | grep -q "complete$" || fail "the example built on the installed libqim"
# The Python package finds the installed library by itself (no QIM_LIBRARY). A sanitized library needs
# the sanitizer's runtime loaded first, and the interpreter's own allocations are not its leaks.
preload=()
if [ ${#sanitize[@]} -gt 0 ]; then preload=(LD_PRELOAD="$(cc -print-file-name=libasan.so)" ASAN_OPTIONS=detect_leaks=0); fi
env -u QIM_LIBRARY "${preload[@]}" PYTHONPATH="$stage/lib/python3/dist-packages" /usr/bin/python3 -c \
  'import sys, qim; assert qim._lib.lib._name.startswith(sys.argv[2]); i, p = qim.read(sys.argv[1]); assert i.shape == (480, 640)' \
  "$sample" "$stage/" || fail "the installed Python package"
# The Qt plugin from Qt's folder under the prefix, with the installed libqim.
qt_test=$build/tests/bindings/qt_plugin_test
if [ -x "$qt_test" ]; then
  qt_plugins=$(find "$stage" -type d -name imageformats -path "*qt5/plugins/*" | head -n 1)
  [ -n "$qt_plugins" ] || fail "no Qt imageformats folder installed"
  # (Qt's own allocations at exit are not the plugin's leaks.)
  LD_LIBRARY_PATH=$libdir QT_PLUGIN_PATH=$(dirname "$qt_plugins") QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 \
    "$qt_test" "$stage/bin/qim" "$sample" "$stage" > /dev/null 2>&1 || fail "the installed Qt plugin"
fi
# Outside GNOME: file(1) with the shipped magic entry, and xdg-mime through the MIME database.
[ "$(file -m "$stage/share/qim/magic:/usr/lib/file/magic.mgc" --brief --mime-type "$sample")" = image/x-qim ] \
  || fail "file(1) with share/qim/magic does not call a QIM file image/x-qim"
if command -v mimetype > /dev/null && command -v update-mime-database > /dev/null; then
  cp "$sample" "$stage/pictures/plain.qim"
  got=$(env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION XDG_DATA_DIRS="$stage/share:/usr/share" \
        xdg-mime query filetype "$stage/pictures/plain.qim")
  [ "$got" = image/x-qim ] || fail "xdg-mime calls a QIM file $got"
fi
echo "installed and run from $stage: ok"
