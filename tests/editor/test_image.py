"""The application image: the outline's shape, tessmir.z rewritten at every
start, the image the executable carries, and the token-image builder."""
import os
import subprocess
import sys
import tempfile
import unittest
import zlib

from support import OUTLINE, ROOT, Editor, tokens

TOOL = os.path.join(ROOT, "scripts", "tokens.py")


def expand(dotz):
    """The content of a .z file, checking its count."""
    count = int.from_bytes(dotz[:4], "little")
    assert count == len(dotz) - 4, (count, len(dotz))
    return zlib.decompress(dotz[4:])


class Outline(unittest.TestCase):

    def test_sections_and_line_ends(self):
        lines = OUTLINE.split(b"\r\n")
        self.assertEqual(lines[0], b"= V4 Outline MultiLine NoSorting TabWidth=30")
        self.assertEqual(lines[-1], b"")                    # every line ends with CR LF
        self.assertNotIn(b"\n", b"".join(lines))
        headings = [l for l in lines if l.startswith(b'H="')]
        self.assertEqual(headings, [b'H="( %s )"' % t for t in (
            b"Header", b"Misc", b"Blocks", b"Color Code", b"Allegro", b"Allegro helpers",
            b"Move Window", b"Video", b"Colors", b"Pen", b"Glyphs", b"Mouse, keyboard",
            b"Input Handler", b"Graphics", b"Draw text [temporary]", b"Input String",
            b"Display", b"Edit", b"Footer")])
        # The Header's one line comes first, before anything else compiles.
        self.assertEqual(lines[2], b'" tessmir_03.otl read " tessmir.z compress')


class Image(Editor):

    def test_tessmir_z_is_rewritten_at_every_start(self):
        d = self.workdir({"tessmir.z": b"stale, and longer than a header"})
        out = self.session('tessmir 1000 block uncompress " embedded.otl write\n', keep=d)
        self.assertEqual(out, ">>")
        with open(os.path.join(d, "tessmir.z"), "rb") as f:
            self.assertEqual(expand(f.read()), OUTLINE)
        # The image inside the executable expands to the same outline.
        with open(os.path.join(d, "embedded.otl"), "rb") as f:
            self.assertEqual(f.read(), OUTLINE)

    def test_a_changed_outline_is_what_tessmir_z_holds(self):
        changed = OUTLINE + b"( one more line )\r\n"
        d = self.workdir()
        self.session("", outline=changed, keep=d)
        with open(os.path.join(d, "tessmir.z"), "rb") as f:
            self.assertEqual(expand(f.read()), changed)


class TokenTool(Editor):

    def test_raw_blocks_and_the_compressed_image(self):
        source = "red sq\ngreen dup\ngreen *\ngreen ;\nblock 2\nmagenta v\\sx -1\nbytes 00 FF\n"
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, "t.tok")
            with open(src, "w") as f:
                f.write(source)
            raw, dotz = os.path.join(d, "t.blk"), os.path.join(d, "t.z")
            subprocess.run([sys.executable, TOOL, src, "--raw", raw, "--z", dotz, "--blocks", "4"],
                           check=True)
            with open(raw, "rb") as f:
                data = f.read()
            with open(dotz, "rb") as f:
                image = f.read()
        self.assertEqual(len(data), 4 * 1024)
        self.assertEqual(data[:11], b"\x02sq\x43dup\x41*\x41;")
        self.assertEqual(data[11:2048].strip(b"\0"), b"")
        self.assertEqual(data[2048:2058], b"\xa3v x\xff\xff\xff\xff\x00\xff")
        self.assertEqual(expand(image), data)
        # inflate reads the image into the blocks; the tokens compile.
        out = self.replies(['" t.z 0 block inflate 0 load 7 sq .'], files={"t.z": image})
        self.assertEqual(out, ["49 "])

    def test_words_and_cells(self):
        blocks = tokens.parse("words white two\\swords here\ncells 2 -1 0x10\n")
        self.assertEqual(blocks[0], b"\xc9two words\xc4here" + bytes([2, 0, 0, 0]) +
                         b"\xff" * 4 + bytes([16, 0, 0, 0]))

    def test_errors_name_the_line(self):
        cases = [("red " + "n" * 32, "line 1: name 'nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn' is longer"),
                 ("green ok\npurple x", "line 2: no colour 'purple'"),
                 ("bytes " + "00 " * 1025, "line 1: block 0 overflows"),
                 ("magenta m 4294967296", "line 1: value 4294967296 does not fit"),
                 ("cells 1 -2147483649", "line 1: value -2147483649 does not fit"),
                 ("words purple a b", "line 1: no colour 'purple'")]
        for source, message in cases:
            with self.subTest(source=source[:20]):
                with self.assertRaises(tokens.SourceError) as e:
                    tokens.parse(source)
                self.assertIn(message, str(e.exception))


if __name__ == "__main__":
    unittest.main()
