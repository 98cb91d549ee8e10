#!/usr/bin/env python3
"""Checks that every #include points down the layers, so that the layering cannot erode unnoticed.

    programs (viewer, converter, demo, grabber, shell) -> lib and runtime -> pc
    base (little-endian numbers and the like) -> the standard library only; every folder may include it
    inside pc: dos -> bios -> hw (the machine and its devices); pc/pc.h, the whole PC, -> all three
    lib/codec (the QIM codec) and lib/pcx (the PCX reader) -> each itself and the standard library only
    pc/hw/dac.h (the renderer's name for the DAC's 6-to-8-bit rule) -> lib/codec/qim_dac.h only
    pc/hw/host_cpu.h (the host's instruction sets, asked once) -> the standard library only; lib/codec
    may include it
    lib/formats (every file format, pure) -> lib/formats, lib/codec, lib/pcx and libpng
    front (the session core) -> anything but host, tests and the front ends' own folders;
    front/native (the commands' window, sound, capture files) and front/web (the page) -> front and
    their own folder, never each other;  host -> lib/formats, lib/codec, lib/pcx, pc/hw/dac.h, pc/hw/host_cpu.h,
    hostio and host
    hostio (host-side files, signals, status) -> hostio and the system's libraries only
    bindings (libqim, its Qt plugin) -> bindings, lib/codec, pc/hw/dac.h; the formats through one file
    alone, bindings/c/formats_adapter.cpp
    tests, bench, fuzz, tools -> anything

Usage: check_layers.py [SOURCE_DIR]. Prints every include that breaks the rule and exits with 1 when
there is one. Folders that do not exist yet are simply not checked.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')

# The compiler's headers that a pure unit may use besides the standard library: the vector intrinsics.
INTRINSICS = {"emmintrin.h", "immintrin.h", "smmintrin.h", "tmmintrin.h", "xmmintrin.h", "nmmintrin.h"}
C_LIBRARY = {"assert.h", "ctype.h", "errno.h", "limits.h", "stddef.h", "stdint.h", "stdio.h", "stdlib.h",
             "string.h", "math.h"}

PURE_CODEC = "lib/codec/"
PCX_DECODER = "lib/pcx/"
BASE = "base/"
FRONT_ENDS = ("front/native/", "front/web/")
PROGRAMS = ("viewer/", "converter/", "demo/", "grabber/", "shell/")
ANYTHING = ("tests/", "bench/", "fuzz/", "tools/")
# The folders of the virtual PC and what each may include: DOS runs on the BIOS, the BIOS on the hardware.
PC_BELOW = {
    "hw": ("pc/hw/",),
    "bios": ("pc/bios/", "pc/hw/"),
    "dos": ("pc/dos/", "pc/bios/", "pc/hw/"),
}



# libqim's one way to the formats.
BINDINGS_ADAPTER = "bindings/c/formats_adapter.cpp"

# The VGA's DAC rule as the renderer names it; the rule itself is the codec's, which the formats share.
DAC_RULE = "pc/hw/dac.h"
CODEC_DAC_RULE = "lib/codec/qim_dac.h"
FORMATS = "lib/formats/"

# The host processor's instruction sets, asked once: the codec, the renderer and the GIF writer share it.
HOST_CPU = "pc/hw/host_cpu.h"


def is_pure(path):
    return path.startswith((PURE_CODEC, PCX_DECODER, BASE)) or path in (DAC_RULE, HOST_CPU)


def allowed(source, target):
    """Whether the file `source` may include the project header `target` (both relative paths)."""
    if source.startswith(ANYTHING):
        return True
    if source.startswith(BASE):
        return target.startswith(BASE)
    if target.startswith(BASE):
        return True
    if source == DAC_RULE:
        return target == CODEC_DAC_RULE
    if source == HOST_CPU:
        return False
    if source.startswith(FORMATS):
        return target.startswith((FORMATS, PURE_CODEC, PCX_DECODER))
    if is_pure(source):
        if source.startswith(PURE_CODEC) and target == HOST_CPU:
            return True
        return target.startswith(PURE_CODEC if source.startswith(PURE_CODEC) else PCX_DECODER)
    if source.startswith("pc/"):
        parts = source.split("/")
        if len(parts) == 2:
            return target.startswith("pc/")
        return parts[1] in PC_BELOW and target.startswith(PC_BELOW[parts[1]])
    if source.startswith("runtime/"):
        return target.startswith(("runtime/", "pc/"))
    if source.startswith("lib/"):
        return target.startswith(("lib/", "pc/"))
    if source.startswith(PROGRAMS):
        own = source.split("/", 1)[0] + "/"
        # The codec belongs to the image library: the programs that write pictures carry its encoder.
        return target.startswith(("lib/", "runtime/", "pc/", own))
    if source.startswith(FRONT_ENDS):
        own = "/".join(source.split("/")[:2]) + "/"
        return not target.startswith(("host/", "tests/")) and (
            target.startswith(own) or not target.startswith(FRONT_ENDS))
    if source.startswith("front/"):
        return not target.startswith(("host/", "tests/") + FRONT_ENDS)
    if source.startswith("hostio/"):
        return target.startswith("hostio/")
    if source.startswith("bindings/"):
        if source == BINDINGS_ADAPTER and target.startswith(("host/", "hostio/", FORMATS)):
            return True
        return target.startswith(("bindings/", PURE_CODEC)) or target == DAC_RULE
    if source.startswith("host/"):
        return target.startswith((FORMATS, PURE_CODEC, PCX_DECODER, "host/", "hostio/")) or target in (
            DAC_RULE, HOST_CPU)
    return False  # a folder the rule does not know yet: say so rather than let it pass


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    faults = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        source = path.relative_to(root).as_posix()
        if source.startswith(("build/", ".")):
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            bracket, target = m.groups()
            if bracket == "<":
                # Outside the pure units, system headers are each layer's own business.
                if is_pure(source) and ("/" in target or target.endswith(".h")) and target not in INTRINSICS | C_LIBRARY:
                    faults.append(f"{source}:{number}: {target}: a pure unit includes only the standard library")
                continue
            if not (root / target).is_file():
                faults.append(f"{source}:{number}: {target}: not a header of the tree (paths are from the top)")
            elif not allowed(source, target):
                faults.append(f"{source}:{number}: {target}: points up or across the layers")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) break the layering", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
