#!/usr/bin/env python3
"""Writes an OFF mesh (triangles or polygons, split into fans) as a binary little-endian PLY,
optionally with each triangle split into 4^k by its edge midpoints (the same surface, more
triangles).   off2ply.py <in.off> <out.ply> [levels]"""
import struct
import sys
from array import array


def read_off(path):
    with open(path) as f:
        words = f.read().split()
    if words[0] != "OFF":
        raise SystemExit("not an OFF file: " + path)
    nv, nf = int(words[1]), int(words[2])
    at = 4
    verts = array("f", (float(w) for w in words[at:at + 3 * nv]))
    at += 3 * nv
    faces = array("i")
    for _ in range(nf):
        n = int(words[at])
        idx = [int(w) for w in words[at + 1:at + 1 + n]]
        at += 1 + n
        for k in range(1, n - 1):
            faces.extend((idx[0], idx[k], idx[k + 1]))
    return verts, faces


def subdivide(verts, faces):
    mid = {}
    out = array("i")

    def midpoint(a, b):
        key = (a, b) if a < b else (b, a)
        m = mid.get(key)
        if m is None:
            m = len(verts) // 3
            verts.extend(((verts[3 * a + k] + verts[3 * b + k]) * 0.5 for k in range(3)))
            mid[key] = m
        return m

    for i in range(0, len(faces), 3):
        a, b, c = faces[i], faces[i + 1], faces[i + 2]
        ab, bc, ca = midpoint(a, b), midpoint(b, c), midpoint(c, a)
        out.extend((a, ab, ca, ab, b, bc, ca, bc, c, ab, bc, ca))
    return verts, out


def main():
    verts, faces = read_off(sys.argv[1])
    for _ in range(int(sys.argv[3]) if len(sys.argv) > 3 else 0):
        verts, faces = subdivide(verts, faces)
    nv, nf = len(verts) // 3, len(faces) // 3
    with open(sys.argv[2], "wb") as f:
        f.write(("ply\nformat binary_little_endian 1.0\nelement vertex %d\n"
                 "property float x\nproperty float y\nproperty float z\nelement face %d\n"
                 "property list uchar int vertex_indices\nend_header\n" % (nv, nf)).encode())
        f.write(verts.tobytes())
        rec = bytearray()
        for i in range(nf):
            rec += struct.pack("<Biii", 3, faces[3 * i], faces[3 * i + 1], faces[3 * i + 2])
        f.write(rec)


main()
