#!/usr/bin/env bash
# The Debian packages as a user installs them: cpack builds qim, libqim1, libqim-dev, python3-qim and the
# Qt plugin's package with their -dbgsym packages, lintian finds no error and no warning in any, and the
# packages unpacked into a scratch root run: the demo headless from its own pictures, with no build
# tree in reach (given as its drive, and found by itself without --drive), the screen it records the
# one the build tree's qimdemo records for the same keys; the Python package on the unpacked libqim.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$scratch/out"
(cd "$build" && cpack -G DEB -B "$scratch/out") > "$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log"; fail "cpack"; }
deb=$(ls "$scratch"/out/qim_*_amd64.deb)
ddeb=$(ls "$scratch"/out/qim-dbgsym_*_amd64.ddeb)
lib=$(ls "$scratch"/out/libqim1_*_amd64.deb)
dev=$(ls "$scratch"/out/libqim-dev_*_amd64.deb)
python=$(ls "$scratch"/out/python3-qim_*_all.deb)
ls "$scratch"/out/libqim1-dbgsym_*_amd64.ddeb > /dev/null || fail "no libqim1-dbgsym package"
qt=$(ls "$scratch"/out/qt5-image-formats-plugin-qim_*_amd64.deb 2> /dev/null || true)

# lintian prints E: and W: lines for errors and warnings; the informational I: lines may stay.
lintian --tag-display-limit 0 "$scratch"/out/*.deb "$scratch"/out/*.ddeb > "$scratch/lintian.log" 2>&1 || true
if grep -E "^(E|W): " "$scratch/lintian.log"; then fail "lintian"; fi
grep -q "^Skipping" "$scratch/lintian.log" && { cat "$scratch/lintian.log"; fail "lintian skipped a package"; }

# Every file of every package is dated by the release (packaging/changelog), not by the build: two builds
# give the same packages.
source_dir=$(sed -n 's/^qim_SOURCE_DIR:STATIC=//p' "$build/CMakeCache.txt")
release_date=$(sed -n 's/^ -- .*>  //p' "$source_dir/packaging/changelog" | head -n 1)
release_day=$(date -u -d "$release_date" '+%Y-%m-%d')
for p in "$scratch"/out/*.deb "$scratch"/out/*.ddeb; do
  days=$(dpkg-deb -c "$p" | awk '{print $4}' | sort -u | tr '\n' ' ')
  [ "$days" = "$release_day " ] || fail "${p##*/} has files dated $days, not the release's $release_day"
done

# The maintainer is the project's one setting (QIM_MAINTAINER), the same in every package.
maintainers=$(for p in "$scratch"/out/*.deb; do dpkg-deb -f "$p" Maintainer; done | sort -u)
[ "$(wc -l <<< "$maintainers")" = 1 ] || fail "packages with different maintainers: $maintainers"
maintainer=$(sed -n 's/^QIM_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")
[ "$maintainers" = "$maintainer" ] || fail "maintainer '$maintainers', not QIM_MAINTAINER '$maintainer'"
# The description's list items all keep their indentation (shown as they stand).
description=$(dpkg-deb -f "$deb" Description)
if grep -E '^ -' <<< "$description"; then fail "a list item of the description lost its indentation"; fi

# The library: the SONAME's file and link, the shlibs entry and the ldconfig trigger (no maintainer
# scripts); the development package: header, pkg-config file and the link for -lqim.
lib_contents=$(dpkg-deb -c "$lib")
for f in usr/lib/x86_64-linux-gnu/libqim.so.1 usr/lib/x86_64-linux-gnu/libqim.so.1.0.0; do
  grep -qE " ./$f( -> [^ ]+)?\$" <<< "$lib_contents" || fail "libqim1 lacks $f"
done
[ "$(dpkg-deb -I "$lib" shlibs)" = "libqim 1 libqim1 (>= 1.0.0)" ] || fail "libqim1's shlibs: $(dpkg-deb -I "$lib" shlibs)"
dpkg-deb -I "$lib" triggers | grep -qx "activate-noawait ldconfig" || fail "libqim1 has no ldconfig trigger"
dev_contents=$(dpkg-deb -c "$dev")
for f in usr/include/qim.h usr/lib/x86_64-linux-gnu/pkgconfig/qim.pc usr/lib/x86_64-linux-gnu/libqim.so; do
  grep -qE " ./$f( -> [^ ]+)?\$" <<< "$dev_contents" || fail "libqim-dev lacks $f"
done
case $(dpkg-deb -f "$dev" Depends) in *"libqim1 (= "*) ;; *) fail "libqim-dev does not depend on libqim1" ;; esac
case $(dpkg-deb -f "$python" Depends) in *libqim1*python3-numpy*|*python3-numpy*libqim1*) ;;
  *) fail "python3-qim's Depends: $(dpkg-deb -f "$python" Depends)" ;; esac
dpkg-deb -c "$python" | grep -q " ./usr/lib/python3/dist-packages/qim/__init__.py$" || fail "python3-qim lacks qim/__init__.py"
if [ -n "$qt" ]; then
  dpkg-deb -c "$qt" | grep -q " ./usr/lib/x86_64-linux-gnu/qt5/plugins/imageformats/libqqim.so$" \
    || fail "the Qt plugin is not in Qt's imageformats folder"
  case $(dpkg-deb -f "$qt" Depends) in *"libqim1 (= "*) ;; *) fail "the Qt plugin does not depend on libqim1" ;; esac
fi

# The shared libraries the programs link are dependencies (found by dpkg-shlibdeps, not listed by hand),
# and so is the font's package, which the virtual PC reads at run time.
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libimagequant0 libpng16-16 libsdl2-2.0-0 libc6 libgdk-pixbuf-2.0-0 console-data; do
  case $depends in *"$dep "*|*"$dep,"*|*"$dep") ;; *) fail "package does not depend on $dep: $depends" ;; esac
done
contents=$(dpkg-deb -c "$deb")
for f in usr/bin/qim usr/bin/pcx2qim usr/share/thumbnailers/qim.thumbnailer usr/share/mime/packages/qim.xml \
         usr/share/applications/qim.desktop usr/share/man/man1/qim.1.gz usr/share/qim/magic \
         usr/share/bash-completion/completions/qim usr/share/zsh/vendor-completions/_qim \
         usr/lib/x86_64-linux-gnu/gdk-pixbuf-2.0/2.10.0/loaders/libpixbufloader-qim.so; do
  grep -qE " ./$f( -> [^ ]+)?\$" <<< "$contents" || fail "package lacks $f"
done
# One program for the four commands: the other three are links to qimpc beside it.
for cmd in qimview pcx2qim qimdemo; do
  grep -q " ./usr/bin/$cmd -> qimpc\$" <<< "$contents" || fail "usr/bin/$cmd is not a link to qimpc"
done
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/qimdemo usr/share/qim/demo/QIMDEMO1.qim usr/share/qim/samples/ASTRO.qim \
         usr/share/doc/qim/copyright usr/share/doc/qim/changelog.gz; do
  [ -e "$root/$f" ] || fail "$f not in the package"
done
if file -L "$root/usr/bin/qimdemo" | grep -q "not stripped"; then fail "qimdemo is not stripped"; fi
# The man page carries the release's date (packaging/changelog), not the build's: two builds, one page.
release_month=$(date -u -d "$release_date" '+%B %Y')
zcat "$root/usr/share/man/man1/qim.1.gz" | grep -q "^\.TH .*\"$release_month\"" \
  || fail "qim(1) is not dated $release_month: $(zcat "$root/usr/share/man/man1/qim.1.gz" | grep '^\.TH')"
zcat "$root/usr/share/man/man1/qim.1.gz" | grep -q '^\.BR qimdemo ' || fail "qim(1) does not name qimdemo(1)"

# The Python package from the unpacked packages alone: it finds the unpacked libqim beside it.
dpkg-deb -x "$lib" "$root"
dpkg-deb -x "$python" "$root"
sample_qim=$(ls "$root"/usr/share/qim/samples/*.qim | head -n 1)
summary=$(env -i PATH=/usr/bin:/bin PYTHONPATH="$root/usr/lib/python3/dist-packages" /usr/bin/python3 -c \
  'import sys, qim; assert qim._lib.lib._name.startswith(sys.argv[2]), qim._lib.lib._name; print(qim.info(sys.argv[1])["summary"])' \
  "$sample_qim" "$root/") || fail "the unpacked Python package does not run on the unpacked libqim"
[ "$summary" = "$(stat -c %s "$sample_qim") bytes, complete" ] || fail "the unpacked Python package says '$summary'"

# The show's first two pictures, from the package's pictures, in a directory of its own, with a bare
# environment: nothing of the build tree reaches the run.
keys='{wait:2}x{wait:2}'
mkdir "$scratch/run" "$scratch/drive"
cp "$root"/usr/share/qim/demo/*.qim "$scratch/drive/"
# The script ends while the show waits for its next key: status 3, after the screenshot.
status=0
(cd "$scratch/run" && env -i PATH=/usr/bin:/bin HOME="$scratch/run" "$root/usr/bin/qimdemo" --headless \
    --drive "$scratch/drive" --keys "$keys" --screenshot "$scratch/run/installed.png") > /dev/null 2>&1 \
  || status=$?
[ "$status" = 3 ] || fail "the unpacked qimdemo ended with status $status, not 3 (waiting for a key)"
# A black or nearly empty screen packs into a few hundred bytes; a picture of the show does not.
[ "$(stat -c %s "$scratch/run/installed.png")" -gt 4000 ] || fail "the unpacked qimdemo shows no picture"
mkdir "$scratch/ref"
cp "$build"/demo-pictures/*.qim "$scratch/ref/"
"$build/front/qimdemo" --headless --drive "$scratch/ref" --keys "$keys" --screenshot "$scratch/reference.png" \
  > /dev/null 2>&1 || true
cmp -s "$scratch/run/installed.png" "$scratch/reference.png" \
  || fail "the unpacked qimdemo shows another screen than the build tree's"
# Without --drive the show runs from the package's own pictures, found beside the unpacked program (its
# links resolved), and no line says a picture is lacking.
status=0
(cd "$scratch/run" && env -i PATH=/usr/bin:/bin HOME="$scratch/run" "$root/usr/bin/qimdemo" --headless \
    --keys "$keys" --screenshot "$scratch/run/own.png") > /dev/null 2> "$scratch/own.err" || status=$?
[ "$status" = 3 ] || { cat "$scratch/own.err"; fail "qimdemo without --drive ended with status $status, not 3"; }
if grep -q "pictures" "$scratch/own.err"; then cat "$scratch/own.err"; fail "qimdemo without --drive lacks pictures"; fi
cmp -s "$scratch/run/own.png" "$scratch/reference.png" \
  || fail "qimdemo without --drive shows another screen than with the pictures as its drive"
echo "package: lintian clean, the unpacked demo shows the show"
