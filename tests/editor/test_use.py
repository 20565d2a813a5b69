"""The template's editor used as a user would, in a window under Xvfb: the
status line and its messages, typing, undo and redo, going to a block,
searching, copying, a variable's value, a long block that scrolls, tokens
that wrap whole, the mouse, the legend, block 99, what the window says
after Esc or without glyphs; and at the console, the editor's words with no
display. Saved images are read back with zlib."""
import os
import select
import time
import unittest
import zlib

from display import Display
from support import BLOCK, BYTES, Editor, tokens
from window import GLYPHS, TEMPLATE, Session, read_text, text_of

W, H = 1024, 768
LIST_ROWS = (H - 64) // 16                  # rows of the listing above the status line
STATUS, TYPED, LEGEND = H - 64, H - 48, H - 16
CURSOR = "\x7f"
GREY, DKBLUE, WHITE, YELLOW = 0xA0A0A0, 0x0000A0, 0xFFFFFF, 0xFFFF00
STRIP, STATUS_BG = 0xC0C0C0, 0x303030
SOURCE = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "editor", "template.tok")


def template(extra=""):
    """The template's image, with `extra` token lines added before block 99."""
    with open(SOURCE) as f:
        text = f.read()
    text = text.replace("\nblock 99\n", "\n" + extra + "\nblock 99\n")
    return tokens.compressed(tokens.image(tokens.parse(text), 2000))


def expand(dotz):
    assert int.from_bytes(dotz[:4], "little") == len(dotz) - 4
    return zlib.decompress(dotz[4:])


def tok(colour, name, value=0):
    return tokens.token(colour, name.encode(), value)


# Block 4: one-word definitions filling it to 1,023 bytes, taller than the
# screen. Block 6: ten-character comments that wrap.
FULL = ["block 4"] + [line for i in range(145) for line in (f"red w{i:03}", "green ;")] + \
    ["white xxxxxxx"]
WRAP = ["block 6"] + [f"white {c * 9}" for c in "abcdefghijklmnopqrstuvwxyz"]


class Use(unittest.TestCase):

    def setUp(self):
        self.d = Display.for_test(self, 1280, 1024)

    def start(self, image=None, files=None, folder=None):
        files = dict(files or {})
        if folder is None:
            files.setdefault("template", image or template())
        self.s = Session(self, self.d, files=files, prompt=False, folder=folder)
        self.d.focus("template")
        self.wait(0, " ")
        return self.s

    def key(self, *names):
        for name in names:
            self.d.key(name)

    def type(self, word):
        self.key(*["space" if c == " " else c for c in word])

    def row(self, y, n=100, x=0):
        return text_of(read_text(self.d.screenshot(), x, y, n))

    def wait(self, y, text, x=0, timeout=10):
        """The row at y once it starts with text (or the last reading)."""
        deadline = time.monotonic() + timeout
        while True:
            got = self.row(y, len(text), x)
            if got == text or time.monotonic() > deadline:
                self.assertEqual(got, text)
                return got
            time.sleep(0.1)

    def status(self, text):
        self.wait(STATUS, text.ljust(60))

    def saved(self):
        """The blocks of the image F2 wrote, once the file changed."""
        deadline = time.monotonic() + 10
        while True:
            with open(self.s.path("template"), "rb") as f:
                data = f.read()
            if data != self.image or time.monotonic() > deadline:
                return expand(data)
            time.sleep(0.1)

    def leave(self):
        self.key("Escape")
        self.assertEqual(self.s.read(), "")

    def test_status_line_messages_and_typing(self):
        self.image = template("\n".join(FULL))
        self.start(self.image)
        self.status(" template  block 2")
        self.key("Page_Down")
        self.wait(0, " 4 ")
        # Block 4 is full: the refusal is a message in the status line, in
        # yellow, and the next key starts a fresh word.
        self.type("q")
        self.key("Return")
        self.status(" template  block 4  no room in the block")
        cells = read_text(self.d.screenshot(), 0, STATUS, 40)
        self.assertEqual({c[1:] for c in cells[20:40] if c[0] != " "}, {(YELLOW, STATUS_BG)})
        self.assertEqual(self.row(TYPED, 3), CURSOR + "  ")
        self.type("w")
        self.status(" template  block 4")
        self.wait(TYPED, "w" + CURSOR)
        self.key("shift+BackSpace")
        # Keys that give no printable character type nothing; a word stops
        # at 31 characters and says so.
        self.key("ctrl+a", "ctrl+b", "ctrl+e")
        self.key("bracketleft", "bracketright")
        self.wait(TYPED, "[]" + CURSOR)
        self.key("shift+BackSpace")
        self.type("abcdefghijklmnopqrstuvwxyz0123456789")
        self.status(" template  block 4  a word holds 31 characters at most")
        self.wait(TYPED, "abcdefghijklmnopqrstuvwxyz01234" + CURSOR + " ")
        # An edit puts the mark after the name; F2 says it saved and the
        # mark goes.
        self.key("shift+BackSpace", "Page_Down")
        self.type("new")
        self.key("Return")
        self.status(" template*  block 6")
        self.key("F2")
        self.status(" template  block 6  saved template")
        blocks = self.saved()
        self.assertEqual(blocks[6 * BLOCK:6 * BLOCK + 5], tok(2, "new") + b"\0")
        self.assertEqual(blocks[:4 * BLOCK], expand(self.image)[:4 * BLOCK])
        # After Esc the window says that the console has the keys.
        self.leave()
        self.status(" template  block 6  Esc: the console has the keys; 0 load there comes back")

    def test_undo_and_redo(self):
        self.image = template()
        self.start(self.image)
        self.key("Page_Down")
        for word in ("one", "two", "three"):
            self.type(word)
            self.key("Return")
        self.key("Left", "Left", "ctrl+6", "Tab", "Delete")     # two cyan, then cut
        self.wait(0, " 4  one" + CURSOR + "three ")
        self.key("ctrl+z")                                      # the cut undone
        self.wait(0, " 4  one two" + CURSOR + "three ")
        cells = read_text(self.d.screenshot(), 0, 0, 12)
        # two is cyan: dark blue, on a light strip that makes it readable.
        self.assertEqual({c[1:] for c in cells[8:11]}, {(DKBLUE, STRIP)})
        self.key("ctrl+z", "ctrl+z")                            # the colour, three
        self.wait(0, " 4  one two" + CURSOR + "  ")
        self.key("ctrl+y")                                      # three again
        self.wait(0, " 4  one two three" + CURSOR)
        self.status(" template*  block 4")
        self.key("ctrl+z", "ctrl+z", "ctrl+z", "ctrl+z")
        # All taken back: the blocks are the image's again, and the mark goes.
        self.status(" template  block 4  nothing to undo")
        self.key("ctrl+y", "ctrl+y", "F2")
        self.status(" template  block 4  saved template")
        self.assertEqual(self.saved()[4 * BLOCK:4 * BLOCK + 9], tok(2, "one") + tok(2, "two") + b"\0")

    def test_go_to_search_copy_and_a_value(self):
        self.image = template()
        self.start(self.image)
        # Go to 1998; paging stays on the even blocks at the end.
        self.type("1998")
        self.key("ctrl+g")
        self.wait(0, " 1998 " + CURSOR)
        self.key("Page_Down")
        self.status(" template  block 1998")
        self.key("Page_Up")
        self.wait(0, " 1996 ")
        self.type("5000")
        self.key("ctrl+g")
        self.status(" template  block 1996  an image holds blocks 0 to 1999")
        # Search goes on through the blocks, round to block 2, and again
        # for the next one.
        self.key("shift+BackSpace")
        self.type("sq")
        self.key("ctrl+f")
        self.wait(16, CURSOR + "sq dup * ;")
        self.status(" template  block 2")
        self.key("ctrl+f")
        self.wait(32, " cube dup" + CURSOR + "sq * ;")
        self.type("zork")
        self.key("ctrl+f")
        self.status(" template  block 2  not found: zork")
        # Copy the token before the cursor (dup) and paste it: repeated.
        self.key("ctrl+c")
        self.status(" template  block 2  copied dup")
        self.key("Insert")
        self.wait(32, " cube dup dup" + CURSOR + "sq * ;")
        # A number typed, then Ctrl+Enter beside the variable hits.
        self.key("Right", "Right", "Right")
        self.wait(32, " cube dup dup sq * ;" + CURSOR + "hits=0")
        self.type("42")
        self.key("ctrl+Return")
        self.wait(32, " cube dup dup sq * ;" + CURSOR + "hits=42")
        self.key("F2")
        self.status(" template  block 2  saved template")
        block = self.saved()[2 * BLOCK:3 * BLOCK]
        at = block.index(tok(5, "hits", 42))
        before = b"".join(tok(c, n) for c, n in [(0, "cube"), (2, "dup"), (2, "dup"), (2, "sq"),
                                                  (2, "*"), (2, ";")])
        self.assertEqual(block[at - len(before):at], before)

    def test_a_long_block_scrolls_and_tokens_wrap_whole(self):
        self.image = template("\n".join(FULL + WRAP))
        self.start(self.image)
        self.key("Page_Down")
        self.wait(0, " 4 ")
        self.key("End")
        # The cursor's row is the last of the listing; nothing is drawn over
        # the status line or the typed word.
        self.wait(LIST_ROWS * 16 - 16, " w144 ; xxxxxxx" + CURSOR)
        self.status(" template  block 4")
        self.assertEqual(self.row(TYPED, 3), CURSOR + "  ")
        self.key("Home")
        self.wait(16, CURSOR + "w000 ;")
        # The wheel scrolls the long block by three rows.
        self.d.move(500, 300)
        self.d.xdotool("click", 5)
        self.wait(0, " w002 ; ")
        self.d.xdotool("click", 4)
        self.wait(0, " 4 ")
        # Block 6: a row ends before a token that does not fit in it.
        self.key("Page_Down")
        self.wait(0, " 6 ")
        shot = self.d.screenshot()
        rows = [text_of(read_text(shot, 0, 16 * r, W // 10)).replace(CURSOR, " ")
                for r in range(4)]
        words = " ".join(rows).split()
        self.assertEqual(words[1:], [c * 9 for c in "abcdefghijklmnopqrstuvwxyz"])
        # 102 columns: the number and nine tokens of ten cells, then ten.
        self.assertEqual([len(r.rstrip()) for r in rows[:2]], [93, 100])

    def test_the_mouse_the_legend_and_block_99(self):
        self.image = template()
        self.start(self.image)
        self.wait(32, " cube dup sq")
        self.d.click(10 * 11 + 3, 32 + 8)                  # on sq, in "cube dup sq"
        self.wait(32, " cube dup" + CURSOR + "sq")
        # On a block that fits, the wheel pages.
        self.d.xdotool("click", 5)
        self.wait(0, " 4 ")
        self.d.xdotool("click", 4)
        self.wait(0, " 2 " + CURSOR)
        # The legend: each digit with what its colour does, in its colours;
        # dark blue on a light strip.
        legend = (" 1 compile" + CURSOR + " 2 define  3 run  4 variable  5 macro  "
                  "6 postpone  7 string  8 comment  ")
        cells = read_text(self.d.screenshot(), 0, LEGEND, len(legend))
        self.assertEqual(text_of(cells), legend)
        self.assertEqual(cells[1][1:], (GREY, 0x000000))
        self.assertEqual(cells[legend.index("6")][1:], (DKBLUE, STRIP))
        # Block 99 is shown, not edited.
        self.type("99")
        self.key("ctrl+g")
        self.wait(0, " 99 ")
        self.type("x")
        self.key("Return")
        self.status(" template  block 99 read only  block 99 holds the editor's own cells: it is")
        self.key("Tab", "Delete", "Insert")
        self.leave()
        self.assertEqual(self.s("99 block 6 dump"), "2 1024 768 2 0 99 ")

    def test_what_the_window_gets_while_the_console_has_the_keys_is_dropped(self):
        self.image = template()
        self.start(self.image)
        path = self.s.path("template")
        stamp = os.stat(path).st_mtime_ns
        self.key("Page_Down")
        self.type("one ")
        self.wait(0, " 4  one" + CURSOR)
        self.leave()
        # F2 and a word into the window, still focused, while the console
        # has the keys; Space is held until Allegro has it, so all of them
        # have come by then.
        self.d.xdotool("key", "F2", "t", "w", "o", "keydown", "space")
        deadline = time.monotonic() + 10
        while self.s("key() SPACE + c@ 0 = .") != "0 ":
            self.assertLess(time.monotonic(), deadline, "Space never came")
            time.sleep(0.05)
        self.d.xdotool("keyup", "space")
        # 0 load: the editor again, which Esc leaves once it runs (an Esc
        # that comes before is dropped with the rest).
        self.s.p.stdin.write(b"0 load\n")
        self.s.p.stdin.flush()
        got, deadline = b"", time.monotonic() + 20
        while not got.endswith(b">"):
            self.assertLess(time.monotonic(), deadline, f"the editor never left; so far {got!r}")
            self.d.xdotool("key", "Escape")
            if select.select([self.s.p.stdout], [], [], 0.5)[0]:
                got += os.read(self.s.p.stdout.fileno(), 4096)
        self.assertEqual(got, b">")
        # Nothing was typed nor saved: block 4 holds one alone, and the
        # image file is as it was, bytes and time.
        self.s(BYTES)
        self.assertEqual(self.s("4 block 5 b."), "67 111 110 101 0 ")
        self.status(" template*  block 4  Esc: the console has the keys; 0 load there comes back")
        with open(path, "rb") as f:
            self.assertEqual(f.read(), self.image)
        self.assertEqual(os.stat(path).st_mtime_ns, stamp)

    def test_no_redraw_at_rest(self):
        self.start()
        self.leave()
        before = int(self.s("(frames) @ ."))
        self.s.p.stdin.write(b"0 load\n")
        self.s.p.stdin.flush()
        self.d.focus("template")
        time.sleep(1.5)
        self.leave()
        # The first frame, and none while nothing changed.
        self.assertLessEqual(int(self.s("(frames) @ .")) - before, 2)

    def test_no_template_opens_no_window(self):
        s = Session(self, self.d, files={}, prompt=False)
        self.assertEqual(s.read(), "cannot open template\n")
        found = self.d.xdotool("search", "--onlyvisible", "--name", ".", check=False)
        self.assertEqual(found.stdout.split(), [])
        self.assertEqual(s("3 4 + ."), "7 ")

    def test_no_glyphs_says_so_in_the_window(self):
        s = Session(self, self.d, files={"template": template(), "ascii.gly": b"\1\0"},
                    prompt=False)
        self.assertEqual(s.read(), "no glyph pack in ascii.gly\n"
                         "no glyphs: the glyph file did not load; the console has the keys\n")
        found = self.d.xdotool("search", "--onlyvisible", "--name", "template", check=False)
        self.assertEqual(len(found.stdout.split()), 1)
        shot = self.d.screenshot()
        inked = {shot.pixel(x, y) for x in range(8, 300) for y in range(8, 16)}
        self.assertEqual(inked, {0x000000, WHITE})
        self.assertEqual(s("3 4 + ."), "7 ")


class Console(Editor):
    """The editor's words at the console, with no display."""

    def test_zero_load_without_a_display(self):
        files = {}
        for name, path in (("template", TEMPLATE), ("ascii.gly", GLYPHS)):
            with open(path, "rb") as f:
                files[name] = f.read()
        self.assertEqual(self.session("sys template 0 load\n3 4 + .\n", files=files),
                         ">no display: the editor cannot open its window\n>7 >")

    def test_cells_of_block_99_are_clamped_at_every_use(self):
        self.assertEqual(self.replies([
            "6488064 eblk ! findcur eblk @ . -7 eblk ! blk @ .",
            "99999 ecur ! cur @ . -3 ecur ! findcur ecur @ .",
            "1999 eblk ! blk+ eblk @ . 1 eblk ! blk- eblk @ .",
        ]), ["1999 0 ", "1024 0 ", "1999 1 "])

    def test_undo_keeps_128_edits(self):
        # 130 tokens inserted through enter, as the Enter key does; undo
        # takes back the last 128 and then says there is nothing more.
        out = self.replies([
            "here 256 allot edkeys 4 eblk ! 0 ecur ! 2 ecolor ! : tx 1 in$ c! 'x in$ 1 + c! enter ;",
            ": txs 130 for tx loop ; txs ecur @ . 4 block c@ .",
            ": us 128 for undo loop ; us ecur @ . 4 block 2 + c@ . 4 block 4 + c@ .",
            "undo",
            ": rs 128 for redo loop ; rs ecur @ . redo",
            "99 eblk ! tx",
        ])
        self.assertEqual(out, ["", "130 65 ", "2 65 0 ", "nothing to undo\n", "130 nothing to redo\n",
                               "block 99 holds the editor's own cells: it is shown, not edited\n"])


if __name__ == "__main__":
    unittest.main()
