#!/usr/bin/env bash
# libqim as a C library others link: SONAME libqim.so.1, the qim_ functions and nothing else exported (no
# C++ symbol), and the example of its docs page compiled as C99 and run on a picture, saying what
# `qim info` says.
#   libqim_abi.sh LIBRARY HEADER_DIR DOCS_PAGE SAMPLE.qim QIM_TOOL
set -euo pipefail
library=$1 headers=$2 page=$3 sample=$4 tool=$5
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libqim.so.1 ] || fail "SONAME is '$soname', not libqim.so.1"
# Defined dynamic symbols: the version node QIM_1 and qim_ functions only.
others=$(nm -D --defined-only "$library" | awk '$3 != "QIM_1" && $3 !~ /^qim_[a-z0-9_]+@@QIM_1$/')
[ -z "$others" ] || fail "exports beside the qim_ functions: $others"
for f in qim_decode qim_decode_rgba qim_encode qim_read_file qim_write_file qim_inspect qim_inspect_file; do
  nm -D --defined-only "$library" | grep -q " T $f@@QIM_1\$" || fail "$f is not exported"
done

# The page's first C block, as a user copies it.
awk '/^```c$/ {on = 1; next} /^```$/ && on {exit} on {print}' "$page" > "$scratch/example.c"
[ -s "$scratch/example.c" ] || fail "no C example in $page"
# A library built with the sanitizers needs their runtime in the program, first.
sanitize=()
if readelf -d "$library" | grep -q 'libasan'; then sanitize=(-fsanitize=address,undefined); fi
cc -std=c99 -Wall -Wextra -pedantic -Werror "${sanitize[@]}" -I "$headers" -o "$scratch/example" "$scratch/example.c" \
   -L "$(dirname "$library")" -lqim -Wl,-rpath,"$(dirname "$library")" || fail "the example does not compile"
"$scratch/example" "$sample" > "$scratch/out" || fail "the example failed"
want=$("$tool" info "$sample")
[ "$(sed -n 1p "$scratch/out")" = "$want" ] || fail "the example says '$(sed -n 1p "$scratch/out")', qim info '$want'"
grep -qE '^top left pixel: #[0-9a-f]{6}$' "$scratch/out" || fail "the example's pixel line: $(cat "$scratch/out")"
echo "libqim: SONAME $soname, qim_ symbols only, the docs example runs"
