#!/usr/bin/env python3
"""Draws the Noru logo mark: a speech bubble holding a sound wave.

Writes ui/src/assets/noru-logo.png (736x684 RGBA) with the standard library only.
Run from the repository root: python3 tools/draw_logo.py [output path]
"""

import math
import struct
import sys
import zlib

WIDTH, HEIGHT = 736, 684
STROKE = (0x1C, 0x00, 0x43)
BODY = (0x75, 0x6B, 0xC8)
WAVE = (0xFF, 0xFF, 0xFF)
ACCENT = (0xE9, 0xA8, 0x2D)
OUTLINE = 18.0


def rounded_box(px, py, cx, cy, hw, hh, r):
    qx = abs(px - cx) - hw + r
    qy = abs(py - cy) - hh + r
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def circle(px, py, cx, cy, r):
    return math.hypot(px - cx, py - cy) - r


def capsule(px, py, cx, cy, half_height, r):
    dy = max(abs(py - cy) - half_height, 0.0)
    return math.hypot(px - cx, dy) - r


def smooth_union(a, b, k):
    h = max(k - abs(a - b), 0.0) / k
    return min(a, b) - h * h * k * 0.25


def bubble(px, py):
    body = rounded_box(px, py, 368, 300, 318, 236, 170)
    tail = circle(px, py, 196, 560, 58)
    shape = smooth_union(body, tail, 60)
    return min(shape, circle(px, py, 112, 640, 30))


BARS = [(-2, 62), (-1, 128), (0, 176), (1, 128), (2, 62)]


def wave(px, py):
    d = 1e9
    for step, half in BARS:
        d = min(d, capsule(px, py, 368 + step * 88, 300, half, 24))
    return d


def coverage(d):
    # Distance in pixels to the edge; a one-pixel ramp keeps the edges smooth.
    return min(max(0.5 - d, 0.0), 1.0)


def over(dst, color, alpha):
    r, g, b, a = dst
    out_a = alpha + a * (1 - alpha)
    if out_a == 0:
        return (0.0, 0.0, 0.0, 0.0)
    mix = lambda c, d: (c * alpha + d * a * (1 - alpha)) / out_a
    return (mix(color[0], r), mix(color[1], g), mix(color[2], b), out_a)


def pixel(px, py):
    d = bubble(px, py)
    if d > 1.0:
        return (0, 0, 0, 0)
    rgba = over((0.0, 0.0, 0.0, 0.0), STROKE, coverage(d))
    rgba = over(rgba, BODY, coverage(d + OUTLINE))
    w = wave(px, py)
    if w < OUTLINE:
        rgba = over(rgba, STROKE, coverage(w - OUTLINE * 0.6))
        middle = abs(px - 368) < 40
        rgba = over(rgba, ACCENT if middle else WAVE, coverage(w))
    r, g, b, a = rgba
    return (round(r), round(g), round(b), round(a * 255))


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(raw, 9))
        + chunk(b"IEND", b"")
    )


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "ui/src/assets/noru-logo.png"
    rows = []
    for y in range(HEIGHT):
        row = bytearray()
        for x in range(WIDTH):
            row.extend(pixel(x + 0.5, y + 0.5))
        rows.append(bytes(row))
    with open(out, "wb") as f:
        f.write(png(WIDTH, HEIGHT, rows))


if __name__ == "__main__":
    main()
