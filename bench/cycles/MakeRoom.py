#!/usr/bin/env python3
"""Writes the room that the renderer comparison draws: room.obj and room.mtl in DIR (default: beside this file).

    MakeRoom.py [DIR]

A closed 6 x 6 x 6 room (y up) of white diffuse walls, a red wall at x = -3 and a green one at x = +3, a 2 x 2
glowing panel set into a hole of the ceiling (so its back side shines out of the room, into nothing), and two
diffuse boxes standing on the floor. Room faces turn inwards, box faces outwards; every face carries its normal.
"""
import math
import os
import sys


def box(cx, cz, w, h, d, angle):
    """The five visible faces of a box standing on the floor, turned by angle degrees about y."""
    a = math.radians(angle)
    c, s = math.cos(a), math.sin(a)

    def p(x, y, z):
        return (cx + c * x + s * z, y, cz - s * x + c * z)

    def n(x, y, z):
        return (c * x + s * z, y, -s * x + c * z)

    x, z = w / 2, d / 2
    return [
        ([p(-x, h, -z), p(-x, h, z), p(x, h, z), p(x, h, -z)], n(0, 1, 0)),
        ([p(-x, 0, -z), p(-x, h, -z), p(x, h, -z), p(x, 0, -z)], n(0, 0, -1)),
        ([p(x, 0, z), p(x, h, z), p(-x, h, z), p(-x, 0, z)], n(0, 0, 1)),
        ([p(-x, 0, z), p(-x, h, z), p(-x, h, -z), p(-x, 0, -z)], n(-1, 0, 0)),
        ([p(x, 0, -z), p(x, h, -z), p(x, h, z), p(x, 0, z)], n(1, 0, 0)),
    ]


def facing(corners, n):
    """The corners in the order that winds counter-clockwise about the normal, as OBJ readers expect."""
    a, b, c = corners[0], corners[1], corners[2]
    e1 = [b[i] - a[i] for i in range(3)]
    e2 = [c[i] - a[i] for i in range(3)]
    cross = (e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0])
    return corners if sum(cross[i] * n[i] for i in range(3)) > 0 else corners[::-1]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(out, exist_ok=True)
    r, top, hole = 3.0, 6.0, 1.0
    groups = [
        ("floor", "white", [([(-r, 0, -r), (r, 0, -r), (r, 0, r), (-r, 0, r)], (0, 1, 0))]),
        ("ceiling", "white", [
            ([(-r, top, -r), (-r, top, -hole), (r, top, -hole), (r, top, -r)], (0, -1, 0)),
            ([(-r, top, hole), (-r, top, r), (r, top, r), (r, top, hole)], (0, -1, 0)),
            ([(-r, top, -hole), (-r, top, hole), (-hole, top, hole), (-hole, top, -hole)], (0, -1, 0)),
            ([(hole, top, -hole), (hole, top, hole), (r, top, hole), (r, top, -hole)], (0, -1, 0)),
        ]),
        ("back", "white", [([(-r, 0, r), (r, 0, r), (r, top, r), (-r, top, r)], (0, 0, -1))]),
        ("front", "white", [([(r, 0, -r), (-r, 0, -r), (-r, top, -r), (r, top, -r)], (0, 0, 1))]),
        ("left", "red", [([(-r, 0, -r), (-r, 0, r), (-r, top, r), (-r, top, -r)], (1, 0, 0))]),
        ("right", "green", [([(r, 0, r), (r, 0, -r), (r, top, -r), (r, top, r)], (-1, 0, 0))]),
        ("light", "light", [([(-hole, top, -hole), (-hole, top, hole), (hole, top, hole), (hole, top, -hole)], (0, -1, 0))]),
        ("short_box", "white", box(1.2, -0.7, 1.8, 1.8, 1.8, -18)),
        ("tall_box", "white", box(-1.1, 1.0, 1.8, 3.6, 1.8, 17)),
    ]
    # Texture coordinates only so that the importer can build tangents without a warning.
    lines = ["# The renderer comparison's room; written by MakeRoom.py.", "mtllib room.mtl",
             "vt 0 0", "vt 1 0", "vt 1 1", "vt 0 1"]
    vertex, normal = 0, 0
    for name, material, faces in groups:
        lines += ["o " + name, "usemtl " + material]
        for corners, n in faces:
            corners = facing(corners, n)
            lines += ["v %.6f %.6f %.6f" % q for q in corners]
            lines.append("vn %.6f %.6f %.6f" % n)
            normal += 1
            lines.append("f " + " ".join("%d/%d/%d" % (vertex + k + 1, k % 4 + 1, normal) for k in range(len(corners))))
            vertex += len(corners)
    with open(os.path.join(out, "room.obj"), "w") as f:
        f.write("\n".join(lines) + "\n")
    materials = [
        ("white", (0.73, 0.73, 0.73), None),
        ("red", (0.63, 0.065, 0.05), None),
        ("green", (0.14, 0.45, 0.091), None),
        ("light", (0.0, 0.0, 0.0), (15.0, 15.0, 15.0)),
    ]
    with open(os.path.join(out, "room.mtl"), "w") as f:
        for name, kd, ke in materials:
            f.write("newmtl %s\nKd %g %g %g\nKs 0 0 0\nKa 0 0 0\n" % ((name,) + kd))
            if ke:
                f.write("Ke %g %g %g\n" % ke)
            f.write("\n")


if __name__ == "__main__":
    main()
