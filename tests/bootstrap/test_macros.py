"""The bytes each bootstrap macro lays, plain and folded, and the code of
the words built from them; objdump reads a few as a second opinion."""
import os
import shutil
import tempfile
import unittest

from harness import exact_only, run
from support import BYTES, Console, hexbytes, lit, objdump

DUP = "89 46 FC 8D 76 FC"
OVER = DUP + " 8B 46 04"
N = 0x12345678          # a literal whose four bytes are all different
IMM = " 78 56 34 12"

PLAIN = {
    "swap": "87 06",
    "dup": DUP,
    "over": OVER,
    "nip": "83 C6 04",
    "+": "03 06 83 C6 04",
    "-": "F7 D8",
    "@": "8B 00",
    "!": "89 C2 AD 89 02 AD",
    "+!": "8B 1E 01 18 AD AD",
    "xor": "33 06 83 C6 04",
    "and": "23 06 83 C6 04",
    "or": "0B 06 83 C6 04",
    "c@": "0F B6 00",
    "c!": "89 C2 AD 88 02 AD",
    "u+": "01 46 04 AD",
    "*": "F7 26 83 C6 04",
    "/": "89 C3 AD 99 F7 FB",
    "mod": "89 C3 AD 99 F7 FB 89 D0",
    "push": "50 AD",
    "pop": "83 EE 04 89 06 58",
    "2*": "C1 E0 01",
    "2/": "C1 E8 01",
    "not": "83 F0 FF",
    "r": DUP + " 8B 04 24",
    "nop": "90",
    "a!": "8B E8 AD",
    "@+": DUP + " 8B 45 00 83 C5 04",
    "a": DUP + " 8B C5",
    "!+": "89 45 00 83 C5 04 AD",
    "*/": "8B C8 AD F7 2E F7 F9 83 C6 04",
    "cells": "C1 E0 01 C1 E0 01",
    "2drop": "AD AD",
    "2dup": OVER + " " + OVER,
    "i": DUP + " 8B 04 24 81 C0 FF FF FF FF",
    "2@": "8B D8 " + DUP + " 8B 43 04 8B 1B 89 1E",
    "+a": "03 E8 AD",
    "min": "8B D8 AD 3B C3 7F 02 8B C3",
    "max": "8B D8 AD 3B C3 7C 02 8B C3",
}

FOLDED = {
    "+": "81 C0" + IMM,
    "@": DUP + " 8B 05" + IMM,
    "!": "89 05" + IMM + " AD",
    "+!": "01 05" + IMM + " AD",
    "xor": "35" + IMM,
    "and": "25" + IMM,
    "c@": DUP + " 0F B6 05" + IMM,
    "c!": "88 05" + IMM + " AD",
    "!+": "C7 45 00" + IMM + " 83 C5 04",
}


def flag(jump):
    return ("3B 06 AD 0F " + jump + " 0B 00 00 00 C7 C0 FF FF FF FF E9 06 00 00 00 "
            "C7 C0 00 00 00 00")


FLOW = [
    ("-zero", "0B C0 74 00"),
    ("zero", "0B C0 75 00"),
    ("negative", "0B C0 79 00"),
    ("less", "39 06 7D 00"),
    ("more", "39 06 7E 00"),
    ("less=", "39 06 7F 00"),
    ("more=", "39 06 7C 00"),
    ("97 more=", "81 F8 61 00 00 00 7C 00"),
    (f"{N} less", "81 F8" + IMM + " 7D 00"),
    ("5 less nop then", "81 F8 05 00 00 00 7D 01 90 90"),
    ("0 if nop then", "89 46 FC 8D 76 FC C7 C0 00 00 00 00 85 C0 AD 74 01 90 90"),
    ("=", flag("85")),
    (">", flag("8D")),
    ("<", flag("8E")),
    ("for loop", "50 AD 83 EE 04 89 06 58 48 09 C0 0F 85 EF FF FF FF AD"),
    ("for nop loop", "50 AD 90 83 EE 04 89 06 58 48 09 C0 0F 85 EE FF FF FF AD"),
    ("begin until", "09 C0 AD 0F 84 F7 FF FF FF"),
    ("begin nop until", "90 09 C0 AD 0F 84 F6 FF FF FF"),
    ("begin again", "E8 FB FF FF FF"),
]


@exact_only
class LaidBytes(Console):

    def check(self, table):
        codes = [code for code, _ in table]
        for (code, expected), got in zip(table, self.laid(codes)):
            with self.subTest(code=code):
                self.assertEqual(" ".join(f"{b:02X}" for b in got),
                                 " ".join(f"{b:02X}" for b in expected))

    def test_plain_forms(self):
        self.check([(word, hexbytes(code)) for word, code in PLAIN.items()])

    def test_folded_forms(self):
        self.check([(f"{N} {word}", hexbytes(code)) for word, code in FOLDED.items()])

    def test_a_literal_before_a_macro_without_folded_form_stays(self):
        self.check([(f"5 {word}", lit(5) + hexbytes(code))
                    for word, code in PLAIN.items() if word not in FOLDED and word != "+a"])

    def test_only_the_last_literal_folds(self):
        self.check([
            ("3 4 +", lit(3) + hexbytes("81 C0 04 00 00 00")),
            ("5 swap", lit(5) + hexbytes("87 06")),
            (f"{N} @ +", hexbytes(FOLDED["@"] + " " + PLAIN["+"])),
            ("dup 7 and", hexbytes(DUP + " 25 07 00 00 00")),
        ])

    def test_plus_a_folds_a_byte_only(self):
        self.check([
            ("1 +a", hexbytes("83 C5 01")),
            ("127 +a", hexbytes("83 C5 7F")),
            ("-128 +a", hexbytes("83 C5 80")),
            ("128 +a", lit(128) + hexbytes("03 E8 AD")),
            ("-129 +a", lit(-129) + hexbytes("03 E8 AD")),
            (f"{N} +a", lit(N) + hexbytes("03 E8 AD")),
        ])

    def test_flow_control(self):
        self.check([(code, hexbytes(expected)) for code, expected in FLOW])

    def test_flag_comparisons_are_not_taken_back(self):
        # = > < end in C7 C0 00 00 00 00, the shape of a literal: a folding
        # macro right after them lays its plain form and keeps all 26 bytes.
        self.check([
            ("= +", hexbytes(flag("85") + " " + PLAIN["+"])),
            ("> and", hexbytes(flag("8D") + " " + PLAIN["and"])),
            ("< !", hexbytes(flag("8E") + " " + PLAIN["!"])),
            ("= @", hexbytes(flag("85") + " " + PLAIN["@"])),
            ("= 5 more", hexbytes(flag("85") + " 81 F8 05 00 00 00 7E 00")),
        ])

    def test_f_colon_calls_the_forth_word(self):
        # f: dup compiles a call of the forth copy although a macro dup
        # exists; it clears (tail), so ; turns that call into a jump.
        out = self.replies([
            ": t f: dup ; 5 t .s reset",
            "' t c@ . ' t 1 + @ ' t 5 + + ' dup - + .",
        ], prelude=[BYTES])
        self.assertEqual(out, ["5 5 ", "233 0 "])

    def test_entry_point_inside_a_definition(self):
        # The macro : makes a header at here and lays nothing.
        out = self.replies([": t 1 : u 2 ; ' u ' t - + . t .s reset u ."], prelude=[BYTES])
        self.assertEqual(out, ["12 1 2 2 "])


LOW = ": low 31 and ;"     # the address modulo 32


class WordCode(Console):
    """The code of called words, read from their xt."""

    def code(self, words):
        lines = [f"' {word} {count} b." for word, count in words]
        return [[int(n) for n in out.split()] for out in self.replies(lines, prelude=[BYTES])]

    def test_words_built_from_macros(self):
        table = [
            ("rot", "50 AD 87 06 83 EE 04 89 06 58 87 06 C3"),
            ("-rot", "87 06 50 AD 87 06 83 EE 04 89 06 58 C3"),
            ("abs", "0B C0 79 02 F7 D8 90 C3"),
            ("0;", "0B C0 74 02 AD C3 90 83 EE 04 89 06 58 AD AD C3"),
            ("exec", "50 AD C3"),
            ("2@", PLAIN["2@"] + " C3"),
            ("swap", "87 06 C3"),
            ("dup", DUP + " C3"),
            ("drop", "AD C3"),
            ("over", OVER + " C3"),
            ("@", "8B 00 C3"),
            ("!", "89 C2 AD 89 02 AD C3"),
            ("*", "F7 26 83 C6 04 C3"),
            ("+", "03 06 83 C6 04 C3"),
            ("-", "F7 D8 C3"),
            ("cells", "C1 E0 01 C1 E0 01 C3"),
            ("+!", "8B 1E 01 18 AD AD C3"),
        ]
        got = self.code([(w, len(hexbytes(c))) for w, c in table])
        for (word, expected), code in zip(table, got):
            with self.subTest(word=word):
                self.assertEqual(code, hexbytes(expected))

    def test_colon_definitions_are_aligned(self):
        # align and the aligning : itself are made by the kernel's :, unaligned.
        words = ["rot", "-rot", "cfill", "abs", ".s", "2@", "mark", "swap", "+!"]
        out = self.replies([" ".join(f"' {w} low ." for w in words),
                            # : inside a definition does not align: u. follows .
                            "' u. low . ' u. ' . - + ."], prelude=[LOW])
        self.assertEqual(out[0], "0 " * len(words))
        low, offset = map(int, out[1].split())
        self.assertNotEqual(low, 0)
        self.assertEqual(low, offset)

    def test_align(self):
        step = "here align here swap - + ."     # bytes that align skips
        self.assertEqual(self.replies([
            f"align {step}",
            f"align 1 h0 +! {step}",
            f"align 31 h0 +! {step}",
            f"align 33 h0 +! {step} here low .",
        ], prelude=[LOW]), ["0 ", "31 ", "1 ", "31 0 "])

    def test_cmove_jumps_into_the_kernel(self):
        # 87 06 E9 rel32: the jump lands on the kernel's cmove. Its offset from
        # the kernel's eval is read from the kernel map.
        dump = os.path.join(self.tmp(), "k.bin")
        run("", args=["--dump-kernel", dump])
        symbols = {}
        with open(dump + ".map") as f:
            for line in f:
                offset, name = line.split(" ", 1)
                symbols[name.strip()] = int(offset, 16)
        out = self.replies(["' cmove 3 b. ' cmove 3 + @ ' cmove 7 + + ' eval - + ."],
                           prelude=[BYTES])
        numbers = [int(n) for n in out[0].split()]
        self.assertEqual(numbers[:3], [0x87, 0x06, 0xE9])
        self.assertEqual(numbers[3], symbols["cmove"] - symbols["eval"])

    def tmp(self):
        d = tempfile.mkdtemp(prefix="qv-map-")
        self.addCleanup(shutil.rmtree, d, True)
        return d


@exact_only
class SecondOpinion(Console):
    """objdump reads the laid bytes as the instructions they stand for."""

    def test_disassembly(self):
        table = [
            (f"{N} +", ["add eax,0x12345678"]),
            (f"{N} !", ["mov DWORD PTR ds:0x12345678,eax", "lods eax,DWORD PTR ds:[esi]"]),
            ("/", ["mov ebx,eax", "lods eax,DWORD PTR ds:[esi]", "cdq", "idiv ebx"]),
            ("*/", ["mov ecx,eax", "lods eax,DWORD PTR ds:[esi]", "imul DWORD PTR [esi]",
                    "idiv ecx", "add esi,0x4"]),
            ("i", ["mov DWORD PTR [esi-0x4],eax", "lea esi,[esi-0x4]",
                   "mov eax,DWORD PTR [esp]", "add eax,0xffffffff"]),
            ("2@", ["mov ebx,eax", "mov DWORD PTR [esi-0x4],eax", "lea esi,[esi-0x4]",
                    "mov eax,DWORD PTR [ebx+0x4]", "mov ebx,DWORD PTR [ebx]",
                    "mov DWORD PTR [esi],ebx"]),
            ("=", ["cmp eax,DWORD PTR [esi]", "lods eax,DWORD PTR ds:[esi]", "jne 0x14",
                   "mov eax,0xffffffff", "jmp 0x1a", "mov eax,0x0"]),
            ("min", ["mov ebx,eax", "lods eax,DWORD PTR ds:[esi]", "cmp eax,ebx", "jg 0x9",
                     "mov eax,ebx"]),
            ("for loop", ["push eax", "lods eax,DWORD PTR ds:[esi]", "sub esi,0x4",
                          "mov DWORD PTR [esi],eax", "pop eax", "dec eax", "or eax,eax",
                          "jne 0x0", "lods eax,DWORD PTR ds:[esi]"]),
            ("1 +a", ["add ebp,0x1"]),
        ]
        for (code, expected), got in zip(table, self.laid([c for c, _ in table])):
            with self.subTest(code=code):
                self.assertEqual(objdump(got), expected)


if __name__ == "__main__":
    unittest.main()
