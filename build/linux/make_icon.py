#!/usr/bin/env python3
"""Draws the program's 256 x 256 RGBA icon (korvel.png): a rounded blue tile with a white
terminal prompt ">_" on it. Run it to regenerate the committed file; the build embeds the file."""
import struct, sys, zlib

N = 256

def inside_round_rect(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

def near_segment(px, py, ax, ay, bx, by, w):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / float(dx * dx + dy * dy)))
    qx, qy = ax + t * dx, ay + t * dy
    return (px - qx) ** 2 + (py - qy) ** 2 <= w * w

def coverage(fn, x, y):
    # 4 x 4 supersampling for smooth edges.
    hits = sum(fn(x + (i + 0.5) / 4, y + (j + 0.5) / 4) for i in range(4) for j in range(4))
    return hits / 16.0

def pixel(x, y):
    tile = coverage(lambda u, v: inside_round_rect(u, v, 8, 8, 248, 248, 48), x, y)
    if tile == 0:
        return (0, 0, 0, 0)
    top, bottom = (0x2F, 0x86, 0xFF), (0x00, 0x5C, 0xD6)
    t = y / (N - 1.0)
    bg = [round(top[k] * (1 - t) + bottom[k] * t) for k in range(3)]
    glyph = coverage(lambda u, v: near_segment(u, v, 70, 80, 126, 128, 13)
                     or near_segment(u, v, 126, 128, 70, 176, 13)
                     or (140 <= u <= 196 and 164 <= v <= 188), x, y)
    rgb = [round(bg[k] * (1 - glyph) + 255 * glyph) for k in range(3)]
    return (rgb[0], rgb[1], rgb[2], round(255 * tile))

rows = b"".join(b"\x00" + bytes(c for x in range(N) for c in pixel(x, y)) for y in range(N))

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", N, N, 8, 6, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
out = sys.argv[1] if len(sys.argv) > 1 else "korvel.png"
with open(out, "wb") as f:
    f.write(png)
