#!/usr/bin/env python3
"""Draws the demo's eight pictures, QIMDEMO1.PCX to QIMDEMO8.PCX: 640x480, 16 colours, four bit planes.

    tools/make_demo_pictures.py [output directory]      (default: demo/pictures/ beside this folder)

Everything is drawn by this script, from its own shapes, gradients and a small built-in 5x7 letter set:
no photograph, font file or random number is used, so every run writes the same bytes. Python 3's
standard library only.

The pictures are made for the show:
  1  title; along its lower edge the ten sprite frames, in the rectangles (72 + 50k, 420)-(112 + 50k, 478):
     a ball that squashes on the ground, stretches as it leaves it and is round at the top
  2  sunrise over mountains (blank, fade in)
  3  night over a town (fade out, fade in)
  4  a sailing boat at sea (fade out, fade in)
  5  a test card with the sixteen colours (blank, fade in)
  6  the closing picture, on a background colour that the last fade turns the whole screen into
  7  the stage of the animation: two niches whose floor the frames stand on, in picture 1's colours
  8  a tunnel of nine rings in colours 6 (outside) to 14 (centre) for the colour cycling: each step
     gives ring r the colour that ring r + 1 had, so the rings stream outwards; the frame around the
     tunnel uses only colours 0 to 5 and 15, which stay put
"""
import math
import os
import sys

W, H = 640, 480

BAYER4 = [[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]


class Canvas:
    def __init__(self, palette, fill=0):
        assert len(palette) == 16
        self.palette = palette  # 16 x (r, g, b), 6-bit DAC values
        self.px = [bytearray([fill]) * W for _ in range(H)]

    def set(self, x, y, c):
        if 0 <= x < W and 0 <= y < H:
            self.px[y][x] = c

    def rect(self, x1, y1, x2, y2, c):
        for y in range(max(0, y1), min(H - 1, y2) + 1):
            row = self.px[y]
            for x in range(max(0, x1), min(W - 1, x2) + 1):
                row[x] = c

    def frame(self, x1, y1, x2, y2, c, thick=1):
        self.rect(x1, y1, x2, y1 + thick - 1, c)
        self.rect(x1, y2 - thick + 1, x2, y2, c)
        self.rect(x1, y1, x1 + thick - 1, y2, c)
        self.rect(x2 - thick + 1, y1, x2, y2, c)

    def shade(self, x, y, a, b, t):
        """Colour a or b at (x, y) by ordered dithering: t = 0 gives a, t = 1 gives b."""
        self.set(x, y, b if t * 16 > BAYER4[y & 3][x & 3] + 0.5 else a)

    def ramp(self, x, y, stops, t):
        """A colour from a list of indices along 0..1, dithered between neighbours."""
        t = min(max(t, 0.0), 1.0) * (len(stops) - 1)
        i = min(int(t), len(stops) - 2)
        self.shade(x, y, stops[i], stops[i + 1], t - i)

    def ellipse(self, cx, cy, rx, ry, colour_at):
        for y in range(int(cy - ry) - 1, int(cy + ry) + 2):
            for x in range(int(cx - rx) - 1, int(cx + rx) + 2):
                u, v = (x + 0.5 - cx) / rx, (y + 0.5 - cy) / ry
                if u * u + v * v <= 1.0:
                    c = colour_at(x, y, u, v) if callable(colour_at) else colour_at
                    if c is not None:
                        self.set(x, y, c)

    def polygon(self, points, c):
        ys = [p[1] for p in points]
        for y in range(max(0, int(min(ys))), min(H - 1, int(max(ys))) + 1):
            yc = y + 0.5
            xs = []
            n = len(points)
            for i in range(n):
                (x1, y1), (x2, y2) = points[i], points[(i + 1) % n]
                if (y1 <= yc < y2) or (y2 <= yc < y1):
                    xs.append(x1 + (yc - y1) * (x2 - x1) / (y2 - y1))
            xs.sort()
            for a, b in zip(xs[::2], xs[1::2]):
                for x in range(max(0, int(round(a))), min(W - 1, int(round(b)) - 1) + 1):
                    self.px[y][x] = c

    def text(self, s, x, y, scale, c, shadow=None, spacing=1):
        if shadow is not None:
            self.text(s, x + max(1, scale // 2), y + max(1, scale // 2), scale, shadow, None, spacing)
        for ch in s:
            glyph = FONT[ch]
            for gy, line in enumerate(glyph):
                for gx, bit in enumerate(line):
                    if bit == "#":
                        self.rect(x + gx * scale, y + gy * scale, x + (gx + 1) * scale - 1,
                                  y + (gy + 1) * scale - 1, c)
            x += (5 + spacing) * scale

    def text_centred(self, s, y, scale, c, shadow=None, cx=W // 2):
        width = len(s) * 6 * scale - scale
        self.text(s, cx - width // 2, y, scale, c, shadow)

    def write_pcx(self, path):
        header = bytearray(128)
        header[0:4] = bytes([10, 5, 1, 1])  # manufacturer, version 5, run-length encoding, 1 bit/pixel
        header[4:12] = (0).to_bytes(2, "little") * 2 + (W - 1).to_bytes(2, "little") + (H - 1).to_bytes(2, "little")
        header[12:14] = (72).to_bytes(2, "little")
        header[14:16] = (72).to_bytes(2, "little")
        for i, (r, g, b) in enumerate(self.palette):
            # 6-bit DAC values as 8-bit ones; the reader's (v x 64) div 256 gives them back.
            header[16 + 3 * i:19 + 3 * i] = bytes(v * 255 // 63 for v in (r, g, b))
        header[65] = 4  # planes
        header[66:68] = (W // 8).to_bytes(2, "little")
        header[68:70] = (1).to_bytes(2, "little")  # colour palette
        data = bytearray()
        for row in self.px:
            for plane in range(4):
                line = bytearray(W // 8)
                for x in range(W):
                    if (row[x] >> plane) & 1:
                        line[x >> 3] |= 0x80 >> (x & 7)
                i = 0
                while i < len(line):
                    v = line[i]
                    n = 1
                    while i + n < len(line) and line[i + n] == v and n < 63:
                        n += 1
                    if n > 1 or v >= 0xC0:
                        data += bytes([0xC0 | n, v])
                    else:
                        data.append(v)
                    i += n
        tmp = path + ".tmp"
        with open(tmp, "wb") as f:
            f.write(header + data)
        os.replace(tmp, path)


FONT_ROWS = {
    "A": ".###. #...# #...# ##### #...# #...# #...#",
    "B": "####. #...# #...# ####. #...# #...# ####.",
    "C": ".###. #...# #.... #.... #.... #...# .###.",
    "D": "####. #...# #...# #...# #...# #...# ####.",
    "E": "##### #.... #.... ####. #.... #.... #####",
    "F": "##### #.... #.... ####. #.... #.... #....",
    "G": ".###. #...# #.... #.### #...# #...# .####",
    "H": "#...# #...# #...# ##### #...# #...# #...#",
    "I": ".###. ..#.. ..#.. ..#.. ..#.. ..#.. .###.",
    "K": "#...# #..#. #.#.. ##... #.#.. #..#. #...#",
    "L": "#.... #.... #.... #.... #.... #.... #####",
    "M": "#...# ##.## #.#.# #.#.# #...# #...# #...#",
    "N": "#...# ##..# #.#.# #..## #...# #...# #...#",
    "O": ".###. #...# #...# #...# #...# #...# .###.",
    "P": "####. #...# #...# ####. #.... #.... #....",
    "Q": ".###. #...# #...# #...# #.#.# #..#. .##.#",
    "R": "####. #...# #...# ####. #.#.. #..#. #...#",
    "S": ".#### #.... #.... .###. ....# ....# ####.",
    "T": "##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#..",
    "U": "#...# #...# #...# #...# #...# #...# .###.",
    "V": "#...# #...# #...# #...# #...# .#.#. ..#..",
    "W": "#...# #...# #...# #.#.# #.#.# ##.## #...#",
    "X": "#...# #...# .#.#. ..#.. .#.#. #...# #...#",
    "Y": "#...# #...# .#.#. ..#.. ..#.. ..#.. ..#..",
    "J": "..### ...#. ...#. ...#. ...#. #..#. .##..",
    "Z": "##### ....# ...#. ..#.. .#... #.... #####",
    "0": ".###. #...# #..## #.#.# ##..# #...# .###.",
    "1": "..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###.",
    "2": ".###. #...# ....# ...#. ..#.. .#... #####",
    "3": "####. ....# ....# .###. ....# ....# ####.",
    "4": "...#. ..##. .#.#. #..#. ##### ...#. ...#.",
    "5": "##### #.... ####. ....# ....# #...# .###.",
    "6": ".###. #.... #.... ####. #...# #...# .###.",
    "7": "##### ....# ...#. ..#.. .#... .#... .#...",
    "8": ".###. #...# #...# .###. #...# #...# .###.",
    "9": ".###. #...# #...# .#### ....# ....# .###.",
    " ": "..... ..... ..... ..... ..... ..... .....",
    "-": "..... ..... ..... ####. ..... ..... .....",
    ".": "..... ..... ..... ..... ..... ..... ..#..",
    ",": "..... ..... ..... ..... ..... ..#.. .#...",
    "!": "..#.. ..#.. ..#.. ..#.. ..#.. ..... ..#..",
}
FONT = {ch: rows.split() for ch, rows in FONT_ROWS.items()}


def lerp(a, b, t):
    return a + (b - a) * t


# ---- pictures 1 and 7: one palette, so that the frames cut from 1 look on 7 as they were drawn ----------

STAGE = [
    (0, 0, 0),      # 0 black
    (7, 3, 14),     # 1 backdrop, dark violet
    (30, 2, 8),     # 2 curtain, shadow
    (50, 8, 12),    # 3 curtain, light
    (22, 11, 4),    # 4 floor, dark wood
    (40, 24, 10),   # 5 floor, light wood
    (5, 12, 30),    # 6 niche: the frames' background
    (56, 44, 12),   # 7 gold trim
    (58, 12, 8),    # 8 ball
    (34, 4, 6),     # 9 ball, shade
    (63, 52, 44),   # 10 ball, highlight
    (14, 22, 44),   # 11 niche, lit back wall
    (28, 28, 34),   # 12 grey
    (46, 46, 52),   # 13 light grey
    (63, 56, 18),   # 14 title
    (63, 63, 63),   # 15 white
]
NICHE = 6
FRAME_X0, FRAME_DX, FRAME_Y0 = 72, 50, 420
SPRITE_W, SPRITE_H = 41, 59
# (width, height) of the ball in frames 0 to 9 and how high its bottom sits above the frame's lowest row.
BALL = [(31, 13), (17, 27), (19, 25), (20, 24), (21, 23), (22, 22), (22, 22), (22, 22), (22, 22), (22, 22)]


def ball_lift(k):
    p = k / 9.0
    return round(33 * (1 - (1 - p) ** 2))


def draw_sprite(c, left, top, k):
    c.rect(left, top, left + SPRITE_W - 1, top + SPRITE_H - 1, NICHE)
    w, h = BALL[k]
    bottom = top + SPRITE_H - 1 - ball_lift(k)
    cx = left + SPRITE_W / 2.0
    cy = bottom + 1 - h / 2.0

    def colour(x, y, u, v):
        # Light from the upper left: a highlight, the body, and a shaded rim on the lower right.
        if (u + 0.38) ** 2 + (v + 0.42) ** 2 < 0.09:
            return 10
        rim = (u * 0.6 + v * 0.8)
        if rim > 0.55:
            return 9
        if rim > 0.35:
            return 9 if (x + y) & 1 else 8
        return 8
    c.ellipse(cx, cy, w / 2.0, h / 2.0, colour)
    if k == 0:
        # Dust where the ball hits the ground.
        for dx in (-17, -15, 14, 16):
            c.set(int(cx) + dx, bottom - 1, 13)
            c.set(int(cx) + dx + (1 if dx > 0 else -1), bottom - 3, 12)


def picture1():
    c = Canvas(STAGE, 1)
    for y in range(H):
        for x in range(W):
            c.ramp(x, y, [0, 1, 1], y / 400.0)
    # A few stars in the dark part.
    for i in range(70):
        x = (i * 193 + 37) % W
        y = (i * 71 + 11) % 300
        c.set(x, y, 13 if i % 3 else 15)
    c.text_centred("QIMDEMO", 70, 12, 14, shadow=2)
    c.text_centred("PICTURES IN MOTION", 190, 4, 13, shadow=0)
    c.text_centred("PALETTE MODES, SPRITES, COLOUR CYCLING AND FADES", 250, 2, 12)
    c.rect(60, 300, 579, 303, 7)
    c.text_centred("THE QIM SUITE", 330, 3, 15, shadow=0)
    # The film strip of the ten frames; its trim lies outside the rectangles the demo cuts out.
    c.rect(56, 408, 583, 479, 0)
    for k in range(10):
        left = FRAME_X0 + FRAME_DX * k
        c.frame(left - 2, FRAME_Y0 - 2, left + SPRITE_W + 1, 479, 7, 2)
        draw_sprite(c, left, FRAME_Y0, k)
    for x in range(60, 580, 12):
        c.rect(x, 411, x + 5, 414, 12)
    return c


def niche(c, left, right, top, floor_y):
    """An arched niche with a gold trim whose back wall is the frames' background."""
    mid = (left + right) / 2.0
    r = (right - left) / 2.0
    for y in range(top - 6, floor_y):
        for x in range(left - 6, right + 7):
            # Distance outside the arch shape (0 inside).
            if y < top + r:
                d = math.hypot(x + 0.5 - mid, y + 0.5 - (top + r)) - r
            else:
                d = max(left - x - 0.5, x + 0.5 - right)
            if d <= 0:
                c.set(x, y, NICHE)
            elif d <= 4:
                c.set(x, y, 7 if d <= 2.5 else 4)


def picture7():
    c = Canvas(STAGE, 1)
    floor_y = 335
    # The back wall, darker at the top.
    for y in range(floor_y):
        for x in range(W):
            c.ramp(x, y, [0, 1, 1, 12], y / 900.0)
    # Curtains with folds, gathered at both sides, and a pelmet.
    for y in range(0, floor_y):
        for x in range(W):
            side = min(x, W - 1 - x)
            width = 40 + 30 * (1 - y / floor_y)
            if side < width:
                fold = 0.5 + 0.5 * math.cos((side / width) * math.pi * 3 + y * 0.01)
                c.ramp(x, y, [2, 3], fold)
    for y in range(0, 44):
        for x in range(W):
            fold = 0.5 + 0.5 * math.cos(x * math.pi / 32)
            if y < 36 + 6 * math.sin(x * math.pi / 64) ** 2:
                c.ramp(x, y, [2, 3], fold * (1 - y / 60))
    c.rect(0, 0, W - 1, 3, 7)
    # The two niches: the frames land with their top-left corners at (72, 276 - d) and (512, 276 - d).
    for left in (72, 512):
        niche(c, left - 10, left + SPRITE_W - 1 + 10, 240, floor_y)
    # A sign between them.
    c.rect(200, 120, 439, 210, 0)
    c.frame(200, 120, 439, 210, 7, 3)
    c.text_centred("SPRITES", 136, 6, 14, shadow=2)
    c.text_centred("TEN FRAMES IN REPLACE MODE", 188, 1, 13)
    # The stage floor: planks in perspective, a front edge, shadows under the niches.
    c.rect(0, floor_y, W - 1, floor_y + 1, 7)
    for y in range(floor_y + 2, H):
        depth = (y - floor_y) / (H - floor_y)
        for x in range(W):
            plank = ((x - W / 2) / (0.35 + depth)) / 40.0
            seam = abs(plank - round(plank)) < 0.04 + 0.02 * depth
            c.set(x, y, 4 if seam else 5)
            if not seam:
                c.shade(x, y, 5, 4, 0.55 - 0.5 * depth)
    for left in (72, 512):
        c.ellipse(left + SPRITE_W / 2.0, floor_y + 6, 22, 3, lambda x, y, u, v: 4)
    c.rect(0, H - 22, W - 1, H - 1, 0)
    c.rect(0, H - 22, W - 1, H - 21, 7)
    c.text_centred("PRESS ANY KEY", H - 16, 2, 12)
    return c


# ---- picture 2: sunrise ---------------------------------------------------------------------------------

def picture2():
    pal = [
        (0, 0, 4), (6, 4, 20), (16, 8, 30), (34, 12, 30), (52, 20, 20), (60, 34, 14), (63, 50, 20),
        (63, 62, 44), (10, 4, 16), (18, 8, 24), (26, 12, 28), (6, 14, 10), (10, 22, 12), (4, 8, 14),
        (20, 30, 44), (63, 63, 63),
    ]
    c = Canvas(pal, 0)
    horizon = 330
    sun_x, sun_y, sun_r = 400, 300, 46
    for y in range(horizon):
        for x in range(W):
            glow = math.hypot((x - sun_x) / 1.6, y - sun_y)
            t = y / horizon * 0.75 + max(0.0, 1 - glow / 420) * 0.45
            c.ramp(x, y, [1, 2, 3, 4, 5, 6], t)
    c.ellipse(sun_x, sun_y, sun_r, sun_r, lambda x, y, u, v: 7 if u * u + v * v < 0.7 else 6)
    # Three ranges of mountains, the farthest lightest.
    def ridge(base, amp, seed, colour):
        pts = [(0, H)]
        for x in range(0, W + 8, 8):
            y = base - amp * (0.55 * math.sin(x * 0.011 + seed) + 0.3 * math.sin(x * 0.027 + 2 * seed) +
                              0.15 * math.sin(x * 0.063 + 3 * seed))
            pts.append((x, y))
        pts.append((W, H))
        c.polygon(pts, colour)
    ridge(270, 60, 1.0, 10)
    ridge(300, 50, 2.3, 9)
    ridge(335, 40, 4.1, 8)
    # The lake: the sky mirrored in bands, and the sun's path on the water.
    for y in range(355, H):
        for x in range(W):
            t = (y - 355) / (H - 355)
            c.ramp(x, y, [3, 2, 1, 13], t)
            if abs(x - sun_x) < 40 * (1 - t) + 6 and (y // 3) % 2 == 0:
                c.shade(x, y, 5, 6, 0.5 * (1 - abs(x - sun_x) / 46))
    c.polygon([(0, 340), (170, 350), (260, 362), (0, 380)], 11)
    c.polygon([(640, 345), (520, 352), (470, 366), (640, 372)], 12)
    # A tree on the near shore.
    c.rect(84, 280, 89, 370, 13)
    for i, (w, y) in enumerate([(14, 282), (20, 300), (27, 320), (34, 340)]):
        c.polygon([(86 - w, y + 22), (86, y - 18), (86 + w + 1, y + 22)], 11)
    # Birds.
    for bx, by in [(250, 120), (272, 132), (296, 116), (320, 140)]:
        for dx in range(-6, 7):
            c.set(bx + dx, by + abs(dx) // 2 - (2 if abs(dx) < 3 else 0), 8)
    c.text("SUNRISE", 24, 24, 3, 15, shadow=8)
    return c


# ---- picture 3: night over a town -------------------------------------------------------------------------

def picture3():
    pal = [
        (0, 0, 6), (2, 3, 12), (5, 7, 20), (10, 12, 28), (18, 20, 36), (44, 46, 52), (63, 63, 56),
        (4, 4, 8), (8, 8, 14), (14, 12, 20), (63, 52, 16), (50, 34, 8), (63, 30, 10), (20, 40, 56),
        (40, 10, 30), (63, 63, 63),
    ]
    c = Canvas(pal, 0)
    for y in range(H):
        for x in range(W):
            c.ramp(x, y, [0, 1, 2, 3, 4], y / 430.0)
    # Stars, a band of brighter sky and the moon.
    for i in range(260):
        x = (i * 7919 + 13) % W
        y = (i * 104729 + 7) % 300
        c.set(x, y, 15 if i % 7 == 0 else (5 if i % 2 else 4))
        if i % 19 == 0:
            for d in (1, 2):
                c.set(x + d, y, 5); c.set(x - d, y, 5); c.set(x, y + d, 5); c.set(x, y - d, 5)
    c.ellipse(480, 110, 44, 44, lambda x, y, u, v: 6 if (u - 0.1) ** 2 + (v + 0.1) ** 2 > 0.05 else 5)
    c.ellipse(462, 96, 44, 44, lambda x, y, u, v: None if (x - 480) ** 2 + (y - 110) ** 2 > 44 * 44 else
              (2 if y < 130 else 3))
    # The skyline: three rows of houses and towers, lit windows in the nearer ones.
    def row(base, seed, colour, windows):
        x = 0
        i = 0
        while x < W:
            w = 30 + (seed * 37 + i * 53) % 50
            h = 40 + (seed * 91 + i * 29) % 110
            top = base - h
            c.rect(x, top, x + w - 1, H - 1, colour)
            if (i + seed) % 4 == 0:
                c.polygon([(x - 2, top), (x + w / 2, top - 22), (x + w + 1, top)], colour)
            if (i + seed) % 5 == 2:
                c.rect(x + w // 2 - 1, top - 30, x + w // 2, top, colour)
                c.set(x + w // 2, top - 31, 12)
            if windows:
                for wy in range(top + 8, H - 10, 14):
                    for wx in range(x + 5, x + w - 8, 10):
                        lit = (wx * 13 + wy * 7 + seed) % 11 < 4
                        if lit:
                            c.rect(wx, wy, wx + 4, wy + 6, 10 if (wx + wy) % 3 else 11)
            x += w + (seed + i) % 6
            i += 1
    row(380, 3, 9, False)
    row(420, 5, 8, True)
    row(470, 7, 7, True)
    # The river in the foreground with the lights mirrored.
    for y in range(440, H):
        for x in range(W):
            c.ramp(x, y, [1, 2], (y - 440) / 40.0)
            if (x * 31 + y * 17) % 97 < 3:
                c.set(x, y, 11)
    c.text("NIGHT", 24, 24, 3, 13, shadow=0)
    return c


# ---- picture 4: a sailing boat ------------------------------------------------------------------------------

def picture4():
    pal = [
        (0, 6, 14), (4, 14, 28), (8, 22, 40), (14, 32, 50), (26, 44, 58), (44, 54, 62), (58, 62, 63),
        (63, 63, 63), (50, 10, 6), (30, 8, 6), (44, 32, 16), (63, 56, 30), (36, 40, 44), (20, 24, 30),
        (6, 28, 30), (63, 63, 48),
    ]
    c = Canvas(pal, 0)
    horizon = 250
    for y in range(horizon):
        for x in range(W):
            c.ramp(x, y, [3, 4, 5, 6], y / horizon)
    c.ellipse(120, 80, 32, 32, lambda x, y, u, v: 15 if u * u + v * v < 0.6 else 11)
    # Clouds: clusters of ellipses, lit from above.
    for (cx, cy, s) in [(330, 70, 1.0), (520, 120, 0.7), (200, 160, 0.6)]:
        for (dx, dy, rx, ry) in [(-50, 8, 40, 18), (0, 0, 52, 26), (50, 8, 40, 20), (20, 14, 60, 16)]:
            c.ellipse(cx + dx * s, cy + dy * s, rx * s, ry * s,
                      lambda x, y, u, v: 7 if v < 0.2 else 12)
    # The sea in bands that get wider and darker towards the viewer, with crests.
    for y in range(horizon, H):
        t = (y - horizon) / (H - horizon)
        for x in range(W):
            wave = math.sin(x * 0.05 / (0.2 + t) + y * 0.9) * 0.5 + 0.5
            c.ramp(x, y, [4, 3, 2, 1, 0], t * 0.9 + 0.12 * wave)
            if wave > 0.97 and (x + y) % 3 == 0:
                c.set(x, y, 6)
    c.rect(0, horizon, W - 1, horizon, 5)
    # A far island and the boat.
    c.polygon([(470, horizon + 1), (520, horizon - 18), (560, horizon - 10), (600, horizon + 1)], 14)
    bx, by = 300, 360
    c.polygon([(bx - 90, by), (bx + 100, by), (bx + 70, by + 34), (bx - 70, by + 34)], 9)
    c.rect(bx - 86, by, bx + 96, by + 5, 8)
    c.rect(bx + 2, by - 190, bx + 5, by, 10)
    c.polygon([(bx, by - 186), (bx, by - 8), (bx - 92, by - 8)], 7)
    c.polygon([(bx + 8, by - 170), (bx + 8, by - 10), (bx + 86, by - 10)], 6)
    c.polygon([(bx + 5, by - 190), (bx + 5, by - 176), (bx + 30, by - 183)], 8)
    for y in range(by + 34, by + 50):
        for x in range(bx - 90, bx + 100):
            if (x * 7 + y * 3) % 9 == 0:
                c.set(x, y, 13)
    # Gulls.
    for gx, gy in [(420, 180), (446, 168), (470, 190)]:
        for dx in range(-7, 8):
            c.set(gx + dx, gy + abs(dx) // 2 - (2 if abs(dx) < 3 else 0), 13)
    c.text("AT SEA", 24, 24, 3, 7, shadow=1)
    return c


# ---- picture 5: a test card -----------------------------------------------------------------------------------

def picture5():
    pal = [
        (0, 0, 0), (0, 0, 42), (0, 42, 0), (0, 42, 42), (42, 0, 0), (42, 0, 42), (42, 21, 0), (42, 42, 42),
        (21, 21, 21), (21, 21, 63), (21, 63, 21), (21, 63, 63), (63, 21, 21), (63, 21, 63), (63, 63, 21),
        (63, 63, 63),
    ]
    c = Canvas(pal, 8)
    # A grid over grey, a big circle, bars of all sixteen colours and two dithered ramps.
    for y in range(H):
        for x in range(W):
            if x % 40 == 0 or y % 40 == 0:
                c.set(x, y, 7)
    c.ellipse(320, 240, 200, 200, lambda x, y, u, v: 15 if u * u + v * v > 0.96 else 0)
    for i in range(16):
        x1 = 160 + i * 20
        c.rect(x1, 120, x1 + 19, 230, i)
        c.text("0123456789ABCDEF"[i], x1 + 8, 234, 1, 15)
    for x in range(160, 480):
        t = (x - 160) / 319.0
        for y in range(250, 280):
            c.ramp(x, y, [0, 8, 7, 15], t)
        for y in range(280, 310):
            c.ramp(x, y, [1, 9, 11, 15], t)
        for y in range(310, 340):
            c.ramp(x, y, [4, 12, 14, 15], t)
    c.text_centred("QIM", 60, 8, 15, shadow=0)
    c.text_centred("SIXTEEN COLOURS", 360, 2, 14)
    c.text_centred("640 X 480", 390, 2, 11)
    # Corner marks.
    for (x, y) in [(0, 0), (W - 40, 0), (0, H - 40), (W - 40, H - 40)]:
        c.rect(x, y, x + 39, y + 39, 15)
        c.rect(x + 8, y + 8, x + 31, y + 31, 0)
    return c


# ---- picture 6: the end -----------------------------------------------------------------------------------------

def picture6():
    pal = [
        (10, 2, 18), (14, 4, 24), (20, 6, 30), (28, 8, 36), (36, 12, 40), (50, 20, 44), (63, 34, 40),
        (63, 52, 30), (63, 63, 44), (40, 44, 63), (24, 28, 56), (63, 63, 63), (56, 40, 8), (34, 22, 6),
        (6, 0, 10), (63, 58, 20),
    ]
    c = Canvas(pal, 0)
    for y in range(H):
        for x in range(W):
            r = math.hypot(x - 320, (y - 240) * 1.3) / 400.0
            c.ramp(x, y, [4, 3, 2, 1, 0, 0], r)
    # Rays of light from the centre.
    for y in range(H):
        for x in range(W):
            a = math.atan2(y - 240, x - 320)
            if math.cos(a * 12) > 0.92 and math.hypot(x - 320, y - 240) > 150:
                c.shade(x, y, c.px[y][x], 5, 0.35)
    # Fireworks.
    for (fx, fy, colour, n) in [(110, 110, 7, 18), (540, 90, 9, 22), (520, 380, 6, 16), (120, 380, 8, 20)]:
        for k in range(n):
            a = k * 2 * math.pi / n
            for s in range(8, 46, 3):
                c.set(int(fx + s * math.cos(a)), int(fy + s * math.sin(a)), colour if s < 36 else 5)
    c.text_centred("THE END", 170, 12, 15, shadow=13)
    c.text_centred("THANK YOU FOR WATCHING", 290, 3, 8, shadow=0)
    c.text_centred("THE QIM SUITE", 330, 2, 9)
    return c


# ---- picture 8: the tunnel for the colour cycling -------------------------------------------------------------

def picture8():
    pal = [
        (0, 0, 20),     # 0 background; while it passes through the rings it shows as red 25, green 25
        (6, 4, 26),     # 1
        (12, 6, 32),    # 2
        (20, 10, 38),   # 3
        (30, 14, 44),   # 4
        (42, 20, 50),   # 5
        (63, 14, 10),   # 6 outermost ring: red
        (63, 34, 4),    # 7 orange
        (63, 58, 8),    # 8 yellow
        (24, 60, 12),   # 9 green
        (6, 56, 50),    # 10 turquoise
        (8, 30, 63),    # 11 blue
        (30, 14, 63),   # 12 violet
        (54, 16, 58),   # 13 magenta
        (63, 44, 56),   # 14 the centre: pink
        (63, 63, 63),   # 15 lettering
    ]
    c = Canvas(pal, 0)
    cx, cy = 320, 244
    # Ring i (0 at the centre) spans radii[i] to radii[i + 1]; it is drawn in colour 14 - i. The radii
    # grow as a tunnel's sections do when they come nearer.
    radii = [0] + [int(14 * 1.451 ** i) for i in range(8)] + [10 ** 6]
    for y in range(46, H - 46):
        for x in range(W):
            # A rounded square tunnel, a little wider than high.
            dx, dy = abs(x + 0.5 - cx) / 1.15, abs(y + 0.5 - cy)
            d = (dx ** 4 + dy ** 4) ** 0.25
            for i in range(9):
                if d < radii[i + 1]:
                    c.set(x, y, 14 - i)
                    break
    # The frame around it, in the colours that stay put.
    for y in list(range(0, 46)) + list(range(H - 46, H)):
        for x in range(W):
            c.ramp(x, y, [0, 1, 2], (min(y, H - 1 - y)) / 60.0)
    c.rect(0, 44, W - 1, 45, 5)
    c.rect(0, H - 46, W - 1, H - 45, 5)
    c.text_centred("COLOUR CYCLING", 12, 3, 15, shadow=1)
    c.text_centred("NINE RINGS, SIXTEEN COLOURS", H - 32, 2, 4)
    return c


PICTURES = [picture1, picture2, picture3, picture4, picture5, picture6, picture7, picture8]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "demo", "pictures")
    os.makedirs(out, exist_ok=True)
    for n, make in enumerate(PICTURES, start=1):
        path = os.path.join(out, "QIMDEMO%d.PCX" % n)
        make().write_pcx(path)
        print(os.path.normpath(path))


if __name__ == "__main__":
    main()
