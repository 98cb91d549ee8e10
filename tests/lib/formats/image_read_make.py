#!/usr/bin/env python3
"""Makes a test picture in a format with Pillow, for the readers' tests (image_read_test.cpp).

    image_read_make.py OUT FORMAT WIDTH HEIGHT RECIPE

RECIPE is JSON: {"mode": "RGB" | "RGBA" | "L" | "1" | "P" | "CMYK", "colours": N (for P),
"transparent": index (for P), "frames": 2 (an animation whose first frame is the picture),
"save": {Pillow's save arguments}}.

Writes OUT in FORMAT, OUT.orig (the picture as made) and OUT.pil (Pillow's own reading of OUT, its
first frame), each of the last two as 4-byte little-endian width and height, then RGBA rows.
"""
import json
import struct
import sys

from PIL import Image


def gradient(w, h):
    im = Image.new("RGB", (w, h))
    im.putdata([((x * 255) // max(w - 1, 1), (y * 255) // max(h - 1, 1), ((x + y) * 255) // max(w + h - 2, 1))
                for y in range(h) for x in range(w)])
    return im


def picture(w, h, recipe):
    mode = recipe["mode"]
    if mode in ("RGB", "CMYK"):
        return gradient(w, h)
    if mode == "RGBA":
        im = gradient(w, h).convert("RGBA")
        alphas = (255, 0, 128, 255, 37)
        im.putalpha(Image.frombytes("L", (w, h), bytes(alphas[(x // 3 + y // 2) % 5] for y in range(h) for x in range(w))))
        return im
    if mode == "L":
        return Image.frombytes("L", (w, h), bytes((x * 7 + y * 3) % 256 for y in range(h) for x in range(w)))
    if mode == "1":
        return Image.frombytes("L", (w, h), bytes(255 if (x + y) % 3 == 0 else 0 for y in range(h) for x in range(w))).convert("1")
    if mode == "P":
        n = recipe["colours"]
        im = Image.frombytes("P", (w, h), bytes((x // 3 + (y // 2) * 5) % n for y in range(h) for x in range(w)))
        palette = []
        for i in range(n):
            palette += [(i * 97) % 256, (i * 53 + 20) % 256, (255 - i * 31) % 256]
        im.putpalette(palette)
        if "transparent" in recipe:
            im.info["transparency"] = recipe["transparent"]
        return im
    raise SystemExit("unknown mode " + mode)


def dump(im, path):
    rgba = im.convert("RGBA")
    with open(path, "wb") as f:
        f.write(struct.pack("<II", *rgba.size))
        f.write(rgba.tobytes())


def main():
    out, fmt, w, h, recipe = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), json.loads(sys.argv[5])
    im = picture(w, h, recipe)
    save = dict(recipe.get("save", {}))
    if "transparent" in recipe:
        save["transparency"] = recipe["transparent"]
    if recipe.get("frames", 1) > 1:
        later = Image.new(im.mode, im.size, "white" if im.mode != "P" else 0)
        save.update(save_all=True, append_images=[later])
    saved = im.convert("CMYK") if recipe["mode"] == "CMYK" else im
    saved.save(out, format=fmt, **save)
    dump(im, out + ".orig")
    dump(Image.open(out), out + ".pil")


if __name__ == "__main__":
    main()
