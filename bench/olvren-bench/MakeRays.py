#!/usr/bin/env python3
"""Writes a test mesh and two ray files for `olvren-bench rays`, the same every time.

    MakeRays.py DIR [--grid N] [--rays N]

DIR/terrain.obj    a rolling height field of 2 N^2 triangles with a ring of bumps (N = 700: 980,000 triangles)
DIR/camera.bin     rays from one eye through a jittered pixel grid, as a camera would shoot them
DIR/bounce.bin     rays leaving random points of the surface in cosine-weighted directions, as diffuse bounces do
"""
import math
import os
import random
import struct
import sys


def height(x, z):
    h = 0.15 * math.sin(3.1 * x) * math.cos(2.7 * z) + 0.05 * math.sin(11.0 * x + 5.0 * z)
    for k in range(6):
        a = 2 * math.pi * k / 6
        cx, cz = 0.55 * math.cos(a), 0.55 * math.sin(a)
        h += 0.35 * math.exp(-((x - cx) ** 2 + (z - cz) ** 2) / 0.01)
    return h


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    out = args[0]
    grid, count = 700, 1000000
    i = 1
    while i < len(args):
        if args[i] == "--grid":
            grid = int(args[i + 1])
        elif args[i] == "--rays":
            count = int(args[i + 1])
        else:
            sys.exit("unknown option " + args[i])
        i += 2
    os.makedirs(out, exist_ok=True)
    rng = random.Random(20)

    n = grid
    points = []
    for j in range(n + 1):
        z = -1 + 2 * j / n
        for i in range(n + 1):
            x = -1 + 2 * i / n
            points.append((x, height(x, z), z))
    with open(os.path.join(out, "terrain.obj"), "w") as f:
        f.write("".join("v %.6f %.6f %.6f\n" % p for p in points))
        lines = []
        for j in range(n):
            for i in range(n):
                a = j * (n + 1) + i + 1
                b, c, d = a + 1, a + n + 1, a + n + 2
                lines.append("f %d %d %d\nf %d %d %d\n" % (a, c, b, b, c, d))
        f.write("".join(lines))

    pack = struct.Struct("<6f").pack
    eye = (0.0, 1.6, -2.2)
    target = (0.0, 0.0, 0.0)
    fwd = [t - e for t, e in zip(target, eye)]
    length = math.sqrt(sum(v * v for v in fwd))
    fwd = [v / length for v in fwd]
    right = (fwd[2], 0.0, -fwd[0])
    length = math.sqrt(sum(v * v for v in right))
    right = [v / length for v in right]
    up = (fwd[1] * right[2] - fwd[2] * right[1], fwd[2] * right[0] - fwd[0] * right[2], fwd[0] * right[1] - fwd[1] * right[0])
    side = int(math.sqrt(count))
    with open(os.path.join(out, "camera.bin"), "wb") as f:
        chunk = []
        for k in range(count):
            u = ((k % side) + rng.random()) / side * 2 - 1
            v = ((k // side % side) + rng.random()) / side * 2 - 1
            d = [fwd[a] + 0.7 * (u * right[a] + v * up[a]) for a in range(3)]
            chunk.append(pack(*eye, *d))
        f.write(b"".join(chunk))

    with open(os.path.join(out, "bounce.bin"), "wb") as f:
        chunk = []
        for k in range(count):
            x, z = rng.uniform(-0.98, 0.98), rng.uniform(-0.98, 0.98)
            e = 1e-3
            y = height(x, z)
            nx, nz = -(height(x + e, z) - height(x - e, z)) / (2 * e), -(height(x, z + e) - height(x, z - e)) / (2 * e)
            length = math.sqrt(nx * nx + 1 + nz * nz)
            normal = (nx / length, 1 / length, nz / length)
            # Cosine-weighted around the normal.
            r, phi = math.sqrt(rng.random()), 2 * math.pi * rng.random()
            lx, lz = r * math.cos(phi), r * math.sin(phi)
            ly = math.sqrt(max(0.0, 1 - lx * lx - lz * lz))
            t1 = (1.0, 0.0, 0.0) if abs(normal[0]) < 0.9 else (0.0, 0.0, 1.0)
            b1 = (normal[1] * t1[2] - normal[2] * t1[1], normal[2] * t1[0] - normal[0] * t1[2], normal[0] * t1[1] - normal[1] * t1[0])
            length = math.sqrt(sum(v * v for v in b1))
            b1 = [v / length for v in b1]
            b2 = (normal[1] * b1[2] - normal[2] * b1[1], normal[2] * b1[0] - normal[0] * b1[2], normal[0] * b1[1] - normal[1] * b1[0])
            d = [lx * b1[a] + ly * normal[a] + lz * b2[a] for a in range(3)]
            o = [(x, y, z)[a] + 2e-3 * normal[a] for a in range(3)]
            chunk.append(pack(*o, *d))
        f.write(b"".join(chunk))


if __name__ == "__main__":
    main()
