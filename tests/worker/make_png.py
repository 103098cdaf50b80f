#!/usr/bin/env python3
"""Writes the image bombs of the capture tests, with the standard library only.

  make_png.py huge FILE      a real 10000x10000 black PNG of a few kilobytes
  make_png.py liar FILE      a PNG whose header claims 60000x60000 RGBA pixels
                             but whose data holds a few bytes
"""
import struct
import sys
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(width, height, bit_depth, color_type, raw):
    header = struct.pack(">IIBBBBB", width, height, bit_depth, color_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    kind, path = sys.argv[1], sys.argv[2]
    if kind == "huge":
        # 1-bit greyscale: each row is a filter byte and 1250 zero bytes.
        data = png(10000, 10000, 1, 0, bytes(10000 * 1251))
    elif kind == "liar":
        data = png(60000, 60000, 8, 6, bytes(4096))
    else:
        sys.exit("unknown kind: " + kind)
    with open(path, "wb") as out:
        out.write(data)


if __name__ == "__main__":
    main()
