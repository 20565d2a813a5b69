"""The compile modes: optimize and -optimize switch between them for the
definitions that follow, --optimize starts in the optimising mode, and what
the optimising mode lays gives what the exact mode's bytes give."""
import unittest

from harness import OPTIMIZE, run
from support import BYTES, Console, lit

# The code of a word up to and including its first C3.
CODE = ": code ( x- ) begin dup c@ dup . 195 = if drop ;; then 1 + again ;"


class Modes(Console):

    def test_the_option_and_the_words_set_the_mode(self):
        # The harness gives every session --optimize when it checks that mode.
        self.assertEqual(run("(optimize) @ .\n").text, ">-1 >" if OPTIMIZE else ">0 >")
        self.assertEqual(run("(optimize) @ .\n", args=["--optimize"]).text, ">-1 >")
        self.assertEqual(self.replies(["optimize (optimize) @ . -optimize (optimize) @ ."]),
                         ["-1 0 "])

    def test_the_exact_mode_lays_the_macros_bytes_and_the_other_does_not(self):
        out = self.replies([
            "-optimize : e 5 3 swap - + ; ' e code",
            "optimize : o 5 3 swap - + ; ' o code",
            "-optimize e . o .",
        ], prelude=[BYTES, CODE])
        # 5 3 swap - + : two literals, the swap, the negation and the add.
        exact = lit(5) + lit(3) + [0x87, 0x06, 0xF7, 0xD8, 0x03, 0x06, 0x83, 0xC6, 0x04, 0xC3]
        self.assertEqual([int(b) for b in out[0].split()], exact)
        # Folded: the push of the one constant, -2, and the return.
        self.assertEqual([int(b) for b in out[1].split()],
                         [0x89, 0x46, 0xFC, 0xB8] + [0xFE, 0xFF, 0xFF, 0xFF] +
                         [0x8D, 0x76, 0xFC, 0xC3])
        self.assertEqual(out[2], "-2 -2 ")

    def test_a_definition_may_change_mode_inside_a_conditional(self):
        # The near branch of the optimising mode is filled in by the exact
        # then, and the exact short branch by the optimising one.
        self.assertEqual(self.replies([
            "optimize : t 5 less [ -optimize ] 1 then ; 3 t .s reset 7 t .s reset",
            "-optimize : u [ optimize ] 2 less [ -optimize ] 9 then ; 1 u .s reset 4 u .s reset",
            ": v 2 less [ optimize ] 9 then ; 1 v .s reset 4 v .s reset",
        ]), ["3 1 7 ", "1 9 4 ", "1 9 4 "])

    def test_words_start_on_lines_of_their_own(self):
        # Created data and definitions each begin a 64-byte line: the data
        # after the call of (dovar), the code at the line's first byte.
        self.assertEqual(self.replies([
            ": low 63 and ; optimize create x 10 allot x low . : w 1 ; ' w low . "
            "variable y y low .",
        ]), ["5 0 5 "])

    def test_an_address_holding_e8_after_a_call_is_not_taken_for_the_call(self):
        # A store to a literal address after a call: the five bytes before ;
        # start with E8 but are no call, so ; lays C3 and leaves them alone.
        for mode in ("-optimize", "optimize"):
            for store in ("c!", "!"):
                with self.subTest(mode=mode, store=store):
                    out = self.replies([f"{mode} : t dup . 7 $e8e8e8e8 {store} ; "
                                        "' t here over - + b."],
                                       prelude=[BYTES])
                    code = bytes(int(b) for b in out[0].split())
                    self.assertEqual(code[-1], 0xC3)
                    self.assertIn(bytes([0xE8] * 4), code)

    def test_a_macro_of_ones_own_still_finds_the_literal(self):
        # ?lit takes back the literal laid just before it, in either mode,
        # and finds none after a created word, which is a call in the exact
        # mode and a constant in the other.
        lines = ["macro : show ?lit if . ;; then 0 . ; forth create z",
                 ": a 7 show ; : b z show ; : c 3 4 + show ;"]
        for mode in ("-optimize", "optimize"):
            with self.subTest(mode=mode):
                self.assertEqual(self.replies([mode] + lines), ["", "", "7 0 0 "])

    def test_a_literal_before_less_is_folded_and_before_equals_is_not(self):
        # less takes the literal as its bound ( x -- x ); = takes it as an
        # item ( x y -- f ). The optimising mode keeps both effects, also
        # when the literal comes from an inlined word.
        lines = [": five 5 ; : t 5 less 1 then ; : u 5 = ; : w five less 1 then ;",
                 "3 t .s reset 3 u .s reset 3 7 w .s reset 7 3 w .s reset"]
        for mode in ("-optimize", "optimize"):
            with self.subTest(mode=mode):
                self.assertEqual(self.replies([mode] + lines),
                                 ["", "", "3 1 0 3 7 5 7 3 5 1 "])

    def test_inlined_words_keep_their_own_effects(self):
        # five? folds its own 5 into less; lt? starts with less and must not
        # fold the caller's 5; sgn leaves early from inside its conditionals.
        lines = [": five? 5 less 1 then ; : lt? less 1 then ; "
                 ": sgn negative drop -1 ;; then zero ;; then drop 1 ;",
                 ": t five? 0 + ; : u 5 lt? 0 + ; : s sgn 0 + ;",
                 "7 t .s reset 3 t .s reset 3 u .s reset 9 u .s reset -5 s 0 s 9 s .s reset"]
        for mode in ("-optimize", "optimize"):
            with self.subTest(mode=mode):
                self.assertEqual(self.replies([mode] + lines),
                                 ["", "", "", "7 3 1 3 5 1 9 5 -1 0 1 "])

    def test_a_word_laid_over_is_called_again(self):
        # k's code becomes a call of eight and a return; a word compiled
        # afterwards must run that, not a copy of what k was. (One compiled
        # before keeps the copy it took, in the optimising mode.)
        lines = [": eight 8 ; : k 7 ; : u k 0 + ; u .",
                 "here ' k h0 ! ' eight compile 195 1, h0 ! : w k 0 + ; w ."]
        for mode in ("-optimize", "optimize"):
            with self.subTest(mode=mode):
                self.assertEqual(self.replies([mode] + lines), ["", "7 ", "8 "])

    def test_a_register_set_by_a_macro_of_ones_own_survives_the_words_after_it(self):
        # edx! lays mov edx, eax and a drop, edx@ pushes EDX: the code after
        # a macro of one's own may rely on a scratch register it set (the
        # editor's glyph conversion does), so the stack words that follow
        # must not move items through it.
        lines = ["macro : edx! $add08b 3, ; : edx@ $fc4689 3, $fc768d 3, $d089 2, ; forth",
                 ": t 7 edx! over swap edx@ ; : u ( a b - ) 9 edx! 2dup + edx@ + ;",
                 "1 2 t .s reset 3 4 u .s reset"]
        for mode in ("-optimize", "optimize"):
            with self.subTest(mode=mode):
                self.assertEqual(self.replies([mode] + lines),
                                 ["", "", "", "1 1 2 7 3 4 16 "])

    def test_an_early_exit_stays_a_call_when_what_follows_lays_nothing(self):
        # 0; leaves the word that called it. Steps after it that the
        # optimising mode folds away still stand before the ;, so its call
        # is not made a jump, which would leave eu in place of ew.
        cases = [("1 drop", "11 7 "), ("dup drop", "11 7 "), ("0 +", "11 7 "),
                 ("swap swap", "11 7 "), ("5 drop 6 drop", "11 7 ")]
        for mode in ("-optimize", "optimize"):
            for after, want in cases:
                with self.subTest(mode=mode, after=after):
                    self.assertEqual(self.replies(
                        [mode, f": ew 0; {after} ; : eu 0 ew 7 ; 11 eu .s"]), ["", want])
        lines = [": zw 0; 1 drop ;; ; : zu 0 zw 7 ; 11 zu .s reset",
                 ": three 3 ; : zk 0; three ; : zv 0 zk 7 ; 11 zv .s"]
        for mode in ("-optimize", "optimize"):
            with self.subTest(mode=mode, line="inlined"):
                self.assertEqual(self.replies([mode] + lines), ["", "11 7 ", "11 7 "])

    def test_an_entry_point_ends_the_folding_of_a_literal_laid_before_it(self):
        # The literal before : ex, or before begin, belongs to the code that
        # runs on into them: the macro after them must not take it back, or
        # ex and the loop would start inside the bytes the fold rewrote.
        lines = [": ey 2 : ex + ;  1 2 ex .s reset 1 ey .s reset",
                 ": y5 5 : x5 xor ;  1 2 x5 .s reset 1 y5 .s reset",
                 ": y3 3 : x3 and ;  1 6 x3 .s reset 7 y3 .s reset",
                 "create c42 42 , : yc [ c42 ] literal : xc @ ; c42 xc . yc .",
                 ": ez 1 2 begin + 3 over 20 > until ; ez .s reset"]
        for mode in ("-optimize", "optimize"):
            with self.subTest(mode=mode):
                self.assertEqual(self.replies([mode] + lines),
                                 ["", "3 3 ", "3 4 ", "0 3 ", "42 42 ", "21 3 "])

    def test_a_literal_before_begin_is_laid_as_it_stands(self):
        # begin lays a 90 only after a literal; elsewhere it lays nothing.
        out = self.replies(["-optimize : t 7 begin + 0 until ; : u dup begin until ; "
                            "' t code ' u code"], prelude=[BYTES, CODE])
        t, u = [[int(b) for b in reply.split()] for reply in out[0].split("195 ")[:2]]
        self.assertEqual(t[:15], lit(7) + [0x90, 0x03, 0x06])
        self.assertEqual(u[6:11], [0x09, 0xC0, 0xAD, 0x0F, 0x84])


if __name__ == "__main__":
    unittest.main()
