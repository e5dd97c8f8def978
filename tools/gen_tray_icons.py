#!/usr/bin/env python3
"""Draws the eight tray icons as 32x32 RGBA PNG files.

A microphone glyph, alone (idle) or with a badge in its lower right corner: a red dot
(recording), a blue disc with an ellipsis (transcribing), an amber warning triangle (idle with a
notice). The plain files have a light glyph for a dark taskbar; the `_dark` ones a dark glyph
for a light taskbar. Only the standard library: shapes are signed distances, sampled 4x4 per
pixel for smooth edges.

Usage: gen_tray_icons.py OUTPUT_DIR
"""

import math
import os
import struct
import sys
import zlib

SIZE = 32
SAMPLES = 4  # per axis

LIGHT_GLYPH = (0xF2, 0xF2, 0xF2)  # on a dark taskbar
DARK_GLYPH = (0x1F, 0x1F, 0x1F)  # on a light taskbar
RED = (0xE5, 0x32, 0x2D)
BLUE = (0x2F, 0x80, 0xED)
AMBER = (0xF5, 0xA6, 0x23)
WHITE = (0xFF, 0xFF, 0xFF)
INK = (0x1A, 0x1A, 0x1A)

BADGE_CENTER = (24.0, 24.0)
BADGE_RADIUS = 6.5
GAP = 1.6  # clear space between the badge and the microphone
TRIANGLE = ((24.0, 16.0), (31.5, 30.5), (16.5, 30.5))


def segment(px, py, ax, ay, bx, by):
    """Distance from the point to the segment a-b."""
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length2))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def microphone(px, py):
    """Signed distance to the microphone: capsule, holder, stem and base."""
    capsule = segment(px, py, 16, 8, 16, 14) - 5.0
    ring = abs(math.hypot(px - 16, py - 13) - 8.5) - 1.1
    if py < 13:  # only the lower half of the ring, with straight ends going up
        ring = min(segment(px, py, 7.5, 10, 7.5, 13), segment(px, py, 24.5, 10, 24.5, 13)) - 1.1
    stem = segment(px, py, 16, 21.5, 16, 26) - 1.1
    base = segment(px, py, 12, 27, 20, 27) - 1.1
    return min(capsule, ring, stem, base)


def disc(px, py, cx, cy, r):
    return math.hypot(px - cx, py - cy) - r


def triangle(px, py):
    """Signed distance (outside: the largest edge distance) to the warning triangle."""
    worst = -math.inf
    n = len(TRIANGLE)
    for i in range(n):
        ax, ay = TRIANGLE[i]
        bx, by = TRIANGLE[(i + 1) % n]
        ex, ey = bx - ax, by - ay
        length = math.hypot(ex, ey)
        # The vertices run clockwise on screen, so the outward normal is (ey, -ex) / length.
        worst = max(worst, ((px - ax) * ey - (py - ay) * ex) / length)
    return worst


def badge_layers(kind):
    """(shape, colour) pairs drawn over the microphone, and the shape that clears it."""
    cx, cy = BADGE_CENTER
    if kind == "recording":
        return [(lambda x, y: disc(x, y, cx, cy, BADGE_RADIUS), RED)], (
            lambda x, y: disc(x, y, cx, cy, BADGE_RADIUS + GAP))
    if kind == "transcribing":
        dots = lambda x, y: min(disc(x, y, cx + dx, cy, 1.25) for dx in (-3.3, 0.0, 3.3))
        return [(lambda x, y: disc(x, y, cx, cy, BADGE_RADIUS), BLUE), (dots, WHITE)], (
            lambda x, y: disc(x, y, cx, cy, BADGE_RADIUS + GAP))
    if kind == "warning":
        mark = lambda x, y: min(segment(x, y, 24, 21, 24, 25.3) - 1.15, disc(x, y, 24, 28.2, 1.2))
        return [(triangle, AMBER), (mark, INK)], (lambda x, y: triangle(x, y) - GAP)
    return [], None


def draw(kind, glyph):
    layers, clear = badge_layers(kind)
    pixels = bytearray()
    for row in range(SIZE):
        pixels.append(0)  # PNG filter: none
        for col in range(SIZE):
            r = g = b = a = 0.0  # premultiplied sums
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = col + (sx + 0.5) / SAMPLES
                    y = row + (sy + 0.5) / SAMPLES
                    colour = None
                    if microphone(x, y) <= 0 and not (clear and clear(x, y) <= 0):
                        colour = glyph
                    for shape, fill in layers:
                        if shape(x, y) <= 0:
                            colour = fill
                    if colour:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        a += 1
            n = SAMPLES * SAMPLES
            if a == 0:
                pixels += bytes(4)
            else:
                pixels += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
    return bytes(pixels)


def png(raw):
    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, kind in (("idle", None), ("recording", "recording"),
                       ("transcribing", "transcribing"), ("idle_warning", "warning")):
        for suffix, glyph in (("", LIGHT_GLYPH), ("_dark", DARK_GLYPH)):
            with open(os.path.join(out, f"tray_{name}{suffix}.png"), "wb") as f:
                f.write(png(draw(kind, glyph)))


if __name__ == "__main__":
    main()
