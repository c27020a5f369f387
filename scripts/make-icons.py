#!/usr/bin/env python3
"""Draws the Vorpel Dovuva mark and writes the product's icon files.

The mark is a white "V" with rounded ends and an amber dot between its arms,
on a square with an indigo-to-teal diagonal gradient. It is drawn from signed
distance functions, one sample per pixel, with the distance turned into
coverage for smooth edges, so every size is drawn afresh rather than scaled.

Outputs (all committed, so that building the shell needs no Python):
  icons/32x32.png, icons/128x128.png, icons/128x128@2x.png
  icons/icon.icns   PNG elements from 16 to 1024 pixels
  icons/icon.ico    BMP images from 16 to 64 pixels and a PNG image of 256
  src/config/default_window_icon_data.cpp
                    the 32 by 32 RGBA default window icon, fully opaque

Only the Python standard library is used. The output is byte-for-byte the
same on every run.

Usage: scripts/make-icons.py [repository root]
"""

import math
import struct
import sys
import zlib
from pathlib import Path

TOP_LEFT = (0x2B, 0x2F, 0x77)      # indigo
BOTTOM_RIGHT = (0x0E, 0x8C, 0x8C)  # teal
MARK = (0xFF, 0xFF, 0xFF)
ACCENT = (0xF5, 0xB8, 0x41)        # amber

# The mark in unit coordinates (0..1, y downwards).
V_LEFT_TOP = (0.29, 0.29)
V_RIGHT_TOP = (0.71, 0.29)
V_BOTTOM = (0.50, 0.74)
V_HALF_WIDTH = 0.075
DOT_CENTRE = (0.50, 0.31)
DOT_RADIUS = 0.065


def segment_distance(px, py, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = min(1.0, max(0.0, t))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def rounded_square_distance(px, py, inset, radius):
    """Signed distance to a square inset from the unit square's edges."""
    half = 0.5 - inset
    qx = abs(px - 0.5) - (half - radius)
    qy = abs(py - 0.5) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - radius


def coverage(distance, size):
    """Fraction of a pixel covered by a shape at this signed distance."""
    return min(1.0, max(0.0, 0.5 - distance * size))


def blend(under, over, alpha):
    return tuple(u + (o - u) * alpha for u, o in zip(under, over))


def render(size, opaque):
    """RGBA bytes of the mark at `size` pixels, rows top to bottom.

    An opaque rendering fills the whole square (a window icon sits on a title
    bar or task list that draws its own frame); otherwise the square has
    rounded corners and a transparent margin, as desktop icons do.
    """
    inset = 0.0 if opaque else 0.08
    radius = 0.0 if opaque else 0.19
    pixels = bytearray()
    for y in range(size):
        py = (y + 0.5) / size
        for x in range(size):
            px = (x + 0.5) / size
            t = (px + py) / 2
            colour = blend(TOP_LEFT, BOTTOM_RIGHT, t)
            stroke = min(segment_distance(px, py, V_LEFT_TOP, V_BOTTOM),
                         segment_distance(px, py, V_RIGHT_TOP, V_BOTTOM)) - V_HALF_WIDTH
            colour = blend(colour, MARK, coverage(stroke, size))
            dot = math.hypot(px - DOT_CENTRE[0], py - DOT_CENTRE[1]) - DOT_RADIUS
            colour = blend(colour, ACCENT, coverage(dot, size))
            if opaque:
                alpha = 255
            else:
                alpha = round(255 * coverage(rounded_square_distance(px, py, inset, radius),
                                             size))
            pixels += bytes(round(c) for c in colour) + bytes((alpha,))
    return bytes(pixels)


def png(size, rgba):
    """A PNG file (8-bit RGBA, no ancillary chunks) of the given pixels."""
    stride = size * 4
    rows = bytearray()
    previous = bytes(stride)
    for y in range(size):
        row = rgba[y * stride:(y + 1) * stride]
        sub = bytes((row[i] - (row[i - 4] if i >= 4 else 0)) & 0xFF for i in range(stride))
        up = bytes((row[i] - previous[i]) & 0xFF for i in range(stride))
        # The usual heuristic: the filter whose output bytes, read as signed,
        # have the smallest sum of magnitudes.
        candidates = [(0, row), (1, sub), (2, up)]
        kind, data = min(candidates,
                         key=lambda c: sum(b if b < 128 else 256 - b for b in c[1]))
        rows.append(kind)
        rows += data
        previous = row

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def icns(images):
    """An Apple icon file whose elements are PNG images: [(type, png bytes)]."""
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def ico_bitmap(size, rgba):
    """An icon image in the BMP form Windows icon files use: BGRA rows bottom
    to top, followed by the 1-bit transparency mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    stride = size * 4
    colour = bytearray()
    for y in reversed(range(size)):
        row = rgba[y * stride:(y + 1) * stride]
        for x in range(size):
            r, g, b, a = row[x * 4:x * 4 + 4]
            colour += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for y in reversed(range(size)):
        bits = bytearray(mask_stride)
        for x in range(size):
            if rgba[(y * size + x) * 4 + 3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(colour) + bytes(mask)


def ico(images):
    """A Windows icon file: [(size, image bytes)]."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, data in images:
        dimension = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dimension, dimension, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return directory + entries + b"".join(data for _, data in images)


def cpp_source(rgba):
    lines = []
    for i in range(0, len(rgba), 16):
        lines.append("    " + ", ".join(f"0x{b:02x}" for b in rgba[i:i + 16]) + ",")
    return (
        "// Generated by scripts/make-icons.py from the product's mark; do not edit.\n"
        "#include <array>\n"
        "\n"
        "#include \"config/window_icon.hpp\"\n"
        "\n"
        "namespace vorpel {\n"
        "\n"
        "namespace {\n"
        "\n"
        f"constexpr std::array<uint8_t, {len(rgba)}> pixels = {{\n"
        + "\n".join(lines) + "\n"
        "};\n"
        "\n"
        "}  // namespace\n"
        "\n"
        "std::span<const uint8_t, 4096> default_window_icon_rgba() { return pixels; }\n"
        "\n"
        "}  // namespace vorpel\n")


def main():
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent
    rendered = {}

    def mark(size):
        if size not in rendered:
            rendered[size] = render(size, opaque=False)
        return rendered[size]

    icons = root / "icons"
    icons.mkdir(parents=True, exist_ok=True)
    (root / "src" / "config").mkdir(parents=True, exist_ok=True)
    (icons / "32x32.png").write_bytes(png(32, mark(32)))
    (icons / "128x128.png").write_bytes(png(128, mark(128)))
    (icons / "128x128@2x.png").write_bytes(png(256, mark(256)))

    icns_elements = [(b"icp4", 16), (b"icp5", 32), (b"ic11", 32), (b"ic12", 64), (b"ic07", 128),
                     (b"ic13", 256), (b"ic08", 256), (b"ic14", 512), (b"ic09", 512),
                     (b"ic10", 1024)]
    (icons / "icon.icns").write_bytes(
        icns([(kind, png(size, mark(size))) for kind, size in icns_elements]))

    ico_images = [(size, ico_bitmap(size, mark(size))) for size in (16, 24, 32, 48, 64)]
    ico_images.append((256, png(256, mark(256))))
    (icons / "icon.ico").write_bytes(ico(ico_images))

    window_icon = render(32, opaque=True)
    assert len(window_icon) == 4096 and all(window_icon[i] == 255 for i in range(3, 4096, 4))
    (root / "src" / "config" / "default_window_icon_data.cpp").write_text(cpp_source(window_icon))


if __name__ == "__main__":
    main()
