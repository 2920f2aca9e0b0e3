#!/usr/bin/env python3
"""Writes the committed seed corpus of the fuzz harnesses (corpus/NAME/).

Each seed is a hand-picked case in the byte layout that decode.h reads:
the worked examples, NaN, both zeros, both infinities, ties, n on either
side of a 64-bit word boundary, n <= 0, and block sizes outside the
contract. Run it again after a change of that layout.
"""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def enc_n(n):
    if -2 <= n <= 67:
        return bytes([n + 2, 0])
    v = n + 2
    return bytes([v & 0xFF, 0xF0 | (v >> 8)])


NAN, NEG_ZERO, POS_ZERO, POS_INF, NEG_INF = b"\x00", b"\x01", b"\x02", b"\x03", b"\x04"


def small(k):  # integer -8 .. 7, for ties
    return bytes([((k + 8) << 4) | 5])


def raw(x):
    return b"\x0d" + struct.pack("<d", x)


def raw_bits(bits):
    return b"\x0d" + struct.pack("<Q", bits)


def size(v):  # block size
    if 1 <= v <= 4:
        return bytes([(v - 1) << 3])
    if v == 0:
        return b"\x04"
    if -32 <= v <= -1:
        return bytes([((-v - 1) << 3) | 5])
    if v == 2**31 - 1:
        return b"\x0e"
    if v == -(2**31):
        return b"\x06"
    return b"\x07" + struct.pack("<i", v)


def mixed(rng, count):
    palette = [NAN, NEG_ZERO, POS_ZERO, POS_INF, NEG_INF, b"\x1e", b"\x0f",
               raw_bits(0x7FF8DEADBEEF0001), raw_bits(0xFFF0000000000001)]
    out = b""
    for _ in range(count):
        r = rng.random()
        if r < 0.15:
            out += rng.choice(palette)
        elif r < 0.75:
            out += small(rng.randint(-3, 3))
        else:
            out += raw(rng.uniform(-2, 2))
    return out


def enc_d(d):
    if d == -1:
        return 9
    if d < 0:
        return 139  # 139 % 10 == 9, top bit set: INT_MIN
    return d


def mult(n, sizes, values, d):
    return enc_n(n) + bytes([enc_d(d), len(sizes)]) + b"".join(size(s) for s in sizes) + values


def biv(n, pairs):
    return enc_n(n) + b"".join(x + y for x, y in pairs)


def write(name, seeds):
    folder = os.path.join(HERE, "corpus", name)
    os.makedirs(folder, exist_ok=True)
    for old in os.listdir(folder):
        os.remove(os.path.join(folder, old))
    for label, data in seeds:
        with open(os.path.join(folder, label), "wb") as f:
            f.write(data)


def main():
    rng = random.Random(20261215)
    worked = [1.0, -1.0, 2.0, 0.5, 0.3, 0.2, -0.4, 1.0, -2.0, 1.0, 0.5, 0.1]
    write("chi_mult", [
        ("worked-example", mult(4, [1, 2], b"".join(raw(v) for v in worked), 3)),
        ("ties-nan-zeros-n65", mult(65, [2, 2], mixed(rng, 65 * 4), 4)),
        ("word-n64-one-column", mult(64, [1], mixed(rng, 64), 1)),
        ("word-n129-all-ties", mult(129, [2], small(1) * 129 + small(-1) * 129, 2)),
        ("all-nan", mult(9, [1, 1], NAN * 18, 2)),
        ("infinities", mult(6, [2], (POS_INF + NEG_INF + POS_ZERO) * 4, 2)),
        ("sizes-zero-negative-huge", mult(10, [0, -1, 2**31 - 1, 2], mixed(rng, 30), 3)),
        ("sizes-int-min-raw", mult(7, [-(2**31), 1, -123456], mixed(rng, 14), 2)),
        ("sizes-past-d", mult(12, [2, 2, 2], mixed(rng, 24), 2)),
        ("no-blocks", mult(5, [], b"", 0)),
        ("n-zero", mult(0, [1, 1], b"", 2)),
        ("n-negative", mult(-2, [1], b"", 1)),
        ("n-one", mult(1, [1, 2], small(1) + small(2) + NEG_ZERO, 3)),
        ("negative-d", mult(5, [1, 2], b"", -1)),
        ("int-min-d", mult(3, [2], b"", -(2**31))),
    ])
    seq = [raw(float(v)) for v in range(1, 10)]
    write("chi_biv", [
        ("one-to-five", biv(5, [(raw(float(v)), raw(float(v))) for v in range(1, 6)])),
        ("one-to-four-threshold", biv(4, [(raw(float(v)), raw(float(v))) for v in range(1, 5)])),
        ("reversed", biv(9, list(zip(seq, seq[::-1])))),
        ("nan-in-x", biv(9, list(zip(seq[:4] + [NAN] + seq[5:], seq)))),
        ("ties", biv(9, list(zip([raw(1.0)] + seq[:8], seq)))),
        ("zeros-infinities", biv(12, [(rng.choice([NEG_ZERO, POS_ZERO, POS_INF, NEG_INF]),
                                       rng.choice([small(0), small(1), NAN])) for _ in range(12)])),
        ("mixed-n130", biv(130, [(mixed(rng, 1), mixed(rng, 1)) for _ in range(130)])),
        ("n-small", biv(3, [(small(1), small(2))] * 3)),
        ("n-one", biv(1, [(small(1), small(1))])),
        ("n-zero", biv(0, [])),
        ("n-negative", biv(-2, [])),
    ])


if __name__ == "__main__":
    main()
