#!/usr/bin/env python3
"""Builds the icon set from the pixel-art source.

usage: make_icons.py SOURCE OUTDIR

Writes 32x32.png, 128x128.png, 128x128@2x.png (256 x 256), icon.ico and
icon.icns into OUTDIR. The output is deterministic, so the committed files
can be checked against a fresh run.
"""
import struct
import sys
import zlib
from pathlib import Path

SIZE = 32


def read_art(path):
    palette = {}
    rows = []
    for line in Path(path).read_text(encoding="ascii").splitlines():
        # Comments start with "# "; art rows hold no spaces.
        if not line or line.startswith("# "):
            continue
        if line.startswith("palette "):
            _, char, value = line.split()
            if len(char) != 1 or len(value) != 8:
                raise SystemExit(f"bad palette line: {line!r}")
            palette[char] = bytes.fromhex(value)
            continue
        if len(line) != SIZE:
            raise SystemExit(f"row {len(rows)} has {len(line)} pixels, expected {SIZE}")
        rows.append(line)
    if len(rows) != SIZE:
        raise SystemExit(f"{len(rows)} rows, expected {SIZE}")
    try:
        return [[palette[c] for c in row] for row in rows]
    except KeyError as e:
        raise SystemExit(f"colour {e} is not in the palette")


def scale(pixels, factor):
    out = []
    for row in pixels:
        wide = [p for p in row for _ in range(factor)]
        out.extend([wide] * factor)
    return out


def png(pixels):
    height, width = len(pixels), len(pixels[0])
    raw = b"".join(b"\x00" + b"".join(row) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    # Icon directory with PNG-compressed entries.
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return header + entries + blobs


def icns(images):
    body = b""
    for kind, data in images:
        body += kind + struct.pack(">I", len(data) + 8) + data
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    art = read_art(sys.argv[1])
    out = Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    p32, p128, p256 = png(art), png(scale(art, 4)), png(scale(art, 8))
    files = {
        "32x32.png": p32,
        "128x128.png": p128,
        "128x128@2x.png": p256,
        "icon.ico": ico([(32, p32), (128, p128), (256, p256)]),
        "icon.icns": icns([(b"icp5", p32), (b"ic07", p128), (b"ic08", p256)]),
    }
    for name, data in files.items():
        (out / name).write_bytes(data)


if __name__ == "__main__":
    main()
