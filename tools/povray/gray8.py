#!/usr/bin/env python3
"""Rewrites a grey PNG as 8-bit grey: what POV-Ray's grey output (16-bit) becomes.

Each 16-bit value v becomes round(v * 255 / 65535); rows are filtered with
whichever PNG filter gives the least sum of absolute bytes, which keeps the
committed images small. Pure Python (zlib only), no image library needed.

    python3 tools/povray/gray8.py IN.png OUT.png
"""

import struct
import sys
import zlib


def chunks(data):
    pos = 8
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos : pos + 4])
        kind = data[pos + 4 : pos + 8]
        yield kind, data[pos + 8 : pos + 8 + length]
        pos += 12 + length


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def unfilter(raw, width, height, bpp):
    stride = width * bpp
    out = bytearray(stride * height)
    prev = bytearray(stride)
    pos = 0
    for y in range(height):
        kind = raw[pos]
        line = bytearray(raw[pos + 1 : pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + ((a + b) >> 1)) & 255
            elif kind == 4:
                line[i] = (line[i] + paeth(a, b, c)) & 255
        out[y * stride : (y + 1) * stride] = line
        prev = line
    return out


def filtered(rows):
    out = bytearray()
    prev = bytes(len(rows[0]))
    for line in rows:
        n = len(line)
        candidates = [
            bytes(line),
            bytes((line[i] - (line[i - 1] if i else 0)) & 255 for i in range(n)),
            bytes((line[i] - prev[i]) & 255 for i in range(n)),
            bytes((line[i] - (((line[i - 1] if i else 0) + prev[i]) >> 1)) & 255 for i in range(n)),
            bytes(
                (line[i] - paeth(line[i - 1] if i else 0, prev[i], prev[i - 1] if i else 0)) & 255
                for i in range(n)
            ),
        ]
        cost = [sum(v if v < 128 else 256 - v for v in c) for c in candidates]
        best = cost.index(min(cost))
        out.append(best)
        out += candidates[best]
        prev = line
    return bytes(out)


def main():
    src, dst = sys.argv[1], sys.argv[2]
    data = open(src, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("gray8: %s is no PNG" % src)
    idat = bytearray()
    for kind, body in chunks(data):
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    if colour != 0 or interlace != 0 or depth not in (8, 16):
        sys.exit("gray8: %s is not a plain grey PNG" % src)
    bpp = depth // 8
    pixels = unfilter(zlib.decompress(bytes(idat)), width, height, bpp)
    rows = []
    for y in range(height):
        line = pixels[y * width * bpp : (y + 1) * width * bpp]
        if bpp == 2:
            line = bytes((((line[2 * i] << 8) | line[2 * i + 1]) * 255 + 32767) // 65535 for i in range(width))
        rows.append(line)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(filtered(rows), 9))
    png += chunk(b"IEND", b"")
    open(dst, "wb").write(png)


if __name__ == "__main__":
    main()
