"""The glyph file built beside the executable, and the tool that makes it."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

from harness import EXE, HERE

GLYPH_FILE = os.path.join(os.path.dirname(os.path.abspath(EXE)), "ascii.gly")
TOOL = os.path.join(HERE, os.pardir, "scripts", "glyphs.py")
FONTS = "/usr/share/consolefonts"


def records(data):
    """The pack's (width, height, pixels) records in file order, after
    checking that they fill the data exactly."""
    (count,) = struct.unpack_from("<I", data)
    out, at = [], 4
    for _ in range(count):
        w, h = struct.unpack_from("<II", data, at)
        out.append((w, h, data[at + 8:at + 8 + w * h]))
        at += 8 + w * h
    assert at == len(data), f"{len(data) - at} bytes after the last record"
    return out


def ink_rows(pixels, w):
    return [y for y in range(len(pixels) // w) if any(pixels[y * w:(y + 1) * w])]


def ink_columns(pixels, w):
    return [x for x in range(w) if any(pixels[x::w])]


class GlyphFile(unittest.TestCase):

    def check_pack(self, data):
        """Checks the layout and gives the pixels by glyph number."""
        recs = records(data)
        self.assertEqual(len(recs), 128)
        self.assertEqual({(w, h) for w, h, _ in recs}, {(10, 16)})
        self.assertLessEqual({p for _, _, px in recs for p in px}, {0, 1})
        # The first record is glyph 127, the last glyph 0.
        return {127 - i: px for i, (_, _, px) in enumerate(recs)}

    def test_the_built_file(self):
        with open(GLYPH_FILE, "rb") as f:
            glyph = self.check_pack(f.read())
        for n in range(33):
            self.assertFalse(any(glyph[n]), f"glyph {n} is not blank")
        printable = [glyph[n] for n in range(33, 127)]
        self.assertTrue(all(any(px) for px in printable))
        self.assertEqual(len(set(printable)), len(printable), "two characters look the same")
        # An 8-pixel font centred: a blank column at each side of every cell.
        for n in range(33, 127):
            cols = ink_columns(glyph[n], 10)
            self.assertTrue(cols[0] >= 1 and cols[-1] <= 8, (chr(n), cols))
        # Rows run from the top: _ lies below ^, and . below '.
        self.assertGreater(min(ink_rows(glyph[ord("_")], 10)), max(ink_rows(glyph[ord("^")], 10)))
        self.assertGreater(min(ink_rows(glyph[ord(".")], 10)), max(ink_rows(glyph[ord("'")], 10)))
        # The cursor stands the full height of the cell.
        self.assertEqual(ink_rows(glyph[127], 10), list(range(16)))

    def run_tool(self, font):
        folder = tempfile.mkdtemp(prefix="qv-")
        self.addCleanup(shutil.rmtree, folder, True)
        out = os.path.join(folder, "out.gly")
        p = subprocess.run([sys.executable, TOOL, font, out], stderr=subprocess.PIPE, text=True)
        data = open(out, "rb").read() if os.path.exists(out) else None
        return p.returncode, p.stderr, data

    def test_a_smaller_font_is_centred_both_ways(self):
        # Terminus 6 by 12 is a PSF2 font: 2 blank columns and rows around it.
        code, err, data = self.run_tool(f"{FONTS}/Lat15-Terminus12x6.psf.gz")
        self.assertEqual(code, 0, err)
        glyph = self.check_pack(data)
        for ch in "A0|_":
            cols, rows = ink_columns(glyph[ord(ch)], 10), ink_rows(glyph[ord(ch)], 10)
            self.assertTrue(cols[0] >= 2 and cols[-1] <= 7 and rows[0] >= 2 and rows[-1] <= 13,
                            (ch, cols, rows))

    def test_the_tool_refuses_what_it_cannot_use(self):
        cases = [("/nonexistent/Uni2-VGA16.psf.gz", "cannot read the font"),
                 (f"{FONTS}/Lat15-Terminus18x10.psf.gz", "larger than the 10 by 16 cell"),
                 (TOOL, "not a PSF font")]
        for font, message in cases:
            with self.subTest(font=font):
                code, err, data = self.run_tool(font)
                self.assertEqual(code, 1)
                self.assertIn(font, err)
                self.assertIn(message, err)
                self.assertIsNone(data)


if __name__ == "__main__":
    unittest.main()
