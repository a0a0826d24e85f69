#!/usr/bin/env python3
"""Draws Ovelo's icons into icons/: a ring with a check mark inside.

The application icons sit on a dark rounded square, as PNGs of several sizes and as the
scalable icon.svg that the desktop's icon theme takes; the tray icon is a monochrome template
(black with alpha) that the desktop shell recolours for the panel it sits in.
Run from the repository root: python3 scripts/draw-icons.py
"""
import math
import os
import struct
import zlib

SUPERSAMPLE = 4


def write_png(path, width, height, rgba_rows):
    raw = b"".join(b"\x00" + bytes(row) for row in rgba_rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def dist_to_segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def in_rounded_square(x, y, radius):
    # Unit square [0,1]^2 with rounded corners.
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return math.hypot(x - cx, y - cy) <= radius


def glyph(x, y, ring_radius, ring_width, check_width):
    """Which part of the mark covers the unit point (x, y): 'ring', 'check' or None."""
    r = math.hypot(x - 0.5, y - 0.5)
    if abs(r - ring_radius) <= ring_width / 2:
        return "ring"
    a, b, c = (0.34, 0.52), (0.45, 0.63), (0.67, 0.38)
    if min(dist_to_segment(x, y, *a, *b), dist_to_segment(x, y, *b, *c)) <= check_width / 2:
        return "check"
    return None


def render(size, shade):
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / size
                    y = (py + (sy + 0.5) / n) / size
                    color = shade(x, y)
                    if color is None:
                        continue
                    r, g, b, a = color
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3] / (n * n)
            if acc[3] > 0:
                rgb = [acc[i] / acc[3] for i in range(3)]
            else:
                rgb = [0, 0, 0]
            row.extend([round(rgb[0]), round(rgb[1]), round(rgb[2]), round(alpha * 255)])
        rows.append(row)
    return rows


def app_shade(x, y):
    if not in_rounded_square(x, y, 0.22):
        return None
    part = glyph(x, y, 0.30, 0.085, 0.085)
    if part == "ring":
        return (56, 189, 168, 1.0)  # teal
    if part == "check":
        return (245, 245, 245, 1.0)
    return (17, 17, 17, 1.0)


def tray_shade(x, y):
    return (0, 0, 0, 1.0) if glyph(x, y, 0.36, 0.12, 0.13) else None


def app_svg():
    """The application icon as SVG, on a 256 unit canvas, with app_shade's geometry."""
    size = 256
    ring_radius, ring_width, check_width = 0.30 * size, 0.085 * size, 0.085 * size
    corner = 0.22 * size
    a, b, c = (0.34, 0.52), (0.45, 0.63), (0.67, 0.38)
    points = " ".join(f"{x * size:g},{y * size:g}" for x, y in (a, b, c))
    return (
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" '
        f'viewBox="0 0 {size} {size}">\n'
        f'  <rect width="{size}" height="{size}" rx="{corner:g}" fill="#111111"/>\n'
        f'  <circle cx="{size / 2:g}" cy="{size / 2:g}" r="{ring_radius:g}" fill="none" '
        f'stroke="#38bda8" stroke-width="{ring_width:g}"/>\n'
        f'  <polyline points="{points}" fill="none" stroke="#f5f5f5" '
        f'stroke-width="{check_width:g}" stroke-linecap="round" stroke-linejoin="round"/>\n'
        "</svg>\n"
    )


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "icons")
    os.makedirs(out, exist_ok=True)
    for name, size in (("icon.png", 512), ("32x32.png", 32), ("48x48.png", 48),
                       ("128x128.png", 128), ("128x128@2x.png", 256)):
        write_png(os.path.join(out, name), size, size, render(size, app_shade))
    write_png(os.path.join(out, "tray-icon.png"), 32, 32, render(32, tray_shade))
    with open(os.path.join(out, "icon.svg"), "w") as f:
        f.write(app_svg())


if __name__ == "__main__":
    main()
