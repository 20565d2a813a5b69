"""The editor outline's graphics in a real window under Xvfb: bitmap records,
video pages, pens, boxes, glyph packs and text drawn with the glyph file,
checked pixel by pixel in screenshots."""
import os
import struct
import unittest

from display import Display
from harness import NO_DISPLAY
from support import BYTES, OUTLINE
from window import NO_TEMPLATE, Session, glyph_pack

WHITE, BLACK, RED, BLUE, GREEN = 0xFFFFFF, 0x000000, 0xFF0000, 0x0000FF, 0x00B000


class Window(unittest.TestCase):

    def setUp(self):
        self.d = Display.for_test(self, 1280, 1024)
        self.s = Session(self, self.d)
        self.assertEqual(self.s.start, NO_TEMPLATE)   # a display, and no image to load
        self.s(BYTES)

    def test_the_back_buffer_record(self):
        s = self.s
        h, w, bits, dat, stride, clip = s.numbers(
            "video dims . . video bits . video dat video - + . "
            # the line pointers at offset 64 (the editor's own rows, 16 times n,
            # shadows the bitmap word of that name)
            "video 68 + @ video 64 + @ - + . video 8 + @ .")
        self.assertEqual((h, w, bits, dat, stride, clip), (800, 1280, 32, 64 + 4 * 800, 5120, -1))
        # Offsets 12 to 24 are the clip rectangle, 40 the first pixel, 60 seg.
        self.assertEqual(s.numbers("video 12 + @ . video 16 + @ . video 20 + @ . video 24 + @ ."),
                         [0, 1280, 0, 800])
        self.assertEqual(s.numbers("video 40 + @ video dat - + . video 60 + @ ."), [0, 0])

    def test_a_window_in_the_mode_of_the_block_variables(self):
        s = self.s
        before = s.numbers("pg# @ .")
        out = s.numbers("640 480 window smode @ . vw @ . vh @ . side . bottom . pg# @ . "
                        "pages @ . pages 4 + @ .")
        self.assertEqual(out[:6], [2, 640, 480, 640, 480] + before)
        self.assertNotIn(0, out[6:])
        self.assertNotEqual(out[6], out[7])
        self.assertEqual(s.numbers("smode 99 block - + . vw 99 block - + . vh 99 block - + ."),
                         [0, 4, 8])
        # A size the back buffer cannot hold leaves the window that works.
        self.assertEqual(s("2000 100 window smode @ . vw @ . vh @ . side . bottom ."),
                         "window size out of range: 320 by 240 to 1280 by 800; kept 640 by 480\n2 640 480 640 480 ")
        self.assertEqual(s.numbers("640 480 7 gfx smode @ ."), [2])

    def test_box_fills_exactly_its_rectangle_and_repaint_shows_both_pages(self):
        s = self.s
        s("640 480 window video pen black paper 10 20 at 19 29 blue box")
        s("repaint pg# @ .")
        shot = self.d.screenshot()
        area = shot.region(0, 0, 40, 50)
        blue = {(x, y) for y, row in enumerate(area) for x, v in enumerate(row) if v == BLUE}
        self.assertEqual(blue, {(x, y) for x in range(10, 20) for y in range(20, 30)})
        self.assertEqual(shot.pixel(9, 20), BLACK)
        # The next frame goes to the other page.
        first = s.numbers("pg# @ .")
        s("green paper repaint")
        self.assertEqual(s.numbers("pg# @ ."), [1 - first[0]])
        self.assertEqual(self.d.screenshot().pixel(15, 25), GREEN)
        s("red paper repaint")
        self.assertEqual(s.numbers("pg# @ ."), first)
        self.assertEqual(self.d.screenshot().pixel(15, 25), RED)

    def expect_text(self, shot, x, y, text, ink, background):
        glyphs = glyph_pack()
        for i, c in enumerate(text.encode()):
            w, h, rows = glyphs[c]
            got = shot.region(x + 10 * i, y, w, h)
            want = [[ink if v else background for v in row] for row in rows]
            self.assertEqual(got, want, f"character {chr(c)!r}")

    def test_text_with_the_glyph_file(self):
        s = self.s
        s('640 480 window video pen " ascii.gly 0 getglyphs 0 image dims . .')
        s("red paper 20 30 at white text black bg \" Quorvadine gtype x@ . y@ .")
        s("repaint")
        self.expect_text(self.d.screenshot(), 20, 30, "Quorvadine", WHITE, BLACK)
        # See-through: the background stays; numbers in the radix of base.
        s("blue paper 0 0 at yellow seethru -45 (g.) 12 g. repaint")
        shot = self.d.screenshot()
        self.expect_text(shot, 0, 0, "-4512 ", 0xFFFF00, BLUE)

    def test_gemit_wraps_at_side(self):
        s = self.s
        s('640 480 window video pen " ascii.gly 0 getglyphs 100 480 video redim')
        self.assertEqual(s.numbers(": nine 9 for 65 gemit loop ; 0 0 at nine x@ . y@ ."), [90, 0])
        self.assertEqual(s.numbers("65 gemit x@ . y@ ."), [0, 16])

    def test_glyph_packs(self):
        s = self.s
        s("10 16 65 resize 10 16 66 resize 10 16 67 resize 65 image dat 160 7 cfill")
        out = s.numbers("here 65 3 pack . over @ . over 4 + @ . over 8 + @ . over 12 + c@ . "
                        "drop here - + .")
        self.assertEqual(out, [508, 3, 10, 16, 0, 0])   # glyph 67 first; here unchanged
        out = s.numbers("65 3 pack drop 165 unpack 165 image dims . . 165 image dat c@ . "
                        "166 image dat c@ .")
        self.assertEqual(out, [16, 10, 1, 0])            # 7 is ink: 1
        # Back at 65 after the glyph was changed; a count of 0 is 4 bytes
        # and unpacks nothing.
        out = s.numbers("65 3 pack 2 2 65 resize drop 65 unpack 65 image dims . . "
                        "65 image dat 159 + c@ . 65 0 pack . dup @ . 165 unpack 165 image dims . .")
        self.assertEqual(out, [16, 10, 1, 4, 0, 16, 10])
        # A pack shorter than its records claim, or a missing file, leaves
        # the bank as it was.
        bad = s('65 3 pack 8 - + " short.gly write " short.gly 0 getglyphs 0 image dims . .')
        self.assertEqual(bad, "no glyph pack in short.gly\n1 1 ")
        self.assertEqual(s('" none.gly 0 getglyphs 0 image dims . .'),
                         "no glyph pack in none.gly\n1 1 ")

    def test_a_glyph_that_cannot_be_made_is_skipped(self):
        # create_bitmap_ex() is pointed at a function that gives 0 (xor eax,
        # eax; ret): every glyph of a pack of 512 by 512 glyphs is skipped,
        # and the bank keeps the glyphs of ascii.gly.
        s = self.s
        with open(os.path.join(s.folder, "big.gly"), "wb") as f:
            f.write(struct.pack("<I", 3) + (struct.pack("<II", 512, 512) + b"\1" * 512 * 512) * 3)
        s('640 480 window video pen " ascii.gly 0 getglyphs 0 128 pack " before.gly write')
        s("create none $c3c031 , variable real ' create_bitmap_ex() 8 + @ real !")
        s("none ' create_bitmap_ex() 8 + !")
        self.assertEqual(s('" big.gly 60 getglyphs 10 16 65 resize 65 image dims . .'),
                         "no memory for a glyph\nno memory for a glyph\n16 10 ")
        s('real @ \' create_bitmap_ex() 8 + ! 0 128 pack " after.gly write')
        with open(os.path.join(s.folder, "before.gly"), "rb") as f:
            before = f.read()
        with open(os.path.join(s.folder, "after.gly"), "rb") as f:
            self.assertEqual(f.read(), before)
        # With bitmaps again, packs load as before.
        self.assertEqual(s('" big.gly 60 getglyphs 61 image dims . . " ascii.gly 0 getglyphs '
                           '61 image dims . . 3 4 + .'), "512 512 16 10 7 ")

    def test_the_row_expander(self):
        s = self.s
        out = s.numbers("' (row) 5 + (row) - + . (row) 11200 + c@ . (row) 11201 + c@ . "
                        "(row) 14 b.")
        self.assertEqual(out[:3], [0, 0x90, 0xC3])
        self.assertEqual(out[3:], [0x0F, 0xB6, 0x18, 0x8B, 0x5C, 0x9D, 0x00, 0x89, 0x1A,
                                   0x03, 0xC1, 0x83, 0xC2, 0x04])
        # A glyph of 1 to 512 by 1 to 512 pixels converts; others are refused.
        s("640 480 window video pen 10 16 65 resize")
        self.assertEqual(s.numbers("65 image ?8 (medium) - + . (medium) dims . ."), [0, 16, 10])
        self.assertEqual(s.numbers("513 16 66 resize 66 image ?8 . 1 1 32 bitmap dup ?8 - + ."),
                         [0, 0])

    def test_a_fault_after_init_is_reported(self):
        self.assertRegex(self.s("0 @"), r"^invalid memory access to \$00000000 at ")
        self.assertEqual(self.s("3 4 + ."), "7 ")


class NoDisplay(unittest.TestCase):
    """Without a display the outline loads, says so, and stays at the console."""

    def test_console_only(self):
        from display import run
        r = run("video dims . . 4097 (glyph) bank - + . 640 480 window smode @ . vw @ .\n", None,
                files={"tessmir_03.otl": OUTLINE})
        self.assertEqual(r.raw, NO_DISPLAY + b">800 1280 4 2 640 >")


if __name__ == "__main__":
    unittest.main()
