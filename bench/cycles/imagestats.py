"""Sets two renders of one scene side by side: their mean linear colour and how far apart they are.

    blender -b --python bench/cycles/imagestats.py -- A.exr B.exr [--png SIDE_BY_SIDE.png]

Both images are read as linear floats (OpenEXR or Radiance HDR). Printed: each image's mean red, green, blue and
luminance; the ratio of A's mean to B's; and the root mean square of the relative difference of 16 x 16 pixel
block means, which averages most of the sampling noise away and leaves differences of light transport. --png
writes both images next to each other through the same sRGB curve, for looking at.
"""
import math
import struct
import sys
import zlib

import bpy


def load(path):
    image = bpy.data.images.load(path, check_existing=False)
    w, h = image.size
    flat = list(image.pixels[:])
    channels = image.channels
    rows = []
    # Blender keeps the bottom row first.
    for y in range(h - 1, -1, -1):
        row = []
        base = y * w * channels
        for x in range(w):
            p = base + x * channels
            row.append((flat[p], flat[p + 1], flat[p + 2]))
        rows.append(row)
    return w, h, rows


def luminance(c):
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]


def mean(rows):
    n = 0
    s = [0.0, 0.0, 0.0]
    for row in rows:
        for c in row:
            for k in range(3):
                s[k] += c[k]
            n += 1
    return [v / n for v in s]


def block_means(w, h, rows, size):
    blocks = []
    for by in range(0, h - size + 1, size):
        for bx in range(0, w - size + 1, size):
            s = 0.0
            for y in range(by, by + size):
                for x in range(bx, bx + size):
                    s += luminance(rows[y][x])
            blocks.append(s / (size * size))
    return blocks


def srgb(v):
    v = min(max(v, 0.0), 1.0)
    v = 12.92 * v if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055
    return int(v * 255 + 0.5)


def write_png(path, width, height, rows):
    raw = b"".join(b"\x00" + bytes(v for c in row for v in (srgb(c[0]), srgb(c[1]), srgb(c[2]))) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def main():
    words = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    png = None
    if "--png" in words:
        i = words.index("--png")
        png = words[i + 1]
        del words[i:i + 2]
    if len(words) != 2:
        sys.exit("imagestats.py: two images are needed")
    a, b = load(words[0]), load(words[1])
    if a[:2] != b[:2]:
        sys.exit("imagestats.py: the images differ in size")
    w, h = a[:2]
    ma, mb = mean(a[2]), mean(b[2])
    la, lb = luminance(ma), luminance(mb)
    print("image A: mean %.4f %.4f %.4f, luminance %.4f (%s)" % (*ma, la, words[0]))
    print("image B: mean %.4f %.4f %.4f, luminance %.4f (%s)" % (*mb, lb, words[1]))
    ratio = [x / y if y else float("nan") for x, y in zip(ma + [la], mb + [lb])]
    print("A / B: red %.4f, green %.4f, blue %.4f, luminance %.4f" % tuple(ratio))
    ba, bb = block_means(w, h, a[2], 16), block_means(w, h, b[2], 16)
    pairs = [(x, y) for x, y in zip(ba, bb) if x + y > 0]
    rms = math.sqrt(sum((2 * (x - y) / (x + y)) ** 2 for x, y in pairs) / max(len(pairs), 1))
    print("16x16 block luminance: rms relative difference %.4f over %d blocks" % (rms, len(pairs)))
    if png:
        write_png(png, 2 * w, h, [ra + rb for ra, rb in zip(a[2], b[2])])
        print("side by side: " + png)


main()
