#!/usr/bin/env python3
"""Compares two programs' answers to one ray file, ray by ray.

    CompareDistances.py A.bin B.bin

Each file holds one little-endian float per ray (the hit distance, NaN for a miss), as written by
`olvren-bench rays ... --distances FILE` and `embree-rays ... --distances FILE`. Prints how many rays one hits and
the other misses, and for rays both hit the largest relative difference of the distances and how many differ by
more than 1e-5 relative.
"""
import array
import math
import sys


def read(path):
    values = array.array("f")
    with open(path, "rb") as f:
        values.frombytes(f.read())
    if sys.byteorder != "little":
        values.byteswap()
    return values


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    a, b = read(sys.argv[1]), read(sys.argv[2])
    if len(a) != len(b):
        sys.exit("the files hold %d and %d rays" % (len(a), len(b)))
    only_a = only_b = both = far = 0
    worst = 0.0
    worst_ray = -1
    for i, (x, y) in enumerate(zip(a, b)):
        hx, hy = not math.isnan(x), not math.isnan(y)
        if hx and hy:
            both += 1
            d = abs(x - y) / max(abs(x), abs(y), 1e-30)
            if d > 1e-5:
                far += 1
            if d > worst:
                worst, worst_ray = d, i
        elif hx:
            only_a += 1
        elif hy:
            only_b += 1
    print("rays %d: both hit %d, only A hits %d, only B hits %d; distances: largest relative difference %.3g (ray %d), "
          "%d differ by more than 1e-5" % (len(a), both, only_a, only_b, worst, worst_ray, far))


if __name__ == "__main__":
    main()
