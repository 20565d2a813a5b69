#!/usr/bin/env python3
"""Builds blocks of colour tokens from a readable token source.

    scripts/tokens.py SOURCE [--raw FILE] [--z FILE] [--blocks N]

--raw writes the blocks' bytes as they lie in memory, 1024 bytes a block
from block 0; --z writes the same bytes as a compressed image that `inflate`
and `loadsys` read: a 32-bit little-endian count C, then C bytes of zlib
stream made at level 9. --blocks N writes N blocks (a system image holds
2000), else as many as reach the highest block the source fills.

The source, one item a line; blanks separate the fields; # starts a comment
line; blank lines are skipped:

    block N           the items below fill block N from its first byte;
                      before the first `block` line they fill block 0
    COLOUR TEXT       one token: COLOUR is red, blue, green, cyan, yellow,
                      magenta, white or brown (or its number, 0 to 7); TEXT,
                      the rest of the line without its outer blanks, is its
                      name; with no TEXT the name is empty
    magenta TEXT V    a magenta token: its name, then its 32-bit value V
                      (decimal, or 0x hexadecimal; negative allowed); with V
                      alone the name is empty
    words COLOUR TEXT one token of COLOUR for each blank-separated word of
                      TEXT, for comments and strings of many words
    bytes HH HH ...   raw bytes, in hexadecimal, for texts no token makes
    cells V V ...     32-bit little-endian cells (decimal, or 0x hexadecimal;
                      negative allowed), for the block variables of block 99

A name is 0 to 31 bytes, each character one byte (Latin-1); in it \\s is a
blank, \\xHH any byte and \\\\ a backslash, so a name may hold what the
line's blanks cannot. Each token is a tag byte (the name's length in bits 0
to 4, the colour in bits 5 to 7), the name, and for magenta the value's 4
bytes, little-endian. The bytes left in a block are 0, so its text ends with
a 0 tag byte, unless the items fill the block to its last byte. Items that
do not fit in their block are an error.
"""
import argparse
import re
import sys
import zlib

BLOCK = 1024
COLOURS = ["red", "blue", "green", "cyan", "yellow", "magenta", "white", "brown"]
MAGENTA = 5


class SourceError(Exception):
    pass


def unescape(text):
    """The bytes of a name written with \\s, \\xHH and \\\\."""
    out = bytearray()
    i = 0
    while i < len(text):
        ch = text[i]
        if ch != "\\":
            out += ch.encode("latin-1")
            i += 1
        elif text[i + 1:i + 2] == "s":
            out += b" "
            i += 2
        elif text[i + 1:i + 2] == "\\":
            out += b"\\"
            i += 2
        elif re.fullmatch(r"x[0-9A-Fa-f]{2}", text[i + 1:i + 4]):
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        else:
            raise SourceError(f"bad escape in {text!r}")
    return bytes(out)


def cell(value):
    """The 4 bytes of a 32-bit value, little-endian."""
    if not -2**31 <= value < 2**32:
        raise SourceError(f"value {value} does not fit 32 bits")
    return (value & 0xFFFFFFFF).to_bytes(4, "little")


def token(colour, name, value=0):
    """The bytes of one token: colour 0 to 7, name bytes, value for magenta."""
    if not 0 <= colour <= 7:
        raise SourceError(f"colour {colour} is not 0 to 7")
    if len(name) > 31:
        raise SourceError(f"name {name.decode('latin-1')!r} is longer than 31 bytes")
    out = bytes([colour << 5 | len(name)]) + name
    if colour == MAGENTA:
        out += cell(value)
    return out


def colour_of(word):
    if word in COLOURS:
        return COLOURS.index(word)
    if re.fullmatch(r"[0-7]", word):
        return int(word)
    raise SourceError(f"no colour {word!r}")


def parse(text):
    """The source's blocks: {block number: bytes}."""
    blocks = {}
    current = 0
    for number, line in enumerate(text.splitlines(), 1):
        try:
            words = line.split(None, 1)
            if not words or words[0].startswith("#"):
                continue
            head, rest = words[0], (words[1].strip() if len(words) > 1 else "")
            if head == "block":
                current = int(rest, 0)
                if not 0 <= current < 32768:
                    raise SourceError(f"block {current} is not 0 to 32767")
                if current in blocks:
                    raise SourceError(f"block {current} is given twice")
                blocks[current] = b""
                continue
            if head == "bytes":
                item = bytes(int(h, 16) for h in rest.split())
            elif head == "words":
                colour, _, text = rest.partition(" ")
                item = b"".join(token(colour_of(colour), unescape(w), 0) for w in text.split())
            elif head == "cells":
                item = b"".join(cell(int(v, 0)) for v in rest.split())
            elif colour_of(head) == MAGENTA:
                parts = rest.rsplit(None, 1)
                if not parts:
                    raise SourceError("a magenta token needs a value")
                name = parts[0] if len(parts) == 2 else ""
                item = token(MAGENTA, unescape(name), int(parts[-1], 0))
            else:
                item = token(colour_of(head), unescape(rest))
            data = blocks.get(current, b"") + item
            if len(data) > BLOCK:
                raise SourceError(f"block {current} overflows its {BLOCK} bytes")
            blocks[current] = data
        except (SourceError, ValueError) as e:
            raise SourceError(f"line {number}: {e}") from None
    return blocks


def image(blocks, count=None):
    """The bytes of blocks 0 to count - 1, each padded with zeros."""
    if count is None:
        count = max(blocks, default=-1) + 1
    if any(n >= count for n in blocks):
        raise SourceError(f"a block beyond the {count} written holds tokens")
    out = bytearray(count * BLOCK)
    for n, data in blocks.items():
        out[n * BLOCK:n * BLOCK + len(data)] = data
    return bytes(out)


def compressed(data):
    """The .z layout: the stream's length, 32 bits little-endian, then a zlib
    stream at level 9."""
    stream = zlib.compress(data, 9)
    return len(stream).to_bytes(4, "little") + stream


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("source")
    ap.add_argument("--raw", help="write the blocks' bytes here")
    ap.add_argument("--z", help="write the compressed image here")
    ap.add_argument("--blocks", type=int, help="number of blocks to write")
    args = ap.parse_args()
    try:
        with open(args.source, encoding="latin-1") as f:
            data = image(parse(f.read()), args.blocks)
    except (OSError, SourceError) as e:
        sys.exit(f"tokens.py: {args.source}: {e}")
    if args.raw:
        with open(args.raw, "wb") as f:
            f.write(data)
    if args.z:
        with open(args.z, "wb") as f:
            f.write(compressed(data))


if __name__ == "__main__":
    main()
