#!/usr/bin/env python3
"""Draws the Tevrin mark and writes the icon files of this folder.

The mark is a white cross with four rounded lobes on a blue gradient that
fills a rounded square. Everything is drawn from signed distance fields, so
every edge is anti-aliased analytically at any size, and written with the
standard library only (zlib for PNG; ICO and ICNS simply embed PNGs).

Run from anywhere: python3 icons/make_icons.py
The output is deterministic, so the committed files only change when the
drawing does.
"""

import math
import struct
import zlib
from pathlib import Path

OUT_DIR = Path(__file__).resolve().parent

# Same gradient as the badge of the start page: 155deg, #3c74e2 to #1747b0.
GRADIENT_ANGLE_DEG = 155.0
GRADIENT_FROM = (0x3C, 0x74, 0xE2)
GRADIENT_TO = (0x17, 0x47, 0xB0)

# Shape of the mark, in units of the rounded square's side (centre at 0, 0).
CORNER_RADIUS = 0.225
LOBE_DISTANCE = 0.205  # from the centre to each lobe's centre
LOBE_RADIUS = 0.112
ARM_HALF_WIDTH = 0.074
ARM_BLEND = 0.06  # smooth join between arms and lobes

# A soft, slightly lowered shadow under the cross gives it some depth.
SHADOW_OFFSET = 0.012
SHADOW_SOFTNESS = 0.035
SHADOW_ALPHA = 0.22
SHADOW_COLOUR = (0x0B, 0x26, 0x6B)

# macOS draws icons on a grid that leaves a margin around the rounded square.
MACOS_MARGIN = 100 / 1024


def clamp01(value):
    return 0.0 if value < 0.0 else 1.0 if value > 1.0 else value


def smooth_min(a, b, k):
    h = max(k - abs(a - b), 0.0) / k
    return min(a, b) - h * h * k * 0.25


def rounded_square_distance(x, y, half, radius):
    qx = abs(x) - half + radius
    qy = abs(y) - half + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def segment_distance(px, py, ax, ay, bx, by):
    """Distance from p to the segment a-b."""
    dx, dy = bx - ax, by - ay
    t = clamp01(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def cross_distance(x, y):
    d = LOBE_DISTANCE
    arms = min(
        segment_distance(x, y, -d, 0.0, d, 0.0),
        segment_distance(x, y, 0.0, -d, 0.0, d),
    ) - ARM_HALF_WIDTH
    lobes = min(
        math.hypot(x - d, y),
        math.hypot(x + d, y),
        math.hypot(x, y - d),
        math.hypot(x, y + d),
    ) - LOBE_RADIUS
    return smooth_min(arms, lobes, ARM_BLEND)


def gradient_colour(x, y):
    """CSS linear-gradient at GRADIENT_ANGLE_DEG over the unit square."""
    angle = math.radians(GRADIENT_ANGLE_DEG)
    dx, dy = math.sin(angle), -math.cos(angle)  # y grows downwards
    length = abs(dx) + abs(dy)
    t = clamp01((x * dx + y * dy) / length + 0.5)
    return tuple(a + (b - a) * t for a, b in zip(GRADIENT_FROM, GRADIENT_TO))


def over(top, alpha, bottom):
    return tuple(t * alpha + b * (1.0 - alpha) for t, b in zip(top, bottom))


def render(size, margin=0.0, opaque=False):
    """RGBA bytes of the icon, size x size, rows top to bottom.

    margin: empty border around the rounded square, as a share of size.
    opaque: fill the whole square with the gradient (no rounded corners), so
    every pixel has alpha 255.
    """
    side = size * (1.0 - 2.0 * margin)  # rounded square's side in pixels
    centre = size / 2.0
    pixel = 1.0 / side  # one pixel in shape units
    pixels = bytearray()
    for row in range(size):
        y = (row + 0.5 - centre) / side
        for col in range(size):
            x = (col + 0.5 - centre) / side

            if opaque:
                coverage = 1.0
            else:
                edge = rounded_square_distance(x, y, 0.5, CORNER_RADIUS)
                coverage = clamp01(0.5 - edge / pixel)
                if coverage == 0.0:
                    pixels += b"\0\0\0\0"
                    continue

            colour = gradient_colour(x, y)
            shadow = cross_distance(x, y - SHADOW_OFFSET)
            shadow_alpha = SHADOW_ALPHA * (1.0 - clamp01((shadow + pixel) / SHADOW_SOFTNESS))
            colour = over(SHADOW_COLOUR, shadow_alpha, colour)
            mark = clamp01(0.5 - cross_distance(x, y) / pixel)
            colour = over((255, 255, 255), mark, colour)

            pixels += bytes(round(c) for c in colour)
            pixels.append(round(coverage * 255))
    return bytes(pixels)


def png_bytes(size, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    stride = size * 4
    raw = b"".join(b"\0" + rgba[row * stride:(row + 1) * stride] for row in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(raw, 9))
        + chunk(b"IEND", b"")
    )


def ico_bytes(images):
    """images: list of (size, png) pairs; sizes up to 256."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, payload = b"", b""
    for size, png in images:
        dim = 0 if size >= 256 else size  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(png), offset + len(payload))
        payload += png
    return header + entries + payload


def icns_bytes(entries):
    """entries: list of (four-letter type, png) pairs."""
    body = b"".join(kind + struct.pack(">I", len(png) + 8) + png for kind, png in entries)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


class Renderer:
    """Renders each (size, margin, opaque) variant once."""

    def __init__(self):
        self.cache = {}

    def png(self, size, margin=0.0, opaque=False):
        key = (size, margin, opaque)
        if key not in self.cache:
            self.cache[key] = png_bytes(size, render(size, margin, opaque))
        return self.cache[key]


def main():
    r = Renderer()

    # The 32 x 32 one is also the window and tray icon, which must be fully opaque.
    (OUT_DIR / "32x32.png").write_bytes(r.png(32, opaque=True))
    (OUT_DIR / "128x128.png").write_bytes(r.png(128))
    (OUT_DIR / "128x128@2x.png").write_bytes(r.png(256))

    (OUT_DIR / "icon.ico").write_bytes(ico_bytes([(s, r.png(s)) for s in (16, 24, 32, 48, 64, 256)]))

    icns_types = [
        (b"icp4", 16), (b"icp5", 32), (b"ic11", 32), (b"ic12", 64),
        (b"ic07", 128), (b"ic13", 256), (b"ic08", 256),
        (b"ic14", 512), (b"ic09", 512), (b"ic10", 1024),
    ]
    (OUT_DIR / "icon.icns").write_bytes(
        icns_bytes([(kind, r.png(size, MACOS_MARGIN)) for kind, size in icns_types])
    )


if __name__ == "__main__":
    main()
