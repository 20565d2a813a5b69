"""The block editor's words at the console: the cursor and the block number,
room, insert, recolor, the clipboard with cut and paste, and system images.
Block texts come from scripts/tokens.py; what the words leave in the blocks
is read back byte for byte from a file the session writes."""
import os
import struct
import unittest
import zlib

from support import BLOCK, BYTES, OUTLINE, Editor, tokens
from harness import NO_DISPLAY, run

IMAGE = 2000 * BLOCK
RED, GREEN, YELLOW, MAGENTA, WHITE = 0, 2, 4, 5, 6


def numbers(reply):
    return [int(n) for n in reply.split()]


def src(*lines):
    return "\n".join(lines) + "\n"


def tok(colour, name, value=0):
    return tokens.token(colour, name.encode("latin-1"), value)


def walk(data):
    """The tokens of a block's text, (colour, name, value), and the offset of
    its end byte."""
    out, i = [], 0
    while data[i]:
        colour, length = data[i] >> 5, data[i] & 31
        name = data[i + 1:i + 1 + length].decode("latin-1")
        value = None
        if colour == MAGENTA:
            value = int.from_bytes(data[i + 1 + length:i + 5 + length], "little", signed=True)
        out.append((colour, name, value))
        i += 1 + length + (4 if colour == MAGENTA else 0)
    return out, i


def filled(size):
    """A token source of white tokens taking exactly `size` bytes of block 2."""
    lines = ["block 2"]
    while size > 32:
        lines.append("white " + "w" * 31)
        size -= 32
    lines.append("white " + "e" * (size - 1))
    return src(*lines)


class Session(Editor):
    """Replies to console lines after the source's blocks were copied in,
    and the bytes of blocks `first` to `first + count - 1` afterwards."""

    def edit(self, source, lines, first=2, count=2):
        d = self.workdir()
        dump = f'{first} block {count} blocks " out.blk write'
        out = self.replies(list(lines) + [dump], prelude=[BYTES, '" t.blk read 0 block cmove'],
                           files={"t.blk": tokens.image(tokens.parse(source))}, keep=d)
        with open(os.path.join(d, "out.blk"), "rb") as f:
            data = f.read()
        return out[:-1], [data[i:i + BLOCK] for i in range(0, len(data), BLOCK)]


TWO = src("block 2", "red sq", "green dup")       # 3 + 4 bytes, the end byte at 7
TWO_BYTES = tok(RED, "sq") + tok(GREEN, "dup") + b"\0"


class Cursor(Session):

    def test_end_top_and_the_cursor(self):
        out, _ = self.edit(TWO, [
            "2 eblk ! end ecur @ . adr @ 2 block - + . past? .",
            "top ecur @ . adr @ 2 block - + .",          # top leaves adr where it was
            "3 ecur ! -10 +cur ecur @ . adr @ 2 block - + . past? .",
            "4 eblk ! end ecur @ . adr @ 4 block - + . past? .",
            "2 eblk ! 1 ecur ! findcur adr @ 2 block - + . cadr @ adr @ - + .",
            "9 ecur ! findcur adr @ 2 block - + .",      # past the end: the end byte
            "0 ecur ! 6 +cur ecur @ . forward ecur @ . back back ecur @ . -6 +cur ecur @ .",
        ])
        self.assertEqual(out, ["2 7 -1 ", "0 7 ", "0 0 0 ", "1 0 -1 ", "3 0 ", "7 ",
                               "6 7 5 0 "])

    def test_blocks_and_shadows(self):
        out, _ = self.edit(TWO, [
            "0 eblk ! -2 +blk eblk @ . blk+ eblk @ . blk- blk- eblk @ .",
            "12 eblk ! shadow eblk @ . shadow eblk @ .",
            "1998 eblk ! blk+ eblk @ . 5000 +blk eblk @ . -9999 +blk eblk @ .",
            "eblk blk - + . ecur cur - + . >blk @ eblk - + .",
        ])
        # Paging stays on one parity: two on from 1998 is past 1999, so it stays.
        self.assertEqual(out, ["0 2 0 ", "13 12 ", "1998 1999 0 ", "0 0 0 "])

    def test_editor_state_lives_in_block_99(self):
        out, _ = self.edit(TWO, ["ecolor 99 block - + . ecur 99 block - + . "
                                 "eblk 99 block - + . curshape @ . hide-cursor curshape @ . "
                                 "show-cursor curshape @ ."])
        self.assertEqual(numbers(out[0]), [12, 16, 20, 127, 0, 127])


class Tables(Editor):

    def test_colours_and_the_legend(self):
        out = self.replies([
            ": t10 ( x- ) 10 for dup 9 i - + swap exec . loop drop ;",
            "' color.fg t10", "' color.bg t10", "' assignment t10",
            "5 chars . 3 rows .",
        ])
        self.assertEqual(numbers(out[1]), [0xFF0000, 0xFF9000, 0xA0A0A0, 0x0000A0, 0x00A0B0,
                                           0xD00060, 0xFFFFFF, 0x00B000, 0x00D0FF, 0xFF00FE])
        self.assertEqual(numbers(out[2]), [0, 0] + [0xFF00FF] * 8)
        self.assertEqual(numbers(out[3]), [2, 0, 4, 5, 1, 3, 7, 6, 8, 9])
        self.assertEqual(out[4], "50 48 ")


class Room(Session):

    def test_room_opens_zero_bytes_at_adr(self):
        out, (b2, _) = self.edit(TWO, ["2 eblk ! 1 ecur ! findcur 3 room adr @ 2 block - + ."])
        self.assertEqual(out, ["3 "])
        self.assertEqual(b2[:11], tok(RED, "sq") + bytes(3) + tok(GREEN, "dup") + b"\0")
        self.assertEqual(b2[11:], bytes(BLOCK - 11))

    def test_room_to_the_last_byte_and_no_further(self):
        # The text ends at offset 1020: three bytes fit (the end byte moves to
        # 1023), four do not and change nothing. Offset 1023 is never written,
        # nor block 3.
        source = filled(1020) + "block 3\nbytes 5A\n"
        out, (b2, b3) = self.edit(source, [
            "2 eblk ! findcur 4 room 0 room -1 room",
            "end ecur @ . 2 ecur ! findcur 3 room 2 block 1023 + c@ . 1 room",
        ])
        self.assertEqual(out, ["no room in the block\n", "32 0 no room in the block\n"])
        before = tokens.image(tokens.parse(source))[2 * BLOCK:3 * BLOCK]
        self.assertEqual(b2, before[:64] + bytes(3) + before[64:1020] + b"\0")
        self.assertEqual(b3[:2], b"\x5a\0")

    def test_a_block_without_an_end_byte_is_full(self):
        # 512 tokens of 2 bytes and no 0 tag byte: nothing fits, and the walk
        # stops at offset 1023.
        source = "block 2\n" + ("bytes " + "41 " * 512 + "\n") * 2
        out, (b2, b3) = self.edit(source, [
            "2 eblk ! findcur past? . adr @ 2 block - + . 1 room " '" x insert',
            "end ecur @ .",
        ])
        self.assertEqual(out, ["0 0 no room in the block\nno room in the block\n", "512 "])
        self.assertEqual(b2, b"\x41" * BLOCK)


class Insert(Session):

    def test_insert_at_the_cursor(self):
        out, (b2, _) = self.edit(TWO, [
            '2 eblk ! 1 ecur ! 4 ecolor ! " hello insert ecur @ . adr @ 2 block - + .',
            # past the end: end runs first, and the token goes last
            '9 ecur ! 13 ecolor ! " v insert ecur @ .',    # ecolor is used AND 7: 5
            # a stale adr from another block: insert finds the cursor itself
            '4 eblk ! end 2 eblk ! 0 ecur ! 6 ecolor ! " w insert',
        ])
        self.assertEqual(out, ["1 3 ", "3 ", ""])
        self.assertEqual(walk(b2)[0], [(WHITE, "w", None), (RED, "sq", None),
                                       (YELLOW, "hello", None), (GREEN, "dup", None),
                                       (MAGENTA, "v", 0)])
        self.assertEqual(b2[:22], tok(WHITE, "w") + tok(RED, "sq") + tok(YELLOW, "hello")
                         + tok(GREEN, "dup") + tok(MAGENTA, "v", 0) + b"\0")

    def test_long_and_empty_names(self):
        name = "".join(chr(65 + i % 26) for i in range(40))
        out, (b2, b3) = self.edit(TWO, [
            f'2 eblk ! 0 ecur ! 2 ecolor ! " {name} insert ecur @ .',
            # length 0 lays nothing; past the end it still runs end
            '9 ecur ! " x 0 insert ecur @ . 3 eblk ! 5 ecur ! " x 0 insert ecur @ .',
        ])
        self.assertEqual(out, ["0 ", "3 1 "])
        self.assertEqual(b2[0], 2 << 5 | 31)
        self.assertEqual(b2[1:32], name[:31].encode())
        self.assertEqual(b2[32:40], tok(RED, "sq") + tok(GREEN, "dup") + b"\0")
        self.assertEqual(b3, bytes(BLOCK))

    def test_a_count_below_1_lays_nothing(self):
        source = TWO + "block 3\nbytes 5A 5B\n"
        before = tokens.image(tokens.parse(source))[2 * BLOCK:4 * BLOCK]
        for count in (-1, -31, -2147483648):
            with self.subTest(count=count):
                out, (b2, b3) = self.edit(source, [
                    f'2 eblk ! 1 ecur ! " abc drop {count} insert ecur @ . 3 4 + .'])
                self.assertEqual(out, ["1 7 "])
                self.assertEqual(b2 + b3, before)

    def test_a_name_that_faults_changes_nothing(self):
        # The name is read before the block changes: a fault leaves the block,
        # the bytes after it and the cursor as they were.
        source = TWO + "block 3\nbytes 5A 5B\n"
        before = tokens.image(tokens.parse(source))[2 * BLOCK:4 * BLOCK]
        for colour, a, n in ((2, 5, 1), (5, 5, 1), (2, -4, 3), (4, 0, 31)):
            with self.subTest(colour=colour, a=a, n=n):
                out, (b2, b3) = self.edit(source, [
                    f"2 eblk ! 1 ecur ! {colour} ecolor ! {a} {n} insert",
                    "ecur @ . 3 4 + ."])
                self.assertRegex(out[0], r"^invalid memory access to \$[0-9a-f]{8} at ")
                self.assertEqual(out[1], "1 7 ")
                self.assertEqual(b2 + b3, before)

    def test_a_token_that_does_not_fit_is_refused(self):
        # 10 bytes left before offset 1023: 10 characters (11 bytes) do not
        # fit, nor a magenta token of 6 (11 with its value); one of 5 does.
        out, (b2, _) = self.edit(filled(1013), [
            '2 eblk ! end " abcdefghij insert ecur @ .',
            '5 ecolor ! " abcdef insert " abcde insert',
            "2 block 1013 + 11 b.",
        ])
        self.assertEqual(out[0], "no room in the block\n32 ")
        self.assertEqual(out[1], "no room in the block\n")
        self.assertEqual(numbers(out[2]), [5 << 5 | 5] + list(b"abcde") + [0] * 5)
        self.assertEqual(walk(b2)[1], 1023)


class Recolor(Session):

    def test_recolor_and_the_value_cell(self):
        source = src("block 2", "red sq", "magenta v 77", "green dup")
        out, (b2, _) = self.edit(source, [
            "2 eblk ! 0 ecur ! 4 ecolor ! recolor ecur @ .",
            "5 ecolor ! recolor ecur @ .",               # 5 to 5: the value stays
            "2 ecur ! recolor ecur @ .",                 # to 5: a value cell of 0
            "1 ecur ! 2 ecolor ! recolor",               # from 5: the cell goes
            "9 ecur ! recolor ecur @ .",                 # past the end: nothing
        ])
        self.assertEqual(out, ["1 ", "2 ", "3 ", "", "9 "])
        self.assertEqual(walk(b2)[0], [(YELLOW, "sq", None), (GREEN, "v", None),
                                       (MAGENTA, "dup", 0)])
        self.assertEqual(b2[walk(b2)[1]:], bytes(BLOCK - walk(b2)[1]))

    def test_recolor_keeps_the_text_well_formed(self):
        # A nameless white token never turns red (its tag would be 0), and a
        # value cell that does not fit is refused.
        out, (b2, b3) = self.edit(filled(1020) + "block 3\nwhite\ngreen x\n", [
            "3 eblk ! 0 ecur ! 0 ecolor ! recolor ecur @ .",
            "2 eblk ! 0 ecur ! 5 ecolor ! recolor ecur @ .",
        ])
        self.assertEqual(out, ["0 ", "no room in the block\n0 "])
        self.assertEqual(b3[:4], tok(WHITE, "") + tok(GREEN, "x") + b"\0")
        self.assertEqual(walk(b2)[1], 1020)


    def test_a_token_past_the_block_end_is_not_moved(self):
        # Block 2 has no end byte: its last token, at offset 1018 (index 32),
        # runs on into block 3, which must not move. One that ends at offset
        # 1023 lies inside the block and loses its value cell as usual.
        spill = "block 3\nbytes 00 00 00 5A 5B 5C\n"
        past = "the token runs past the end of the block\n"
        cases = (
            ("A4 61 62 63 64 07", GREEN, past),     # magenta, value cell from 1023
            ("A4 61 62 63 64 07", MAGENTA, past),
            ("48 61 62 63 64 65", MAGENTA, past),   # green, name past 1023
            ("48 61 62 63 64 65", YELLOW, past),
            ("A1 61 07 00 00 00", GREEN, ""),       # magenta, value cell 1020 to 1023
        )
        for raw, colour, said in cases:
            with self.subTest(raw=raw, colour=colour):
                source = filled(1018) + "bytes " + raw + "\n" + spill
                before = tokens.image(tokens.parse(source))[2 * BLOCK:4 * BLOCK]
                out, (b2, b3) = self.edit(source, [
                    f"2 eblk ! 32 ecur ! {colour} ecolor ! recolor ecur @ ."])
                if said:
                    self.assertEqual(out, [said + "32 "])
                    self.assertEqual(b2 + b3, before)
                else:
                    self.assertEqual(out, ["33 "])
                    self.assertEqual(b2[1018:], tok(GREEN, "a") + bytes(4))
                    self.assertEqual(b3, before[BLOCK:])


class Clipboard(Session):

    THREE = src("block 2", "red sq", "magenta v 9", "green dup", "yellow 5")

    def test_cut_and_paste_round_trip(self):
        out, (b2, _) = self.edit(self.THREE, [
            "2 eblk ! 3 ecur ! cut ecur @ . adr @ 2 block - + . >clip @ clipb - + . "
            ">clip @ 5 b.",
            "cut cut ecur @ . 2 block 4 b.",
            "paste paste ecur @ . paste ecur @ . >clip @ clipb - + . clipb 4000 + c@ .",
        ])
        # dup, 4 bytes, is the top item: its count, then its bytes.
        self.assertEqual(numbers(out[0]), [2, 9, 4000 - 5, 4] + list(tok(GREEN, "dup")))
        self.assertEqual(numbers(out[1]), [0, 0x81, ord("5"), 0, 0])
        self.assertEqual(numbers(out[2]), [2, 3, 4000, 0])
        self.assertEqual(b2, tokens.image(tokens.parse(self.THREE))[2 * BLOCK:3 * BLOCK])

    def test_cut_with_no_token_before_the_cursor(self):
        out, (b2, b3) = self.edit(self.THREE, [
            "2 eblk ! 0 ecur ! cut ecur @ . 9 ecur ! cut ecur @ .",
            "3 eblk ! end ecur @ . cut ecur @ . >clip @ clipb - + . paste 3 block c@ .",
        ])
        self.assertEqual(out, ["0 9 ", "1 1 4000 0 "])
        self.assertEqual(b2, tokens.image(tokens.parse(self.THREE))[2 * BLOCK:3 * BLOCK])

    def test_cut_in_a_full_block(self):
        # The last token ends at offset 1022: it is cut and its bytes become 0.
        out, (b2, _) = self.edit(filled(1023), [
            "2 eblk ! end ecur @ . cut ecur @ . >clip @ c@ . 2 block 1023 + c@ .",
            "paste ecur @ .",
        ])
        full = tokens.image(tokens.parse(filled(1023)))[2 * BLOCK:3 * BLOCK]
        self.assertEqual(numbers(out[0]), [32, 31, 31, 0])
        self.assertEqual(out[1], "32 ")
        self.assertEqual(b2, full)
        out, (b2, _) = self.edit(filled(1023), ["2 eblk ! end cut 2 block 1023 + c@ ."])
        self.assertEqual(b2, full[:992] + bytes(32))

    def test_a_full_clipboard_refuses_the_cut(self):
        # 15 items of 255 bytes and one of 150 leave 9 bytes: a token of 8
        # bytes goes on (with its count, 9), the next one then does not.
        out, (b2, _) = self.edit(src("block 2", "green abcdefgh", "green abcdefg"), [
            ": fill 15 for 2 block 255 cpush loop 2 block 150 cpush ; fill",
            ">clip @ clipb - + . 2 eblk ! end cut >clip @ clipb - + . ecur @ .",
            "cut >clip @ clipb - + . ecur @ . 2 block 255 cpush 0 0 cpush >clip @ clipb - + .",
            "2 block 0 cpush 2 block 300 cpush >clip @ clipb - + .",
        ])
        self.assertEqual(out[1:], ["9 0 1 ", "the clipboard is full\n0 1 "
                                   "the clipboard is full\n0 ", "0 "])
        self.assertEqual(walk(b2)[0], [(GREEN, "abcdefgh", None)])

    def test_bytes_that_fault_leave_the_clipboard(self):
        # After one cut, the clipboard holds dup; a push whose bytes cannot be
        # read faults before the clipboard changes.
        sum_ = ": csum ( -n ) 0 clipb 4001 for dup c@ rot + swap 1 + loop drop ;"
        for a, n in ((5, 10), (-4, 3), (0, 255)):
            with self.subTest(a=a, n=n):
                out, _ = self.edit(self.THREE, [
                    sum_, "2 eblk ! 3 ecur ! cut >clip @ clipb - + . csum .",
                    f"{a} {n} cpush", ">clip @ clipb - + . csum . >clip @ 5 b."])
                self.assertEqual(out[1], "3995 400 ")
                self.assertRegex(out[2], r"^invalid memory access to \$[0-9a-f]{8} at ")
                self.assertEqual(numbers(out[3]), [3995, 400, 4] + list(tok(GREEN, "dup")))

    def test_paste_and_pop_leave_an_empty_clipboard_alone(self):
        out, (b2, _) = self.edit(TWO, [
            "2 eblk ! 1 ecur ! paste ecur @ . cpop . clipb - + . >clip @ clipb - + .",
            # an item that is not one whole token is not pasted
            "2 block 2 cpush paste ecur @ . >clip @ clipb - + .",
        ])
        self.assertEqual(out, ["1 0 4001 4000 ", "1 3997 "])
        self.assertEqual(b2[:8], TWO_BYTES)

    def test_paste_into_a_full_block_keeps_the_item(self):
        out, (b2, _) = self.edit(filled(1020) + "block 3\ngreen abc\n", [
            "3 eblk ! 1 ecur ! cut 2 eblk ! 0 ecur ! paste >clip @ c@ . ecur @ .",
        ])
        self.assertEqual(out, ["no room in the block\n4 0 "])
        self.assertEqual(walk(b2)[1], 1020)


def image(source, count=2000):
    return tokens.compressed(tokens.image(tokens.parse(source), count))


def expand(dotz):
    count = int.from_bytes(dotz[:4], "little")
    assert count == len(dotz) - 4
    return zlib.decompress(dotz[4:])


class BlockNinetyNine(Session):
    """Block 99 holds the editor's own cells: every word that writes into the
    current block refuses it and says so, and no other block changes."""

    SAID = "block 99 holds the editor's own cells: it is shown, not edited\n"
    # Block 99: the six cells (the block in use is 99), then a token.
    SOURCE = src("block 1", "red one", "green dup", "block 99", "cells 2 640 480 5 1 99",
                 "white w")
    # A white token abc on the clipboard.
    CLIP = "create t 195 1, 97 1, 98 1, 99 1, t 4 cpush"

    def test_the_editing_words_refuse_block_99(self):
        said = self.SAID
        cases = [  # (lines, replies)
            (['" abc insert', '" def insert'], [said, said]),
            (["0 ecur ! 5 ecolor ! recolor", "2 ecolor ! recolor"], [said, said]),
            (["cut", "3 ecur ! cut"], [said, said]),
            ([self.CLIP + " paste"], [said]),
            (["findcur 3 room", "findcur 1 room"], [said, said]),
            (["findcur 3 ?var+ ."], [said + "3 "]),
            # an undo entry that names block 99 is not swapped in
            (["99 0 (slot) ! 7 0 (slot) 12 + c! 1 (done) ! 1 (avail) ! undo eblk @ ."],
             [said + "99 "]),
        ]
        # The lines may move the cursor and change the colour (cells 3 and
        # 4 of block 99); nothing else of the 2000 blocks changes.
        def masked(data):
            return data[:99 * BLOCK + 12] + bytes(8) + data[99 * BLOCK + 20:]
        want = masked(tokens.image(tokens.parse(self.SOURCE), 2000))
        for lines, replies in cases:
            with self.subTest(lines=lines):
                out, blocks = self.edit(self.SOURCE, lines, first=0, count=2000)
                self.assertEqual(out, replies)
                got = masked(b"".join(blocks))
                changed = [n for n in range(2000) if got[n * BLOCK:(n + 1) * BLOCK] !=
                           want[n * BLOCK:(n + 1) * BLOCK]]
                self.assertEqual(changed, [])

    def test_other_blocks_are_edited_as_before(self):
        # Not block 99: a block number out of range is kept to 0 to 1999;
        # in an empty block the cursor moves to the end first, index 1.
        for given, block, cursor in ((1, 1, 0), (5000, 1999, 1), (-3, 0, 1)):
            with self.subTest(block=given):
                out, blocks = self.edit(self.SOURCE, [f"{given} eblk ! 0 ecur ! 2 ecolor ! "
                                                      '" abc insert eblk @ .'], first=0, count=2000)
                self.assertEqual(out, [f"{block} "])
                self.assertEqual(walk(blocks[block])[0][0], (GREEN, "abc", None))
                self.assertEqual(blocks[99][:24], struct.pack("<6i", 2, 640, 480, 2, cursor, block))


class Images(Session):

    SOURCE = src("white mine", "green x", "block 5", "red five",
                 "block 99", "cells 2 640 480 6 -3 7000")

    def test_load_and_save(self):
        d = self.workdir({"mine": image(self.SOURCE)})
        out = self.replies([
            '" mine loadsys sys$ type space 5 block 1 + 4 type space eblk @ . ecur @ . ecolor @ .',
            "smode @ . vw @ . vh @ . (loaded) @ .",
            # save writes under the name of block 0's first token
            '1 eblk ! end " new insert 0 eblk ! 0 ecur ! " other insert save sys$ type',
        ], keep=d)
        self.assertEqual(out, ["mine five 1999 0 6 ", "2 640 480 -1 ", "other"])
        with open(os.path.join(d, "other"), "rb") as f:
            saved = expand(f.read())
        want = bytearray(tokens.image(tokens.parse(self.SOURCE), 2000))
        block0 = tok(WHITE, "other") + tok(WHITE, "mine") + tok(GREEN, "x") + b"\0"
        want[:len(block0)] = block0
        want[BLOCK:BLOCK + 5] = tok(WHITE, "new") + b"\0"
        want[99 * BLOCK + 16:99 * BLOCK + 24] = bytes(8)       # ecur and eblk 0
        self.assertEqual(len(saved), IMAGE)
        self.assertEqual(saved, bytes(want))
        self.assertFalse(os.path.exists(os.path.join(d, "other.new")))
        with open(os.path.join(d, "mine"), "rb") as f:
            self.assertEqual(f.read(), image(self.SOURCE))   # the old image is untouched

    def test_save_replaces_the_image_through_a_new_file(self):
        d = self.workdir({"mine": image(self.SOURCE), "mine.new": b"left by a save cut short"})
        out = self.replies(['" mine loadsys 2 block 5 + 1 swap c! save'], keep=d)
        self.assertEqual(out, [""])
        with open(os.path.join(d, "mine"), "rb") as f:
            saved = expand(f.read())
        self.assertEqual(saved[2 * BLOCK + 5], 1)
        self.assertNotIn("mine.new", os.listdir(d))

    def test_a_nameless_image_is_not_saved(self):
        d = self.workdir()
        out = self.replies(["save", "0 block 32 swap c! save"], keep=d)
        self.assertEqual(out, ["the image has no name: block 0 begins with an empty token\n"] * 2)
        self.assertEqual(sorted(os.listdir(d)), ["tessmir.z", "tessmir_03.otl"])

    def test_missing_and_damaged_images_leave_the_blocks(self):
        good = image(self.SOURCE)
        short = tokens.compressed(bytes(1000))
        cut = good[:len(good) // 2]
        bad = good[:4] + bytes(len(good) - 4)
        d = self.workdir({"short": short, "cut": cut, "bad": bad, "long":
                          tokens.compressed(bytes(IMAGE + 1))})
        lines = ['0 block 7 + 9 swap c! 2 eblk !']
        for name in ("none", "short", "cut", "bad", "long"):
            lines.append(f'" {name} loadsys 0 block 7 + c@ . eblk @ . (loaded) @ .')
        out = self.replies(lines, keep=d)
        self.assertEqual(out[1], "cannot open none\n9 2 0 ")
        for name, reply in zip(("short", "cut", "bad", "long"), out[2:]):
            with self.subTest(name=name):
                self.assertEqual(reply, f"no system image in {name}\n9 2 0 ")
        self.assertNotIn("none", os.listdir(d))      # looking made no file

    def test_an_image_of_4_gib_or_more_is_refused(self):
        # A good image at the start of a sparse file of 4 GiB and more.
        d = self.workdir({"huge": image(self.SOURCE)})
        with open(os.path.join(d, "huge"), "r+b") as f:
            f.truncate(2**32 + len(image(self.SOURCE)))
        out = self.replies(['2 eblk ! " huge loadsys eblk @ . (loaded) @ . 5 block c@ .'], keep=d)
        self.assertEqual(out, ["too large to read huge\n2 0 0 "])

    def test_sys_parses_the_name(self):
        d = self.workdir({"mine": image(self.SOURCE)})
        out = self.replies(["sys mine 5 block 1 + 4 type"], keep=d)
        self.assertEqual(out, ["five"])


class Template(Editor):
    """The image build/run/ holds beside the executable."""

    def test_the_template(self):
        path = os.path.join(os.path.dirname(os.environ["QUORVADINE"]), "template")
        with open(path, "rb") as f:
            data = expand(f.read())
        self.assertEqual(len(data), IMAGE)
        self.assertEqual(data[:9], tok(WHITE, "template"))
        mode, w, h, colour, cursor, blk = (int.from_bytes(data[99 * BLOCK + 4 * i:
                                                               99 * BLOCK + 4 * i + 4], "little")
                                           for i in range(6))
        self.assertEqual(mode, 2)
        self.assertTrue(1 <= w <= 1280 and 1 <= h <= 800, (w, h))
        self.assertTrue(0 <= blk < 2000 and 0 <= colour < 8)
        # Every block the editor shows ends inside itself.
        for n in (0, 1, 2, 3):
            with self.subTest(block=n):
                self.assertLess(walk(data[n * BLOCK:(n + 1) * BLOCK])[1], BLOCK)


class Footer(Editor):
    """Console sessions have no display: the Footer keeps the console's
    writers, marks nothing and loads no image, even with one at hand."""

    def test_the_console_goes_on(self):
        r = run("zork 3 4 + .\n(loaded) @ . h1 @ . 0 block c@ . (hemit) @ (console) @ - + .\n",
                files={"tessmir_03.otl": OUTLINE,
                       "template": image(src("white template", "yellow bye"))})
        self.assertEqual(r.raw, NO_DISPLAY + b">zork? >0 0 0 0 >")


if __name__ == "__main__":
    unittest.main()
