#!/usr/bin/env python3
"""Writes the loudness test's input WAV and the levelled WAV the server must produce from it.

usage: make_golden.py FOLDER    writes FOLDER/input.wav and FOLDER/levelled.wav

The input is 16 kHz mono 16-bit PCM with a LIST chunk of odd size before the data and an odd
last data byte: a quiet block, a block with a loud burst that reaches the soft limit, a near-silent block and
a short medium one. The levelling below is a separate, plain reading of the rule the server
implements (doubles throughout, rounding half away from zero), so the two are checked against
each other byte for byte.
"""
import math
import pathlib
import struct
import sys

RATE = 16000
BLOCK = 14400


def samples():
    out = []
    seed = 12345
    for i in range(50000):
        t = i / RATE
        if i < BLOCK:
            v = 0.04 * math.sin(2 * math.pi * 220 * t) * (0.6 + 0.4 * math.sin(2 * math.pi * 3 * t))
        elif i < 2 * BLOCK:
            # quiet with a short loud burst, which the overall gain pushes into the soft limit
            loud = 20000 <= i < 20600
            v = (0.9 if loud else 0.03) * math.sin(2 * math.pi * 330 * t)
        elif i < 3 * BLOCK:
            seed = (seed * 1103515245 + 12345) % 2**31
            v = 0.005 * (seed / 2**31 * 2 - 1)
        else:
            v = 0.05 * math.sin(2 * math.pi * 440 * t)
        out.append(max(-32768, min(32767, int(round(v * 32767)))))
    return out


def input_wav():
    pcm = b"".join(struct.pack("<h", s) for s in samples()) + b"\x7f"  # an odd last byte
    fmt = struct.pack("<HHIIHH", 1, 1, RATE, RATE * 2, 2, 16)
    chunks = b"fmt " + struct.pack("<I", 16) + fmt
    chunks += b"LIST" + struct.pack("<I", 5) + b"abcde" + b"\x00"
    chunks += b"data" + struct.pack("<I", len(pcm)) + pcm
    return b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks


def round_half_away(v):
    a = abs(v)
    q = math.floor(a)
    q += 1 if a - q >= 0.5 else 0
    return q if v >= 0 else -q


def clamp(v, lo, hi):
    return lo if v < lo else hi if v > hi else v


def rms(values):
    return math.sqrt(sum(v * v for v in values) / len(values)) if values else 0.0


def level(wav):
    b = bytearray(wav)
    if len(b) < 44 or b[0:4] != b"RIFF" or b[8:12] != b"WAVE":
        return bytes(b)
    pos, pcm16, found = 12, False, None
    while pos + 8 <= len(b):
        name = bytes(b[pos:pos + 4])
        size = struct.unpack_from("<I", b, pos + 4)[0]
        start = pos + 8
        avail = min(size, len(b) - start)
        if name == b"fmt " and avail >= 16:
            tag, bits = struct.unpack_from("<H", b, start)[0], struct.unpack_from("<H", b, start + 14)[0]
            pcm16 = tag == 1 and bits == 16
        if name == b"data":
            if not pcm16 or avail < 128:
                return bytes(b)
            found = (start, avail)
            break
        pos = start + size + (size & 1)
    if found is None:
        return bytes(b)
    off, nbytes = found
    n = nbytes // 2
    x = [struct.unpack_from("<h", b, off + 2 * i)[0] / 32768.0 for i in range(n)]
    loud = [v for v in x if abs(v) > 0.01]
    lvl = rms(loud)
    if len(loud) < 64 or lvl < 0.0001:
        return bytes(b)
    g = clamp(0.1585 / lvl, 0.25, 3.8)
    gains = []
    for start in range(0, n, BLOCK):
        block = [v for v in x[start:start + BLOCK] if abs(v) > 0.012]
        gain = g
        r = rms(block)
        if len(block) >= 256 and r > 0.001:
            gain = clamp(clamp(0.1585 / r, 0.65 * g, 1.55 * g), 0.25, 3.8)
        gains.append(gain)
    running = gains[0]
    for i in range(n):
        running = running + (gains[i // BLOCK] - running) * 0.0015
        y = x[i] * running
        a = abs(y)
        if a > 0.85:
            y = math.copysign(0.85 + 0.13 * math.tanh((a - 0.85) / 0.13), y)
        y = clamp(y, -0.99, 0.99)
        s = clamp(round_half_away(y * 32767.0), -32768, 32767)
        struct.pack_into("<h", b, off + 2 * i, s)
    return bytes(b)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = pathlib.Path(sys.argv[1])
    wav = input_wav()
    (folder / "input.wav").write_bytes(wav)
    (folder / "levelled.wav").write_bytes(level(wav))


if __name__ == "__main__":
    main()
