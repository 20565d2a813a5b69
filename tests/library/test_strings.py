"""Strings, the string pool, zero-terminated names and the defining words
that bind library functions and data exports."""
import os
import unittest

from bootstrap.support import BYTES, Console, lit
from harness import NAMES, OUTLINE, WINDOWS, exact_only

POOL = 16384
LIBC = ": strlen() [ \" strlen 1 cimport ] ;"


class Strings(Console):

    def test_quote_takes_one_word_of_the_line(self):
        self.transcript([
            ('" one two\n', ">two? >"),                   # the second word is left
            ('" one type 5 .\n', ">one5 >"),
            ('1 "\n. drop . 7 .\n', ">>0 1 7 >"),         # at the line end: count 0
        ])

    def test_string_copies_into_the_pool(self):
        out = self.replies([
            '" abc string " defg string .s reset',
            'st0 @ " abc string drop drop st0 @ swap - + .',
            # string returns the old cell; 0 bytes leave it where it is
            'st0 @ " xy string drop - + . st0 @ 0 0 string . swap - + .',
            'st0 @ dup 0 0 string drop - + . st0 @ - + .',
            '" hello string type',
        ])
        a1, n1, a2, n2 = map(int, out[0].split())
        self.assertEqual((n1, n2, a2 - a1), (3, 4, 3))    # adjacent copies
        self.assertEqual(out[1:], ["3 ", "0 0 0 ", "0 0 ", "hello"])

    def test_compiled_strings_outlive_their_text(self):
        # The line that held "hello" is gone from tib when hi runs.
        out = self.replies([
            'st0 @ : hi [ " hello $compile ] ; .',
            "hi type hi . .",
            "' hi 25 b.",
        ], prelude=[BYTES])
        pool = int(out[0])
        self.assertEqual(out[1], f"hello5 {pool} ")
        self.assertEqual([int(b) for b in out[2].split()], lit(pool) + lit(5) + [0xC3])

    def test_pool_full_keeps_what_fits(self):
        end = "st0 4 + 16384 +"
        out = self.replies([
            f"{end} st0 @ - + .",                             # all free at start
            # all but 384 bytes, then 1000 more, of which 384 fit
            f"here {end} st0 @ - + -384 + string . drop here 1000 string . drop {end} st0 @ - + .",
            '" abc string . drop',
            "' zpad c@ .",                                    # the byte after the pool
        ], prelude=[": c@ c@ ;"])
        msg = "string pool full: string cut short\n"
        # All of it is free after the bootstrap; an outline may keep messages there.
        free = int(out[0]) if OUTLINE else POOL
        self.assertEqual(out, [f"{free} ", f"{free - 384} {msg}384 0 ", f"{msg}0 ", "232 "])

    def test_count(self):
        self.assertEqual(self.replies([
            "create cs 3 1, 65 1, 66 1, 67 1, cs count type",
            "create c0 0 1, c0 count . c0 - + .",
            "create cf 255 1, cf count . drop",
        ]), ["ABC", "0 1 ", "255 "])


class Names(Console):

    def test_zero_terminated_names(self):
        a256, a300 = "a" * 256, "b" * 300
        out = self.replies([
            '" ' + NAMES["libc"] + ' from ' + LIBC,
            '" hello z$ dup zpad - + . strlen() .',
            "0 0 z$ strlen() . zpad c@ .",
            f'zpad 257 + @ " {a256} z$ strlen() . zpad 256 + c@ . zpad 257 + @ - + .',
            f'zpad 257 + @ " {a300} z$ strlen() . zpad 257 + @ - + . zpad 255 + c@ .',
        ], prelude=[": c@ c@ ;"])
        self.assertEqual(out, ["", "0 5 ", "0 0 ", "256 0 0 ",
                               "name longer than 256 characters cut short\n256 0 98 "])


class Bindings(Console):

    def test_functions_of_any_library(self):
        self.assertEqual(self.replies([
            '" ' + NAMES["libc"] + ' from ' + LIBC + ' : abs() [ " abs 1 cimport ] ;',
            '7 " hello z$ strlen() . . -12 abs() .',
            # k = 0 pushes only the result; a dropped result leaves the items below
            "1 2 tbrnd() drop .s reset 1 2 t GetLocalTime() .s reset",
        ]), ["", "5 7 12 ", "1 2 1 2 "])

    def test_allocation_through_the_host(self):
        self.assertEqual(self.replies([
            '" kernel32.dll from : alloc() [ " GlobalAlloc 2 import ] ;',
            ": t 0 64 alloc() zero 0 ;; then free 1 ; 5 t .s",
        ]), ["", "5 1 "])

    def test_a_missing_export_reports_when_called(self):
        out = self.replies([
            '" ' + NAMES["libc"] + ' from : none() [ " no_such_function_here 2 cimport ] ; 9 1 2 none() . . 3 .',
            '" no-such-library.so from lib @ . : gone() [ " strlen 0 import ] drop ; 4 gone() . 6 .',
        ])
        self.assertRegex(out[0], r"^call of a missing function from \$[0-9a-f]{8}\n0 9 3 $")
        self.assertRegex(out[1], r"^0 call of a missing function from \$[0-9a-f]{8}\n4 6 $")

    @exact_only
    def test_import_lays_29_bytes(self):
        out = self.replies([
            '" kernel32.dll from : gl() [ " GlobalAlloc 2 import ] ;',
            "' gl() 29 b. \" GlobalAlloc proc .",
            "' gl() 25 + @ ' gl() 29 + + ' pascal_invoke - + .",     # jumps to the bridge
            '" ' + NAMES["libc"] + ' from : sl() [ " strlen 1 cimport ] drop ;',
            "' sl() 31 b. \" strlen proc .",
            "' sl() 25 + @ ' sl() 29 + + ' c_invoke - + .",
        ], prelude=[BYTES])
        gl = [int(b) for b in out[1].split()]
        address = gl.pop()
        self.assertNotEqual(address, 0)
        self.assertEqual(gl[:24], lit(address) + lit(2))
        self.assertEqual(gl[24], 0xE9)                  # kept result: a tail jump
        sl = [int(b) for b in out[4].split()]
        address = sl.pop()
        self.assertEqual(sl[:24], lit(address) + lit(1))
        self.assertEqual((sl[24], sl[29:]), (0xE8, [0xAD, 0xC3]))   # call, drop, return
        self.assertEqual((out[2], out[5]), ("0 ", "0 "))

    @exact_only
    def test_cvar_binds_a_data_export(self):
        out = self.replies([
            '" ' + NAMES["libc"] + ' from ' + LIBC + ' " ' + NAMES["environ"] + ' " environ() cvar',
            "' environ() 13 b. \" " + NAMES["environ"] + " proc .",
            "environ() @ @ dup strlen() type",
            "here \" ev2 (:) here - + .",         # (:) lays nothing
        ], prelude=[BYTES])
        code = [int(b) for b in out[1].split()]
        address = code.pop()
        self.assertEqual(code, lit(address) + [0xC3])
        self.assertNotEqual(address, 0)
        if WINDOWS:
            # Wine hands a program an environment of its own making.
            self.assertRegex(out[2], r"^[A-Za-z_][^=]*=")
        else:
            self.assertIn(out[2], [f"{k}={v}" for k, v in os.environ.items()])
        self.assertEqual(out[3], "0 ")

    @exact_only
    def test_colon_paren_makes_a_word_of_the_bytes_laid(self):
        self.assertEqual(self.replies([
            '" k7 (:) $fc4689 3, $fc768d 3, $c0c7 2, 7 , $c3 1, k7 . here \' k7 - + .',
            "align 1 h0 +! here \" k8 (:) ' k8 - + .",      # no alignment either
        ]), ["7 13 ", "0 "])

    def test_m_tilde_lays_a_drop(self):
        self.assertEqual(self.replies(["macro : dd m~ ; forth : t dd ; ' t 2 b."],
                                      prelude=[BYTES]), ["173 195 "])


if __name__ == "__main__":
    unittest.main()
