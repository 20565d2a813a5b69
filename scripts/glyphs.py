#!/usr/bin/env python3
"""Makes the editor's glyph file from a bitmap console font.

    glyphs.py FONT OUTPUT

FONT is a PSF font (version 1 or 2, gzip-compressed or plain), such as the
console fonts of Debian's console-setup-linux in /usr/share/consolefonts/.
Its glyphs must fit the 10 by 16 cell. A character's glyph is found through
the font's Unicode table, or by its position when the font has none.

OUTPUT is one glyph pack for the glyphs 0 to 127, all 10 by 16 pixels:

    count     4 bytes    128
    records   128 times, glyph 127 first and glyph 0 last:
      width   4 bytes    10
      height  4 bytes    16
      pixels  160 bytes  row by row from the top, 1 ink, 0 background

All numbers are 32-bit little-endian. Glyphs 0 to 31 are blank (glyph 0's
size is the character cell), 32 to 126 are the font's characters centred
in the cell, and 127 is the cursor: a bar two pixels wide down the middle
of the cell, from its top row to its bottom row.

On any error (font missing or unreadable, a character it lacks, a glyph too
big for the cell) it says what is wrong, exits with 1 and leaves OUTPUT as
it was.
"""
import gzip
import os
import struct
import sys

CELL_W, CELL_H = 10, 16
COUNT = 128
CURSOR = 127
PRINTABLE = range(32, 127)

PSF1_MAGIC = b"\x36\x04"
PSF1_512 = 0x01
PSF1_HAS_TABLE = 0x06
PSF1_SEPARATOR, PSF1_SEQUENCE = 0xFFFF, 0xFFFE
PSF2_MAGIC = b"\x72\xb5\x4a\x86"
PSF2_HAS_TABLE = 0x01
PSF2_SEPARATOR, PSF2_SEQUENCE = 0xFF, 0xFE


class FontError(Exception):
    pass


class Font:
    """Glyphs as lists of rows, each row a list of 0/1, and a map from code
    point to glyph index (None when the font has no Unicode table)."""

    def __init__(self, width, height, glyphs, codes):
        self.width, self.height = width, height
        self.glyphs, self.codes = glyphs, codes

    def glyph(self, code):
        index = code if self.codes is None else self.codes.get(code)
        if index is None or index >= len(self.glyphs):
            raise FontError(f"the font has no glyph for {chr(code)!r} (U+{code:04X})")
        return self.glyphs[index]


def bitmaps(data, offset, count, width, height):
    stride = (width + 7) // 8
    size = stride * height
    if offset + count * size > len(data):
        raise FontError("the font is shorter than its header says")
    glyphs = []
    for i in range(count):
        rows = []
        for r in range(height):
            at = offset + i * size + r * stride
            bits = int.from_bytes(data[at:at + stride], "big")
            rows.append([(bits >> (8 * stride - 1 - x)) & 1 for x in range(width)])
        glyphs.append(rows)
    return glyphs, offset + count * size


def psf1(data):
    mode, height = data[2], data[3]
    count = 512 if mode & PSF1_512 else 256
    glyphs, end = bitmaps(data, 4, count, 8, height)
    if not mode & PSF1_HAS_TABLE:
        return Font(8, height, glyphs, None)
    codes, index, in_sequence = {}, 0, False
    for (value,) in struct.iter_unpack("<H", data[end:end + (len(data) - end) // 2 * 2]):
        if value == PSF1_SEPARATOR:
            index, in_sequence = index + 1, False
        elif value == PSF1_SEQUENCE:
            in_sequence = True
        elif not in_sequence:
            codes.setdefault(value, index)
    return Font(8, height, glyphs, codes)


def psf2(data):
    if len(data) < 32:
        raise FontError("the font's header is cut short")
    _, _, header, flags, count, _, height, width = struct.unpack_from("<8I", data)
    glyphs, end = bitmaps(data, header, count, width, height)
    if not flags & PSF2_HAS_TABLE:
        return Font(width, height, glyphs, None)
    codes = {}
    for index, entry in enumerate(data[end:].split(bytes([PSF2_SEPARATOR]))[:count]):
        singles = entry.split(bytes([PSF2_SEQUENCE]))[0]
        for ch in singles.decode("utf-8", errors="replace"):
            codes.setdefault(ord(ch), index)
    return Font(width, height, glyphs, codes)


def load_font(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise FontError(f"cannot read the font: {e.strerror}") from None
    if data[:2] == b"\x1f\x8b":
        try:
            data = gzip.decompress(data)
        except (OSError, EOFError) as e:
            raise FontError(f"cannot uncompress the font: {e}") from None
    if data[:2] == PSF1_MAGIC:
        font = psf1(data)
    elif data[:4] == PSF2_MAGIC:
        font = psf2(data)
    else:
        raise FontError("not a PSF font")
    if font.width > CELL_W or font.height > CELL_H:
        raise FontError(f"its glyphs are {font.width} by {font.height} pixels, "
                        f"larger than the {CELL_W} by {CELL_H} cell")
    return font


def blank():
    return [[0] * CELL_W for _ in range(CELL_H)]


def centred(rows, width, height):
    cell = blank()
    left, top = (CELL_W - width) // 2, (CELL_H - height) // 2
    for y, row in enumerate(rows):
        cell[top + y][left:left + width] = row
    return cell


def cursor():
    cell = blank()
    for row in cell:
        row[CELL_W // 2 - 1] = row[CELL_W // 2] = 1
    return cell


def cells(font):
    """The 128 cells, glyph 0 first."""
    out = [blank() for _ in range(COUNT)]
    for code in PRINTABLE:
        out[code] = centred(font.glyph(code), font.width, font.height)
    out[CURSOR] = cursor()
    return out


def pack(glyphs):
    """A glyph pack whose first glyph is glyph 0: records in descending order."""
    out = bytearray(struct.pack("<I", len(glyphs)))
    for cell in reversed(glyphs):
        out += struct.pack("<II", CELL_W, CELL_H)
        out += bytes(p for row in cell for p in row)
    return bytes(out)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: glyphs.py FONT OUTPUT\n")
        return 2
    font_path, output = argv[1], argv[2]
    try:
        data = pack(cells(load_font(font_path)))
    except FontError as e:
        sys.stderr.write(f"glyphs.py: {font_path}: {e}\n")
        if not os.path.exists(font_path):
            sys.stderr.write("glyphs.py: the console fonts come with the Debian package "
                             "console-setup-linux (scripts/setup installs it)\n")
        return 1
    temporary = output + ".part"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
