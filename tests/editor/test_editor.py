"""The block editor in a window under Xvfb: the listing, the legend and the
stack bar read back from screenshots cell by cell, the Footer's start, and
the editor of the template steered with keys from xdotool, its saved image
checked byte for byte and shown again after a restart."""
import os
import random
import resource
import time
import unittest
import zlib

from display import Display, run
from harness import NO_DISPLAY, WINDOWS
from support import BYTES, block_file, tokens
from window import (NO_TEMPLATE, TEMPLATE, Session, read_cell, read_text, text_of)

BLOCK = 1024
IMAGE = 2000 * BLOCK
# Inks of the token colours and of the cursor; a see-through background
# shows the paper, drawn in a colour no table holds.
RED, ORANGE, GREY, DKBLUE, DKCYAN, PINK, WHITE, GREEN = (
    0xFF0000, 0xFF9000, 0xA0A0A0, 0x0000A0, 0x00A0B0, 0xD00060, 0xFFFFFF, 0x00B000)
BLACK, BLUE, CURSOR, PAPER = 0x000000, 0x0000FF, 0xFF00FE, 0x123456
W, H = 1024, 768


def expand(dotz):
    count = int.from_bytes(dotz[:4], "little")
    assert count == len(dotz) - 4
    return zlib.decompress(dotz[4:])


def template_blocks():
    with open(TEMPLATE, "rb") as f:
        return expand(f.read())


def tok(colour, name, value=0):
    return tokens.token(colour, name.encode(), value)


class Drawing(unittest.TestCase):
    """The drawing words at the console of a system with a window and no
    image."""

    def setUp(self):
        self.d = Display.for_test(self, 1280, 1024)
        source = "\n".join(["block 2", "red sq", "green dup", "green *", "green ;",
                            "magenta v 7", "white note", "yellow 5", "brown str"]) + "\n"
        self.s = Session(self, self.d, files={"t.blk": block_file(source)})
        self.assertEqual(self.s.start, NO_TEMPLATE)
        self.s(BYTES)
        self.s(f'{W} {H} window " ascii.gly 0 getglyphs " t.blk read 0 block cmove')

    def cells(self, y, n, x=0):
        return read_text(self.d.screenshot(), x, y, n)

    def test_the_listing(self):
        s = self.s
        s(f": scr show {PAPER} paper 0 0 at listing ; 2 eblk ! 2 ecur ! scr redraw")
        first, second = self.cells(0, 4), self.cells(16, 28)
        # A blank, the block number and a blank in white on black, then a
        # blank before the first token, which starts a definition: a new line.
        self.assertEqual(first, [(" ", None, BLACK), ("2", WHITE, BLACK), (" ", None, BLACK),
                                 (" ", None, PAPER)])
        self.assertEqual(text_of(second), "sq dup\x7f* ; v=7 note 5 str   ")
        inks = [RED] * 2 + [None] + [GREY] * 3 + [CURSOR, GREY, None, GREY, None] + [PINK] * 3 \
            + [None] + [WHITE] * 4 + [None, DKCYAN, None] + [GREEN] * 3
        for i, ((char, ink, paper), want) in enumerate(zip(second, inks)):
            with self.subTest(cell=i, char=char):
                self.assertEqual(ink, want)
                # Red and blue tokens are drawn on black; the rest, the blanks
                # and the cursor let the paper show.
                self.assertEqual(paper, BLACK if i < 2 else PAPER)
        # A token inserted in colour 5 shows its value, 0; with the cursor
        # after the last token it is drawn there.
        s('5 ecolor ! 99 ecur ! " m insert 9 ecur ! redraw')
        self.assertEqual(text_of(self.cells(16, 30)), "sq dup * ; v=7 note 5 str m=0\x7f")

    def test_the_legend(self):
        self.s(f": scr show {PAPER} paper colors ; 4 ecolor ! scr redraw")
        cells = self.cells(H - 16, 16, x=30)
        self.assertEqual(text_of(cells), "1 2 3\x7f4 5 6 7 8 ")
        colours = [(GREY, PAPER), (RED, BLACK), (DKCYAN, PAPER), (PINK, PAPER),
                   (ORANGE, BLACK), (DKBLUE, PAPER), (GREEN, PAPER), (WHITE, PAPER)]
        self.assertEqual([c[1:] for c in cells[0::2]], colours)
        # The caret marks the colour insert gives, in its ink.
        self.assertEqual(cells[5], ("\x7f", DKCYAN, PAPER))
        self.assertEqual({c[2] for c in cells[1::2] if c[0] == " "}, {PAPER})

    def test_the_stack_bar(self):
        s = self.s
        s(f": scr show {PAPER} paper stack ; scr 1 2 3 4 5 6 7 8 9 10 11 12 redraw reset")
        shot = self.d.screenshot()
        self.assertEqual([shot.pixel(0, H - 33), shot.pixel(0, H - 32), shot.pixel(W - 1, H - 1),
                          shot.pixel(W, H - 1)], [PAPER, BLUE, BLUE, BLACK])
        cells = read_text(shot, 0, H - 32, 24)
        self.assertEqual(text_of(cells), "3 4 5 6 7 8 9 10 11 12  ")
        self.assertEqual({c[1:] for c in cells if c[0] != " "}, {(WHITE, BLUE)})
        s("redraw")
        self.assertEqual(text_of(self.cells(H - 32, 4)), "    ")

    def test_show_and_redraw(self):
        s = self.s
        # show ends the word that runs it; what follows runs at every redraw.
        self.assertEqual(s(": scr show 99 . ; scr 5 ."), "5 ")
        self.assertEqual(s("redraw redraw"), "99 99 ")
        # With no display routine the frame is black.
        s("red paper repaint 0 s0 ! redraw")
        shot = self.d.screenshot()
        self.assertEqual({shot.pixel(x, y) for x in (0, 500, W - 1) for y in (0, 400, H - 1)},
                         {BLACK})


class Footer(unittest.TestCase):
    """What start-up does with a display, by the image it finds."""

    def setUp(self):
        self.d = Display.for_test(self, 1280, 1024)

    def test_no_image_or_a_damaged_one_leaves_the_console(self):
        good = tokens.compressed(bytes(IMAGE))
        for files, said in [({}, NO_TEMPLATE),
                            ({"template": good[:100]}, "no system image in template\n"),
                            ({"template": tokens.compressed(bytes(100))},
                             "no system image in template\n")]:
            with self.subTest(said=said, files=list(files)):
                s = Session(self, self.d, files=files)
                self.assertEqual(s.start, said)
                self.assertEqual(s("zork 3 4 + ."), "zork? ")
                self.assertEqual(s("3 4 + . (loaded) @ ."), "7 0 ")

    def test_reports_go_into_the_edited_string(self):
        source = "\n".join(["white mine", "yellow here", "yellow 256", "yellow allot",
                            "yellow $edit", "yellow zork", "yellow >console", "yellow in$",
                            "yellow c@", "yellow .", "yellow in$", "yellow count",
                            "yellow type", "block 99", "cells 2 320 240"]) + "\n"
        image = tokens.compressed(tokens.image(tokens.parse(source), 2000))
        s = Session(self, self.d, files={"template": image})
        # Nothing reached the console until >console: the report is the
        # string's six characters.
        self.assertEqual(s.start, "6 zork? ")
        self.d.find("template")          # the title is the file's name
        self.assertEqual(s("vw @ . vh @ . 1 2 + ."), "320 240 3 ")

    def test_the_run_folder(self):
        # build/run/ as ./run starts it: with a display the editor opens,
        # with none the console comes up after one line.
        files = {}
        for name in ("tessmir_03.otl", "ascii.gly", "template"):
            with open(os.path.join(os.path.dirname(TEMPLATE), name), "rb") as f:
                files[name] = f.read()
        r = run("", None, files=files)
        self.assertEqual(r.raw, NO_DISPLAY + b">")
        Session(self, self.d, files=files, prompt=False)
        self.d.find("template")


class Editing(unittest.TestCase):
    """The template's editor, steered with keys."""

    def setUp(self):
        self.d = Display.for_test(self, 1280, 1024)
        with open(TEMPLATE, "rb") as f:
            self.image = f.read()

    def start(self, folder=None, files=None):
        files = dict(files or {})
        if folder is None:
            files.setdefault("template", self.image)
        s = Session(self, self.d, files=files, prompt=False, folder=folder)
        self.d.focus("template")
        return s

    def key(self, *names):
        for name in names:
            # Held long enough for a frame to see Ctrl or Shift with it.
            self.d.key(name)

    def type(self, word):
        self.key(*word)

    def row(self, y, n, x=0):
        return text_of(read_text(self.d.screenshot(), x, y, n))

    def wait_row(self, y, text, x=0, timeout=10):
        """Waits until the row at y reads text; the last reading."""
        deadline = time.monotonic() + timeout
        while True:
            got = self.row(y, len(text), x)
            if got == text or time.monotonic() > deadline:
                return got
            time.sleep(0.1)

    def test_typing_inserting_cutting_pasting_recolouring_and_saving(self):
        s = self.start()
        # The template opens on block 2, the cursor before its first token.
        self.assertEqual(self.wait_row(0, " 2 \x7fan example"), " 2 \x7fan example")
        self.assertEqual(read_cell(self.d.screenshot(), 30, 0), ("\x7f", CURSOR, BLACK))
        self.key("Page_Down")                              # block 4, empty
        self.assertEqual(self.wait_row(0, " 4 \x7f "), " 4 \x7f ")
        self.type("alpha")
        self.key("Return", "ctrl+7")                       # green, then brown
        self.type("beta")
        self.key("Return", "ctrl+4")                       # magenta
        self.type("gamma")
        self.key("Return", "ctrl+8")                       # white; Space inserts too
        self.type("delta")
        self.key("space")
        want = " 4  alpha beta gamma=0 delta\x7f"
        self.assertEqual(self.wait_row(0, want), want)
        # Left, then Del cuts gamma (the token before the cursor); Home and
        # Ins paste it first; Right, yellow, and Tab recolours beta.
        self.key("Left", "Delete", "Home", "Insert", "Right", "ctrl+3", "Tab")
        want = " 4  gamma=0 alpha beta\x7fdelta "
        self.assertEqual(self.wait_row(0, want), want)
        cells = read_text(self.d.screenshot(), 0, 0, 30)
        self.assertEqual([c[1] for c in cells[4:11]], [PINK] * 7)          # gamma=0
        self.assertEqual([c[1] for c in cells[12:17]], [GREY] * 5)         # alpha
        self.assertEqual([c[1] for c in cells[18:22]], [DKCYAN] * 4)       # beta, yellow now
        self.assertEqual([c[1] for c in cells[23:28]], [WHITE] * 5)        # delta
        # F1: the shadow block, 5; a word there; F2 saves.
        self.key("F1")
        self.type("epsilon")
        self.key("Return", "F2")
        want = " 5  epsilon\x7f"
        self.assertEqual(self.wait_row(0, want), want)
        deadline = time.monotonic() + 10
        while True:
            with open(s.path("template"), "rb") as f:
                saved = f.read()
            if saved != self.image or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        saved = expand(saved)
        want = bytearray(template_blocks())
        four = tok(5, "gamma") + tok(2, "alpha") + tok(4, "beta") + tok(6, "delta")
        want[4 * BLOCK:4 * BLOCK + len(four)] = four
        want[5 * BLOCK:5 * BLOCK + 8] = tok(4, "epsilon")
        # ecolor 4, the cursor at 1, block 5
        want[99 * BLOCK + 12:99 * BLOCK + 24] = b"".join(
            n.to_bytes(4, "little") for n in (4, 1, 5))
        self.assertEqual(saved, bytes(want))
        shown = self.d.screenshot().region(0, 0, W, 48)
        # Esc: back at the console, which has its writers again.
        self.key("Escape")
        self.assertEqual(s.read(), "")
        self.assertEqual(s("zork 3 4 + ."), "zork? ")
        self.assertEqual(s("eblk @ . ecur @ ."), "5 1 ")
        # 0 load at the console starts the editor again.
        s.p.stdin.write(b"0 load\n")
        s.p.stdin.flush()
        self.d.focus("template")
        self.key("Home")
        self.assertEqual(self.wait_row(0, " 5 \x7fepsilon"), " 5 \x7fepsilon")
        self.key("Escape")
        self.assertEqual(s.read(), "")
        self.assertEqual(s("ecur @ ."), "0 ")
        s.p.stdin.write(b"bye\n")
        s.p.stdin.flush()
        s.p.wait(timeout=10)
        # A new start in the same folder shows the same text, pixel for pixel.
        self.start(folder=s.folder)
        self.assertEqual(self.wait_row(0, " 5  epsilon"), " 5  epsilon")
        time.sleep(0.3)
        self.assertEqual(self.d.screenshot().region(0, 0, W, 48), shown)

    def test_a_new_first_token_names_the_image(self):
        # Block 0, which is being interpreted, is edited: its reading ends
        # cleanly all the same when the editor is left.
        s = self.start()
        self.assertEqual(self.wait_row(0, " 2 "), " 2 ")
        self.key("Page_Up")
        self.assertEqual(self.wait_row(0, " 0 \x7ftemplate"), " 0 \x7ftemplate")
        self.type("other")
        self.key("Return", "F2")
        self.d.find("other")
        with open(s.path("other"), "rb") as f:
            saved = expand(f.read())
        self.assertEqual(saved[:15], tok(2, "other") + tok(6, "template"))
        with open(s.path("template"), "rb") as f:
            self.assertEqual(f.read(), self.image)
        self.key("Escape")
        self.assertEqual(s.read(), "")
        # The Footer marked before block 0 compiled: empty takes its words
        # back and leaves the outline's.
        self.assertEqual(s("3 4 + . empty keys"), "7 keys? ")
        self.assertEqual(s("sys$ type"), "other")

    @unittest.skipIf(WINDOWS, "a file-size limit (RLIMIT_FSIZE) is Linux's: SIGXFSZ ends wine")
    def test_a_save_cut_short_leaves_the_image(self):
        # Blocks of noise make a stream of some 200 KB; a file-size limit
        # set once the editor runs cuts the save's new file short.
        data = bytearray(template_blocks())
        noise = random.Random(14)
        data[1000 * BLOCK:1200 * BLOCK] = noise.randbytes(200 * BLOCK)
        image = tokens.compressed(bytes(data))
        s = self.start(files={"template": image})
        self.assertEqual(self.wait_row(0, " 2 "), " 2 ")
        limit = 64 * 1024
        resource.prlimit(s.p.pid, resource.RLIMIT_FSIZE, (limit, limit))
        self.type("x")
        self.key("Return", "F2")
        time.sleep(1)
        self.assertIsNone(s.p.poll())                     # not ended by the limit
        with open(s.path("template"), "rb") as f:
            self.assertEqual(f.read(), image)
        self.assertNotIn("template.new", os.listdir(s.folder))
        self.key("Escape")
        self.assertEqual(s.read(), "")
        self.assertEqual(s("3 4 + ."), "7 ")

if __name__ == "__main__":
    unittest.main()
