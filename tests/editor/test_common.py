"""The outline's common words and its block area: the compiled copies of
macros, x and y, 0/1, ]#, rp0 and rreset, and the blocks with their
variables."""
import unittest

from bootstrap.support import cell, hexbytes, lit, objdump
from harness import OPTIMIZE, exact_only, run
from support import BYTES, OUTLINE, Editor

COPIES = ["nip", "c!", "xor", "or", "not", "and", "/", "mod", "c@", "*/", "u+", "=", "<", ">",
          "2*", "2/", "max", "min", "a", "@+", "!+", "a!", "2drop", "2dup"]
BLOCK = 1024
AREA = 32768 * BLOCK
NO_BLOCK = "no such block: the blocks are 0 to 32767\n"


def numbers(reply):
    return [int(n) for n in reply.split()]


class Misc(Editor):

    def test_compiled_copies_are_the_macros_with_a_return(self):
        # The forth copy of each macro holds its plain bytes and C3, and the
        # copies follow one another in the listed order.
        laid = self.laid(COPIES + ["x", "y"])
        sizes = [len(b) + 1 for b in laid]
        out = self.replies([f"' {w} dup . {n} b." for w, n in zip(COPIES + ["x", "y"], sizes)],
                           prelude=[BYTES])
        xts = []
        for word, plain, reply in zip(COPIES + ["x", "y"], laid, out):
            xt, *code = numbers(reply)
            xts.append(xt)
            with self.subTest(word=word):
                self.assertEqual(code, plain + [0xC3])
        self.assertEqual(xts[:len(COPIES)], sorted(xts[:len(COPIES)]))
        # x lays nothing, y the folded add of 4: its copy is that and C3.
        self.assertEqual(laid[-2:], [[], hexbytes("81 C0 04 00 00 00")])

    def test_copies_at_the_interpreter(self):
        self.assertEqual(self.replies([
            "3 4 min . 3 4 max . 7 2 mod . 6 6 = . 12 10 y . x .",
            "5 0/1 . -7 0/1 . 0 0/1 .",
        ]), ["4 3 1 -1 14 12 ", "-1 -1 0 "])

    def test_bracket_hash_folds_a_value_into_the_code(self):
        out = self.replies([": t [ 3 4 * ]# ; t . ' t 13 b."], prelude=[BYTES])
        self.assertEqual(numbers(out[0]), [12] + lit(12) + [0xC3])   # no multiplication

    def test_rreset_lays_fifteen_bytes(self):
        out = self.replies(["rp0 @ . here start ! ] rreset [ start @ here over - + b."],
                           prelude=[BYTES])
        rp0, *code = numbers(out[0])
        self.assertEqual(code, lit(rp0) + hexbytes("8B E0 AD"))
        self.assertEqual(objdump(code)[-2:], ["mov esp,eax", "lods eax,DWORD PTR ds:[esi]"])

    def test_rreset_returns_to_the_loader_of_the_outline(self):
        # rp0 is the return stack as the outline's loader calls a word; the
        # word whose code runs rreset returns straight to that loader, which
        # goes on with its line, and outer's 99 . never runs.
        more = (b": inner  rreset ;\r\n: outer  inner 99 . ;\r\n"
                b"1 2 outer 5 . . .\r\nsp@ rp0 @ - + .\r\n")
        r = run("depth .\n", files={"tessmir_03.otl": OUTLINE + more})
        self.assertEqual(r.text, "5 2 1 0 >0 >")


class Blocks(Editor):

    def test_the_block_area(self):
        out = self.replies([
            "(blocks) dup . 31 and . 1 block 0 block - + . 32767 block 0 block - + .",
            "' (blocks) 32768 block - + . #blocks blocks . depth .",
        ])
        start, low, one, last = numbers(out[0])
        self.assertEqual((low, one, last), (0, BLOCK, 32767 * BLOCK))
        # The area ends where the next definition begins: nothing between,
        # but for the padding to a 64-byte line in the optimising mode.
        gap, size, depth = numbers(out[1])
        self.assertEqual((size, depth), (2048000, 0))
        self.assertLess(gap, 64 if OPTIMIZE else 1)
        self.assertGreaterEqual(gap, 0)

    @exact_only
    def test_block_words_fold_the_area_address(self):
        out = self.replies(["(blocks) . ' (blocks) 13 b.", "' block 24 b."], prelude=[BYTES])
        start, *code = numbers(out[0])
        self.assertEqual(code, lit(start) + [0xC3])
        # 1024 *, then one add of the area's address.
        self.assertEqual(numbers(out[1]), lit(1024) + hexbytes("F7 26 83 C6 04 81 C0")
                         + cell(start) + [0xC3])

    def test_every_byte_of_the_area_is_zero_after_start(self):
        out = self.replies([": any 0 (blocks) a! 8388608 for @+ or loop ; any . a (blocks) - + ."])
        self.assertEqual(out, [f"0 {AREA} "])

    def test_erase(self):
        # Blocks 1 to 5 hold 255; erasing 3 blocks from block 2 clears 2, 3
        # and 4 only. 0 blocks clear nothing; fewer are refused.
        sum_ = ": sum ( an-n )  swap a! 0 swap for a c@ + 1 +a loop ;"
        full = f"{255 * BLOCK} "
        out = self.replies([
            "1 block 5 blocks 255 cfill 2 3 erase",
            "1 block 1024 sum . 2 block 3072 sum . 5 block 1024 sum .",
            "2 block -1 + c@ . 2 block c@ . 5 block -1 + c@ . 5 block c@ .",
            "5 0 erase 5 -1 erase 5 block 1024 sum . 6 block c@ .",
        ], prelude=[sum_])
        self.assertEqual(out, ["", full + "0 " + full, "255 0 0 255 ", NO_BLOCK + full + "0 "])

    def test_blocks_outside_the_area_are_refused(self):
        # Blocks 0 to 32767 hold 1: a range that leaves the area erases
        # nothing, a block outside it loads nothing, and the words after the
        # area (the outline's code) are intact: the console still answers.
        sum_ = ": sum ( a-n )  a! 0 8388608 for @+ + loop ;"
        lines = ["0 block 32768 blocks 1 cfill"]
        for n, m in ((0, 100000), (-1, 1), (32767, 2), (5, -1), (32768, 0), (2, -2**31),
                     (0, 2**31 - 1), (2**31 - 1, 2), (-2**31, 2**31 - 1)):
            lines.append(f"{n} {m} erase 0 block sum .")
        for n in (-1700, -1, 32768, 2**31 - 1):
            lines.append(f"{n} load 0 block sum . 3 4 + .")
        lines.append("32767 1 erase 32767 load 5 0 erase 0 block sum . 1 blocks .")
        out = self.replies(lines, prelude=[sum_])
        def signed(n):
            n %= 2**32
            return n - 2**32 if n >= 2**31 else n
        whole = signed(0x01010101 * 8388608)
        self.assertEqual(out[1:10], [f"{NO_BLOCK}{whole} "] * 9)
        self.assertEqual(out[10:14], [f"{NO_BLOCK}{whole} 7 "] * 4)
        self.assertEqual(out[14], f"{signed(whole - 256 * 0x01010101)} 1024 ")

    def test_cfill_over_bytes_that_already_hold_the_value(self):
        # cfill passes over the cells that hold the value already and stores
        # from the first that differs, to the last byte and no further.
        sum_ = ": sum ( an-n )  swap a! 0 swap for a c@ + 1 +a loop ;"
        out = self.replies([
            "1 block 1000 9 cfill 7 2 block c!",
            "1 block 1023 9 cfill 1 block 1024 sum . 2 block c@ .",   # 1000 held 9 already
            "0 1 block 5 + c! 1 block 1023 9 cfill 1 block 1024 sum .",
            "1 block 1024 0 cfill 1 block 1024 sum . 2 block c@ .",
        ], prelude=[sum_])
        self.assertEqual(out, ["", "9207 7 ", "9207 ", "0 7 "])

    def test_block_variables(self):
        # The outline's own block variables come first, in the order they
        # are compiled (smode, vw, vh: cells 0 to 2); new ones follow.
        words = " ".join(f": b{i} bvar ;" for i in range(7))
        out = self.replies([
            "v @ . smode 99 block - + . vw 99 block - + . vh 99 block - + .",
            words + " " + " ".join(f"b{i} 99 block - + ." for i in range(7)),
            # empty gives no cell back
            "mark : c0 bvar ; empty : c1 bvar ; c1 99 block - + . v @ .",
            "' b0 13 b. b0 .",
        ], prelude=[BYTES])
        first, *own = numbers(out[0])
        self.assertEqual(own, [0, 4, 8])
        self.assertEqual(numbers(out[1]), [4 * (first + i) for i in range(7)])
        self.assertEqual(numbers(out[2]), [4 * (first + 8), first + 9])
        *code, b0 = numbers(out[3])
        self.assertEqual(code, lit(b0) + [0xC3])


if __name__ == "__main__":
    unittest.main()
