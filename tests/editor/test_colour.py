"""The colour-token interpreter: token texts made with scripts/tokens.py,
copied into blocks and run with load, with the bytes each handler lays."""
import unittest

from bootstrap.support import cell, hexbytes, lit
from harness import OPTIMIZE, WINDOWS, exact_only
from support import BYTES, Editor

DUP = hexbytes("89 46 FC 8D 76 FC")
MUL = hexbytes("F7 26 83 C6 04")
C3 = [0xC3]


def u32(n):
    return int(n) & 0xFFFFFFFF


def numbers(reply):
    return [int(n) for n in reply.split()]


def call(op, at, target):
    """E8 or E9 rel32 laid at address `at`, reaching `target`."""
    return [op] + cell(u32(target) - u32(at) - 5)


def text(*lines):
    """A token source, one token a line."""
    return "\n".join(lines) + "\n"


class Definitions(Editor):

    @exact_only
    def test_red_green_and_the_alignment_after_semicolon(self):
        src = text(
            "red sq", "green dup", "green *", "green ;",
            "red cube", "green dup", "green sq", "green *", "green ;",     # after ; and red
            "blue twice", "green dup", "green +", "green ;",              # after ; and blue
            "white note",
            "red loose", "green 1", "green ;")                            # red after white
        out = self.blocks(src, [
            "0 load here 31 and . 3 cube . 4 sq .",
            "' sq . ' sq 12 b.",
            "' cube . ' cube 17 b.",
            # twice is a macro: it runs while t is compiled.
            '" twice mfind dup . 31 and . : t [ 5 ] twice literal ; t .',
            "' loose .",
        ])
        self.assertEqual(out[0], "0 27 16 ")         # the end byte after ; aligns too
        sq, *code = numbers(out[1])
        self.assertEqual(code, DUP + MUL + C3)
        cube, *code = numbers(out[2])
        self.assertEqual(cube % 32, 0)
        self.assertEqual(code, DUP + call(0xE8, cube + 6, sq) + MUL + C3)
        twice, low, ten = numbers(out[3])
        self.assertEqual((twice % 32, low, ten), (0, 0, 10))
        # redw itself never aligns: loose starts right after twice's 12 bytes.
        self.assertEqual(int(out[4]), twice + 12)

    def test_semicolon_after_a_call_is_a_tail_jump(self):
        src = text("red sq", "green dup", "green *", "green ;",
                   "red t2", "green sq", "green ;",
                   "red t3", "green sq", "green ;;",          # any name beginning with ;
                   "red t4", "green sq", "green 1", "green ;")
        out = self.blocks(src, ["0 load ' sq . ' t2 dup . 5 b. ' t3 dup . 5 b. 3 t2 . 4 t3 .",
                                "' t4 dup . 18 b."])
        sq, t2, *rest = numbers(out[0])
        self.assertEqual(rest[:5], call(0xE9, t2, sq))
        t3 = rest[5]
        self.assertEqual(rest[6:11], call(0xE9, t3, sq))
        self.assertEqual(rest[11:], [9, 16])
        t4, *code = numbers(out[1])
        self.assertEqual(code, call(0xE8, t4, sq) + lit(1) + C3)

    def test_numbers_lookups_and_unknown_names(self):
        src = text("red sq", "green dup", "green *", "green ;",
                   "red nums", "green $10", "green -5", "green +", "green ;",
                   "red calls", "green sq", "green 12a", "green zork", "green 1", "green ;")
        out = self.blocks(src, ["0 load", "' nums 19 b. nums .", "' sq . ' calls dup . 18 b."])
        self.assertEqual(out[0], "12a? zork? ")       # reported; nothing laid for them
        code = numbers(out[1])
        self.assertEqual(code, lit(16) + hexbytes("81 C0") + cell(-5) + C3 + [11])
        sq, calls, *code = numbers(out[2])
        self.assertEqual(code, call(0xE8, calls, sq) + lit(1) + C3)


class Yellow(Editor):

    def test_yellow_tokens_before_green_lay_the_top_item(self):
        src = text("red seven", "yellow 3", "yellow 4", "yellow +", "green ;",
                   "red two", "yellow 1", "yellow 2", "green ;",       # only the top item
                   "red none", "yellow 5", "white after", "green ;",   # white in between
                   "red cy", "yellow 9", "cyan dup", "green ;",        # cyan lays no literal
                   "block 1", "yellow 8",
                   "block 2", "green 1")
        out = self.blocks(src, [
            "0 load .s reset",
            "' seven 13 b. ' two 13 b. ' none 1 b.",
            '" dup mfind . \' cy dup . 5 b.',
            # A green token at the start of a text takes nothing from the stack.
            "1 load here 2 load here swap - + . .",
        ])
        self.assertEqual(out[0], "1 5 9 ")
        self.assertEqual(numbers(out[1]), lit(7) + C3 + lit(2) + C3 + C3)
        dup, cy, *code = numbers(out[2])
        self.assertEqual(code, call(0xE9, cy, dup))
        self.assertEqual(out[3], "12 8 ")

    def test_yellow_runs_forth_words_and_pushes_numbers(self):
        # push is a macro with no forth copy: yellow does not look at macros.
        out = self.blocks(text("yellow 7", "yellow .", "yellow push", "yellow 3",
                                 "yellow 4", "yellow min", "yellow zork"), ["0 load .s"])
        self.assertEqual(out, ["7 push? zork? 4 "])


class Cyan(Editor):

    def test_cyan_postpones_macros_and_forth_words(self):
        src = text("red sq", "green dup", "green *", "green ;",
                   "red pdup", "cyan dup", "cyan sq", "cyan 5", "cyan zork", "green ;")
        out = self.blocks(src, [
            "0 load",
            "' pdup dup . 22 b.",
            "\" dup mfind . ' sq . ' compile .",
            ": u [ pdup ] ; 3 u . . ' u 11 b.",
        ])
        self.assertEqual(out[0], "5? zork? ")        # numbers are not converted in cyan
        pdup, *code = numbers(out[1])
        dup, sq, compile = numbers(out[2])
        # 5 bytes for the macro, 17 for the forth word: its xt and a call of compile.
        self.assertEqual(code, call(0xE8, pdup, dup) + lit(sq) + call(0xE9, pdup + 17, compile))
        nine, three, *code = numbers(out[3])
        self.assertEqual((nine, three), (9, 3))
        self.assertEqual(code[:6], DUP)
        self.assertEqual(code[6], 0xE9)


class Magenta(Editor):

    def test_a_variable_lives_in_its_token(self):
        src = text("magenta count 7",                  # tag, 5 characters, the value
                   "red get", "green count", "green @", "green ;",
                   "red bump", "green count", "green @", "green 1", "green +",
                   "green count", "green !", "green ;")
        out = self.blocks(src, ["0 load get . bump bump get . 0 block 6 + @ .",
                                "count 0 block - + ."])
        self.assertEqual(out, ["7 9 9 ", "6 "])       # the forth word: the value's address

    @exact_only
    def test_two_headers_and_eighteen_bytes(self):
        src = text("magenta level -2")
        out = self.blocks(src, [
            "here 0 load here swap - + .",
            ": probe 1 ; forth probe",                  # magenta left the macro list current
            "' level dup . 9 b. \" level mfind dup . 9 b.",
            "' (var) . ' collect . ' magentaw . ' whitew . 0 block 6 + .",
            "level @ . : t level @ ; t .",
        ])
        self.assertEqual(out[0], "18 ")
        self.assertEqual(out[1], "probe? ")
        forth, *fcode = numbers(out[2])[:10]
        macro, *mcode = numbers(out[2])[10:]
        var, collect, magentaw, whitew, value = numbers(out[3])
        self.assertEqual(macro, forth + 9)
        self.assertEqual((fcode[0], mcode[0]), (0xE8, 0xE8))
        self.assertEqual((fcode[5:], mcode[5:]), (cell(value), cell(value)))
        # Each call goes to the code after a does>: (var)'s, then magentaw's.
        reach = lambda at, code: u32(at) + 5 + int.from_bytes(bytes(code[1:5]), "little",
                                                              signed=True)
        self.assertTrue(u32(var) < reach(forth, fcode) < u32(collect))
        self.assertTrue(u32(magentaw) < reach(macro, mcode) < u32(whitew))
        self.assertEqual(out[4], "-2 -2 ")


class Brown(Editor):

    def test_two_brown_tokens_compile_one_string(self):
        src = text("red hi", "brown hello", "brown world", "green type", "green ;")
        out = self.blocks(src, ["0 load hi", "' hi 29 b. st0 @ . ' type . ' hi .", "$buf c@ ."])
        self.assertEqual(out[0], "hello world")
        code = numbers(out[1])[:29]
        pool, type_, hi = numbers(out[1])[29:]
        # The copy is the newest string in the pool, 11 characters long.
        self.assertEqual(code, lit(pool - 11) + lit(11) + call(0xE9, hi + 24, type_))
        self.assertEqual(out[2], "0 ")

    def test_what_follows_decides_whether_it_is_compiled(self):
        # next colour AND -6 is 0 for red, blue, yellow, magenta and the end:
        # the pair stays on the stack, else it is compiled.
        follow = {"red r0": 2, "blue b0": 2, "green nop": 0, "cyan nop": 0, "yellow 7": 3,
                  "magenta m0 0": 2, "white w0": 0, None: 2}
        src = ""
        for n, token in enumerate(follow):
            src += f"block {n}\nbrown abc\n" + (token + "\n" if token else "")
        lines = [f"reset {n} load depth . reset" for n in range(len(follow))]
        lines += ["forth 4 load drop 2dup type . $buf 1 + - + ."]
        out = self.blocks(src, lines)
        self.assertEqual(out[:-1], [f"{d} " for d in follow.values()])
        self.assertEqual(out[-1], "abc3 0 ")            # ( $buf+1 3 ) below the 7

    def test_empty_and_long_strings(self):
        name = "x" * 31
        exact = ["brown " + name] * 7 + ["brown " + "y" * 30]   # 254 characters joined
        src = text(*exact, "block 1", *exact[:-1], "brown " + "y" * 31, "brown more",
                   "block 2", "brown", "yellow type", "yellow 5",
                   "block 3", "brown")
        out = self.blocks(src, [
            "0 load . drop",
            "1 load . drop $buf 256 + c@ . $buf 257 + c@ . _$ c@ .",
            "2 load .s reset 3 load . $buf 1 + - + .",
        ])
        self.assertEqual(out[0], "254 ")
        # Cut to what fits, said once; nothing written past the buffer.
        # The byte after the buffer: the next word's call, or the padding
        # before its 64-byte line in the optimising mode.
        after = 0 if OPTIMIZE else 232
        self.assertEqual(out[1], "string longer than 254 characters cut short\n254 0 %d 1 " % after)
        self.assertEqual(out[2], "5 0 0 ")              # an empty name is an empty string


class Loading(Editor):

    def test_loads_nest_and_prec_comes_from_the_last_token_handled(self):
        src = text("red outer", "green 1", "yellow 2", "yellow load", "green ;",
                   "block 2", "yellow 42", "white note",
                   "block 3", "yellow 4", "yellow load", "red after", "green 5", "green ;",
                   "block 4", "red inner", "green 6", "green ;")
        out = self.blocks(src, ["0 load .s reset ' outer 13 b.", "3 load after . inner ."])
        # Block 2's white token set prec last: the green ; lays no literal of 42.
        self.assertEqual(numbers(out[0]), [42] + lit(1) + C3)
        self.assertEqual(out[1], "5 6 ")

    def test_one_token_with_1interpret(self):
        src = text("yellow 7", "yellow 8", "green 1")
        out = self.blocks(src, [
            "src @ 0 block 1interpret swap src @ - + . .s reset",
            "here 5 block 1interpret here swap - + . .s",            # a 0 byte: nothing
            # prec is not set to 0 first: a yellow colour before lays its item.
            "here 9 4 prec ! 0 block 4 + 1interpret here swap - + .",
        ])
        self.assertEqual(out, ["0 7 ", "0 ", "24 "])

    def test_interpret_of_an_empty_text(self):
        out = self.blocks("", ["4 prec ! here 5 block interpret here - + . prec @ ."])
        self.assertEqual(out, ["0 0 "])

    def test_text_without_an_end_byte_stops_at_the_end_of_the_area(self):
        full = text(*["yellow 1"] * 512)                              # 1024 bytes
        straddle = text(*["yellow 1"] * 511, "bytes 85 31")           # 6 bytes, 2 left
        for src, depth in ((full, 512), (straddle, 511)):
            with self.subTest(depth=depth):
                out = self.blocks(src, ["32767 load depth ."], at=32767)
                self.assertEqual(out, [f"{depth} "])


class Tags(Editor):

    def test_tags_31_and_32(self):
        long_name = "n" * 31
        src = text(f"red {long_name}", "green 1", "green ;",         # tag 31
                   "bytes 20", "green 2", "green ;")                  # tag 32: blue, no name
        out = self.blocks(src, [f"0 load {long_name} . 0 0 mfind 13 b."])
        self.assertEqual(numbers(out[0]), [1] + lit(2) + C3)

    def test_an_empty_green_name_is_not_a_semicolon(self):
        # The name is looked up, not read as the ; that the next tag byte
        # (59: blue, 27 characters) would make of it: no C3, no alignment.
        b27 = "b" * 27
        src = text("red t", "bytes 40", f"blue {b27}", "green ;")
        out = self.blocks(src, [f"0 load ' t . \" {b27} mfind ."])
        self.assertTrue(out[0].startswith("? "), out[0])
        t, macro = numbers(out[0][2:])
        self.assertEqual(t, macro)

    def test_found_and_number_tests(self):
        out = self.replies([
            # Execution tokens are negative as signed numbers where the image
            # lies above 2 GiB (Linux here), positive below (wine).
            "' dup 0 < . ' dup found? . ' dup - + .",
            '" zork find found? . depth .',
            "1 31 found? . depth . 32 found? . .",
            '" $10 #? . . " -5 #? . . " 12a #? . depth .',
        ])
        self.assertEqual(out, [("0" if WINDOWS else "-1") + " -1 0 ", "0 0 ", "0 0 -1 32 ",
                               "-1 16 -1 -5 0 0 "])

    def test_act_jumps_through_the_handlers_in_colour_order(self):
        handlers = "redw bluew greenw cyanw yelloww magentaw whitew brownw".split()
        out = self.replies(["' act . ' jump . " + " ".join(f"' {h} ." for h in handlers),
                            "' act 45 b."], prelude=[BYTES])
        act, jump, *targets = numbers(out[0])
        code = numbers(out[1])
        expected = call(0xE8, act, jump)
        for i, h in enumerate(targets):
            expected += call(0xE9 if i == 7 else 0xE8, act + 5 + 5 * i, h)
        self.assertEqual(code, expected)


if __name__ == "__main__":
    unittest.main()
