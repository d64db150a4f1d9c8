#!/usr/bin/env python3
"""Draws the brand mark: an 84 x 55 picture with per-pixel alpha, written as raw
premultiplied BGRA rows from the top, the form the agent's windows blend directly.

The mark is a teal "V" of two strokes with a small blue spark above its right arm.
Each pixel is sampled 4 x 4 times so that the edges are smooth when drawn small.
Generated at build time so that no binary file sits in the tree.
"""
import sys

W, H = 84, 55
TEAL = (0x0F, 0x76, 0x6E)
BLUE = (0x17, 0x69, 0xE0)


def dist_to_segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / float(dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    cx, cy = ax + t * dx, ay + t * dy
    return ((px - cx) ** 2 + (py - cy) ** 2) ** 0.5


def sample(x, y):
    """Colour and coverage (0 or 1) of one sub-pixel sample."""
    # The V: two round-capped strokes meeting at the bottom.
    if dist_to_segment(x, y, 12, 9, 36, 47) <= 6.5 or dist_to_segment(x, y, 36, 47, 62, 9) <= 6.5:
        return TEAL, 1
    # The spark: a disc up and right of the right arm.
    if (x - 73) ** 2 + (y - 10) ** 2 <= 6.0 ** 2:
        return BLUE, 1
    return (0, 0, 0), 0


def main():
    n = 4
    out = bytearray()
    for y in range(H):
        for x in range(W):
            r = g = b = a = 0.0
            for sy in range(n):
                for sx in range(n):
                    c, cov = sample(x + (sx + 0.5) / n, y + (sy + 0.5) / n)
                    r += c[0] * cov
                    g += c[1] * cov
                    b += c[2] * cov
                    a += cov
            k = n * n
            # Premultiplied: the colour sums already carry the coverage.
            out += bytes((round(b / k), round(g / k), round(r / k), round(255 * a / k)))
    assert len(out) == W * H * 4
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
