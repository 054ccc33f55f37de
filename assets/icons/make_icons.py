#!/usr/bin/env python3
"""Writes the four 16x16 level discs (24-bit .ico with a 1-bit AND mask) and the
application icon (32x32 PNG) into this folder. Standard library only; run it again
after changing a colour or the disc shape, and commit the output.

With --hicolor DIR it writes the desktop's application icons instead, DIR/NxN/apps/ and
DIR/scalable/apps/talo-zezez.{png,svg}; the build does that for the installation."""

import os
import sys
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SIZE = 16

# Opaque columns (first, last) of each row, row 0 at the top.
DISC_ROWS = {}
for rows, span in (((0, 15), (5, 9)),
                   ((1, 14), (3, 11)),
                   ((2, 13), (2, 12)),
                   ((3, 4, 11, 12), (1, 13)),
                   (tuple(range(5, 11)), (0, 14))):
    for r in rows:
        DISC_ROWS[r] = span

DISCS = {
    "green": (12, 255, 0),
    "yellow": (249, 254, 6),
    "red": (254, 6, 6),
    "black": (0, 0, 0),
}


def opaque(row, col):
    first, last = DISC_ROWS[row]
    return first <= col <= last


def disc_ico(rgb):
    r, g, b = rgb
    xor = bytearray()
    mask = bytearray()
    for row in reversed(range(SIZE)):  # bitmaps are stored bottom-up
        for col in range(SIZE):
            xor += bytes((b, g, r)) if opaque(row, col) else b"\0\0\0"
        bits = 0
        for col in range(SIZE):
            if not opaque(row, col):
                bits |= 0x8000 >> col  # 1 = transparent
        mask += struct.pack(">H", bits) + b"\0\0"  # rows padded to 32 bits
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 24, 0,
                       len(xor) + len(mask), 0, 0, 0, 0)
    image = info + xor + mask
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 24, len(image), 6 + 16)
    data = header + entry + image
    assert len(data) == 894
    return data


def png(width, height, pixel):
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw += bytes(pixel(x, y))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def app_pixel(x, y):
    """A blue tile with rounded corners and a white plus over a white equals sign."""
    n = 32
    cx, cy = x + 0.5, y + 0.5
    radius = 6
    inside = True
    for kx, ky in ((radius, radius), (n - radius, radius),
                   (radius, n - radius), (n - radius, n - radius)):
        in_corner_x = cx < radius if kx == radius else cx > n - radius
        in_corner_y = cy < radius if ky == radius else cy > n - radius
        if in_corner_x and in_corner_y:
            inside = (cx - kx) ** 2 + (cy - ky) ** 2 <= radius ** 2
    if not inside:
        return (0, 0, 0, 0)
    plus = (14 <= x <= 17 and 5 <= y <= 18) or (9 <= x <= 22 and 10 <= y <= 13)
    equals = 8 <= x <= 23 and (21 <= y <= 22 or 25 <= y <= 26)
    if plus or equals:
        return (255, 255, 255, 255)
    return (30, 90, 200, 255)


# The application icon's shapes on its 32-unit grid: (x0, y0, x1, y1), ends exclusive.
TILE_RADIUS = 6
TILE_RGB = (30, 90, 200)
WHITE_RECTS = ((14, 5, 18, 19), (9, 10, 23, 14), (8, 21, 24, 23), (8, 25, 24, 27))
HICOLOR_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def tile_colour(u, v):
    """Colour at a point of the 32-unit grid, None outside the rounded tile."""
    r = TILE_RADIUS
    kx = min(max(u, r), 32 - r)
    ky = min(max(v, r), 32 - r)
    if not (0 <= u < 32 and 0 <= v < 32) or (u - kx) ** 2 + (v - ky) ** 2 > r * r:
        return None
    if any(x0 <= u < x1 and y0 <= v < y1 for x0, y0, x1, y1 in WHITE_RECTS):
        return (255, 255, 255)
    return TILE_RGB


def smooth_app_pixel(size, samples=4):
    """The application icon at any size, each pixel the mean of samples x samples points."""
    scale = 32 / size

    def pixel(x, y):
        total = [0, 0, 0]
        hits = 0
        for i in range(samples):
            for j in range(samples):
                c = tile_colour((x + (i + 0.5) / samples) * scale,
                                (y + (j + 0.5) / samples) * scale)
                if c:
                    hits += 1
                    for k in range(3):
                        total[k] += c[k]
        if hits == 0:
            return (0, 0, 0, 0)
        return (*(round(t / hits) for t in total), round(255 * hits / samples ** 2))

    return pixel


def app_svg():
    rects = "".join(f'  <rect x="{x0}" y="{y0}" width="{x1 - x0}" height="{y1 - y0}" '
                    f'fill="#ffffff"/>\n' for x0, y0, x1, y1 in WHITE_RECTS)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" '
            'viewBox="0 0 32 32">\n'
            f'  <rect width="32" height="32" rx="{TILE_RADIUS}" fill="#%02x%02x%02x"/>\n'
            % TILE_RGB + rects + '</svg>\n')


def write_hicolor(root, name="talo-zezez"):
    for size in HICOLOR_SIZES:
        folder = os.path.join(root, f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name + ".png"), "wb") as f:
            f.write(png(size, size, smooth_app_pixel(size)))
    folder = os.path.join(root, "scalable", "apps")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name + ".svg"), "w", encoding="utf-8") as f:
        f.write(app_svg())


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--hicolor":
        write_hicolor(sys.argv[2])
        return
    for name, rgb in DISCS.items():
        with open(os.path.join(HERE, name + ".ico"), "wb") as f:
            f.write(disc_ico(rgb))
    with open(os.path.join(HERE, "app.png"), "wb") as f:
        f.write(png(32, 32, app_pixel))


if __name__ == "__main__":
    main()
