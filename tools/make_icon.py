#!/usr/bin/env python3
"""Draws the program icon (a teal shield-like disc with a white V) as a 32-bit .ico.

Generated at build time so that no binary file sits in the tree.
"""
import struct
import sys


def pixel(x: int, y: int, size: int) -> tuple[int, int, int, int]:
    cx = cy = (size - 1) / 2.0
    r = size * 0.47
    dx, dy = x - cx, y - cy
    if dx * dx + dy * dy > r * r:
        return (0, 0, 0, 0)
    # A "V" made of two thick strokes meeting at the bottom centre.
    u = (x + 0.5) / size
    v = (y + 0.5) / size
    if 0.25 <= v <= 0.75:
        t = (v - 0.25) / 0.5
        left = 0.28 + 0.22 * t
        right = 0.72 - 0.22 * t
        w = 0.085
        if abs(u - left) < w or abs(u - right) < w:
            return (255, 255, 255, 255)
    return (0x0F, 0x76, 0x6E, 255)


def image(size: int) -> bytes:
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for y in range(size - 1, -1, -1):  # bottom-up
        row = bytearray()
        for x in range(size):
            r, g, b, a = pixel(x, y, size)
            row += bytes((b, g, r, a))
        rows.append(bytes(row))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytes(mask_stride * size)
    return header + b"".join(rows) + mask


def main() -> None:
    sizes = [16, 32, 48]
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
