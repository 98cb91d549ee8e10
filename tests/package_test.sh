#!/usr/bin/env bash
# The Debian package as a user installs it: cpack builds qim_*.deb and qim-dbgsym_*.ddeb, lintian finds
# no error and no warning in either, and the package unpacked into a scratch root runs the demo
# headless from its own pictures, with no build tree in reach (given as its drive, and found by itself
# without --drive): the screen it records is the one the build tree's qimdemo records for the same keys.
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

# lintian prints E: and W: lines for errors and warnings; the informational I: lines may stay.
lintian --tag-display-limit 0 "$deb" "$ddeb" > "$scratch/lintian.log" 2>&1 || true
if grep -E "^(E|W): " "$scratch/lintian.log"; then fail "lintian"; fi

# The shared libraries the programs link are dependencies (found by dpkg-shlibdeps, not listed by hand),
# and so is the font's package, which the virtual PC reads at run time.
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libimagequant0 libpng16-16 libsdl2-2.0-0 libc6 libgdk-pixbuf-2.0-0 console-data; do
  case $depends in *"$dep "*|*"$dep,"*|*"$dep") ;; *) fail "package does not depend on $dep: $depends" ;; esac
done
contents=$(dpkg-deb -c "$deb")
for f in usr/bin/qim usr/bin/pcx2qim usr/share/thumbnailers/qim.thumbnailer usr/share/mime/packages/qim.xml \
         usr/share/applications/qim.desktop usr/share/man/man1/qim.1.gz \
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
