#!/usr/bin/env python3
"""Draws Lumidrop's packaging icons (a drop in the house blue) and writes the
PNG, ICO and ICNS files into application/icons/.

Standard library only, so it runs anywhere Python 3 does. The output is
deterministic: running it again reproduces the committed files byte for byte.

    python3 scripts/make_icons.py [output-folder]
"""

import math
import pathlib
import struct
import sys
import zlib

BLUE = (0x2A, 0x30, 0xA0)
WHITE = (0xFF, 0xFF, 0xFF)

# Shape in unit coordinates (0..1, y downwards): the convex hull of a circle
# and a tip point above it.
CENTRE = (0.5, 0.62)
RADIUS = 0.30
TIP = (0.5, 0.06)
# A soft highlight on the upper left of the bulb.
HIGHLIGHT_CENTRE = (0.39, 0.66)
HIGHLIGHT_RADIUS = 0.055


def drop_distance(x, y):
    """Signed distance (negative inside) from (x, y) to the drop outline."""
    # Local frame: u along the axis from the centre towards the tip, v across.
    ax, ay = TIP[0] - CENTRE[0], TIP[1] - CENTRE[1]
    length = math.hypot(ax, ay)
    ax, ay = ax / length, ay / length
    px, py = x - CENTRE[0], y - CENTRE[1]
    u = px * ax + py * ay
    v = abs(px * -ay + py * ax)
    cos_t = RADIUS / length
    sin_t = math.sqrt(1.0 - cos_t * cos_t)
    # Tangent point on the circle and the direction of the edge to the tip.
    tx, ty = RADIUS * cos_t, RADIUS * sin_t
    dx, dy = length - tx, -ty
    edge = math.hypot(dx, dy)
    dx, dy = dx / edge, dy / edge
    t = (u - tx) * dx + (v - ty) * dy
    if t < 0.0:
        return math.hypot(u, v) - RADIUS
    if t > edge:
        return math.hypot(u - length, v)
    return u * cos_t + v * sin_t - RADIUS


def coverage(distance, size):
    """Area coverage of a pixel whose centre lies `distance` from an edge."""
    return min(1.0, max(0.0, 0.5 - distance * size))


def render(size):
    """RGBA rows, straight alpha, top row first."""
    rows = []
    for j in range(size):
        row = bytearray()
        y = (j + 0.5) / size
        for i in range(size):
            x = (i + 0.5) / size
            alpha = coverage(drop_distance(x, y), size)
            if alpha <= 0.0:
                row += b"\0\0\0\0"
                continue
            shine = coverage(
                math.hypot(x - HIGHLIGHT_CENTRE[0], y - HIGHLIGHT_CENTRE[1])
                - HIGHLIGHT_RADIUS,
                size,
            ) * 0.7
            rgb = [round(b + (w - b) * shine) for b, w in zip(BLUE, WHITE)]
            row += bytes(rgb) + bytes([round(alpha * 255)])
        rows.append(bytes(row))
    return rows


def png(rows):
    """A whole PNG file: RGBA, 8 bits a channel, not interlaced."""
    height = len(rows)
    width = len(rows[0]) // 4

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + row for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(raw, 9))
        + chunk(b"IEND", b"")
    )


def ico(images):
    """An ICO container of whole PNG images, in the order given."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        side = 0 if size >= 256 else size  # 0 stands for 256 in the directory
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        body += data
    return out + body


def icns(entries):
    """An ICNS container of PNG-typed entries."""
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else (
        pathlib.Path(__file__).resolve().parent.parent / "application" / "icons"
    )
    out.mkdir(parents=True, exist_ok=True)
    pngs = {size: png(render(size)) for size in (16, 24, 32, 48, 64, 128, 256, 512)}

    (out / "32x32.png").write_bytes(pngs[32])
    (out / "128x128.png").write_bytes(pngs[128])
    (out / "128x128@2x.png").write_bytes(pngs[256])
    # The first image is the one the window shows; keep 32 first.
    (out / "icon.ico").write_bytes(ico([(s, pngs[s]) for s in (32, 16, 24, 48, 64, 256)]))
    (out / "icon.icns").write_bytes(
        icns(
            [
                (b"icp4", pngs[16]),
                (b"icp5", pngs[32]),
                (b"icp6", pngs[64]),
                (b"ic07", pngs[128]),
                (b"ic08", pngs[256]),
                (b"ic09", pngs[512]),
                (b"ic11", pngs[32]),
                (b"ic12", pngs[64]),
                (b"ic13", pngs[256]),
                (b"ic14", pngs[512]),
            ]
        )
    )


if __name__ == "__main__":
    main()
