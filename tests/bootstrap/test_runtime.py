"""What the laid code does: arithmetic and logic conventions, memory and
address-register words, conditionals, comparisons, bounds and loops.
Expected values are computed here in Python."""
import unittest

from harness import exact_only
from support import Console

M = 1 << 32


def s32(n):
    n %= M
    return n - M if n >= 1 << 31 else n


def tdiv(a, b):
    """Quotient and remainder of idiv: truncated toward zero."""
    q = abs(a) // abs(b)
    q = q if (a < 0) == (b < 0) else -q
    return q, a - q * b


def shown(*values):
    return [str(s32(v)) for v in values]


class Arithmetic(Console):

    def check(self, table):
        got = self.stack_after([(code, " ".join(map(str, args))) for code, args, _ in table])
        for (code, args, expected), out in zip(table, got):
            with self.subTest(code=code, args=args):
                self.assertEqual(out, shown(*expected))

    def test_arithmetic_conventions(self):
        pairs = [(7, 2), (-7, 2), (7, -2), (-7, -2), (100, 7), (-2147483647, 10), (5, 9)]
        table = []
        for a, b in pairs:
            q, r = tdiv(a, b)
            table += [("/", (a, b), [q]), ("mod", (a, b), [r]), ("- +", (a, b), [a - b]),
                      ("+", (a, b), [a + b]), ("*", (a, b), [a * b])]
        table += [
            ("-", (5,), [-5]), ("-", (0,), [0]), ("-", (-2147483648,), [-2147483648]),
            ("*", (65536, 65536), [0]),                       # low 32 bits only
            ("*", (0xFFFFFFFF, 0xFFFFFFFF), [1]),
            ("*", (123456789, 1000), [123456789 * 1000]),
            ("2/", (-2,), [2147483647]), ("2/", (7,), [3]), ("2/", (-1,), [0x7FFFFFFF]),
            ("2*", (-3,), [-6]), ("2*", (0x40000000,), [0x80000000]),
            ("cells", (5,), [20]), ("cells", (-1,), [-4]),
            ("not", (-1,), [0]), ("not", (0,), [-1]), ("not", (5,), [-6]),
            ("u+", (1, 2, 3), [4, 2]),
            ("1000 +", (-1,), [999]), ("-1000 +", (1,), [-999]),
        ]
        for a, b, c in [(1000000, 3000, 7), (-1000000, 3000, 7), (100000, 100000, 100000),
                        (2147483647, 2147483647, 2147483647), (-50000, 70000, -9)]:
            q, _ = tdiv(a * b, c)                      # through a 64-bit product
            table.append(("*/", (a, b, c), [q]))
        self.check(table)

    def test_logic(self):
        table = []
        for a, b in [(12, 10), (-1, 0x0F0F), (0, 0), (0x80000000, 1)]:
            table += [("xor", (a, b), [a ^ b]), ("and", (a, b), [a & b]),
                      ("or", (a, b), [a | b]),
                      (f"{b} xor", (a,), [a ^ b]), (f"{b} and", (a,), [a & b])]
        self.check(table)

    def test_stack_words(self):
        self.check([
            ("swap", (1, 2), [2, 1]), ("dup", (1,), [1, 1]), ("over", (1, 2), [1, 2, 1]),
            ("nip", (1, 2), [2]), ("2dup", (1, 2), [1, 2, 1, 2]), ("2drop", (1, 2, 3), [1]),
            ("rot", (1, 2, 3), [2, 3, 1]), ("-rot", (1, 2, 3), [3, 1, 2]),
            ("rot -rot", (1, 2, 3), [1, 2, 3]),
            ("push 9 r pop", (5,), [9, 5, 5]),
            ("5 swap", (1,), [5, 1]),                        # the literal stays
        ])

    def test_memory_and_address_register(self):
        out = self.replies([
            "create v 0 , 0 , 0 ,",
            ": t [ v ] literal ! [ v ] literal @ ; 42 t .",            # folded
            ": t v ! v @ ; -7 t .",                                     # plain
            ": t [ v ] literal +! v @ ; 5 t .",
            ": t v +! v @ ; 10 t .",
            ": t [ v ] literal c! [ v ] literal c@ ; $11223344 v ! $1234 t . v @ .",
            ": t v c! v c@ ; $11223344 v ! 511 t . v @ .",
            ": t a! !+ !+ a ; 1 2 v t v - + . v @ . v 4 + @ .",
            ": t a! 7 !+ 8 !+ a ; 3 v t v - + . v @ . v 4 + @ . .",   # !+ n pushes nothing
            ": t a! @+ @+ a ; v t v - + . . .",
            ": t a! 1 +a a 128 +a a -1 +a a ; 100 t .s reset",
            ": t a! +a a ; 7 100 t .",
        ])
        self.assertEqual(out, [
            "", "42 ", "-7 ", "-2 ", "8 ", f"52 {0x11223334} ", f"255 {0x112233FF} ",
            "8 2 1 ", "8 7 8 3 ", "8 8 7 ", "101 229 228 ", "107 ",
        ])

    def test_division_faults_are_reported_and_the_session_goes_on(self):
        for code in ["1 0 /", "1 0 mod", "-2147483648 -1 /", "1 1 0 */", "$7fffffff 4 1 */"]:
            with self.subTest(code=code):
                out = self.session(f": t {code} ; t 1 .\n5 .\n")
                self.assertRegex(out, "^>division (by zero or )?overflow at \\$[0-9a-f]{8}\n>5 >$")


class Conditionals(Console):

    def test_tests_keep_their_operands(self):
        cases = [
            ("less 1 then", "3 5", ["3", "5", "1"]), ("less 1 then", "5 3", ["5", "3"]),
            ("less 1 then", "-1 0", ["-1", "0", "1"]), ("less 1 then", "4 4", ["4", "4"]),
            ("more 1 then", "5 3", ["5", "3", "1"]), ("more 1 then", "3 5", ["3", "5"]),
            ("more 1 then", "0 -1", ["0", "-1", "1"]),
            ("less= 1 then", "4 4", ["4", "4", "1"]), ("less= 1 then", "5 4", ["5", "4"]),
            ("more= 1 then", "4 4", ["4", "4", "1"]), ("more= 1 then", "3 4", ["3", "4"]),
            ("5 less 1 then", "3", ["3", "1"]), ("5 less 1 then", "5", ["5"]),
            ("97 more= 1 then", "97", ["97", "1"]), ("97 more= 1 then", "96", ["96"]),
            ("-10 more 1 then", "-9", ["-9", "1"]), ("-10 more 1 then", "-10", ["-10"]),
            ("-zero 1 then", "5", ["5", "1"]), ("-zero 1 then", "0", ["0"]),
            ("zero 1 then", "0", ["0", "1"]), ("zero 1 then", "-3", ["-3"]),
            ("negative 1 then", "-5", ["-5", "1"]), ("negative 1 then", "0", ["0"]),
            ("negative 1 then", "2147483647", ["2147483647"]),
            ("depth 0 less= 99 then", "", ["0", "99"]),
            ("depth 0 less= 99 then", "7", ["7", "1"]),
            # an early exit is the other branch
            ("0 less 1 ;; then 2", "-4", ["-4", "1"]), ("0 less 1 ;; then 2", "4", ["4", "2"]),
        ]
        for (code, inputs, expected), out in zip(cases, self.stack_after(
                [(c, i) for c, i, _ in cases])):
            with self.subTest(code=code, inputs=inputs):
                self.assertEqual(out, expected)

    def test_flags_and_bounds(self):
        pairs = [(4, 4), (4, 5), (5, 4), (-1, 0), (0, -1), (-2147483648, 2147483647)]
        cases = []
        for x, y in pairs:
            cases += [("=", (x, y), -1 if x == y else 0), (">", (x, y), -1 if x > y else 0),
                      ("<", (x, y), -1 if x < y else 0),
                      ("min", (x, y), max(x, y)), ("max", (x, y), min(x, y))]
        cases += [("0 min", (-3,), 0), ("0 min", (7,), 7), ("10 max", (25,), 10),
                  ("10 max", (4,), 4)]
        got = self.stack_after([(c, " ".join(map(str, a))) for c, a, _ in cases])
        for (code, args, expected), out in zip(cases, got):
            with self.subTest(code=code, args=args):
                self.assertEqual(out, [str(expected)])

    def test_flags_combine_after_a_comparison(self):
        # and right after = must not fold the comparison's last six bytes;
        # a real literal after = still folds (12 and). Calls bind when
        # compiled, so each line defines its own p, q and t (not x and y:
        # the editor's outline makes macros of those).
        self.assertEqual(self.replies([
            ": p 5 ; : q 7 ; : t p 5 = q 7 = and ; t .",
            ": p 5 ; : q 8 ; : t p 5 = q 7 = and ; t .",
            ": p 4 ; : q 7 ; : t p 5 = q 7 = and ; t .",
            ": p 3 ; : t p 3 = 12 and 1 or ; t .",
            ": p 3 ; : t p 3 > 5 + ; t .",
        ]), ["-1 ", "0 ", "0 ", "13 ", "5 "])

    @exact_only
    def test_long_bodies(self):
        nops = " ".join(["1"] * 10 + ["nop"] * 7)       # 10 literals and 7 nops: 127 bytes
        out = self.session(f": t if {nops} then 5 ; 0 t .s reset 1 t depth . reset\n"
                           f": u if {nops} nop then ;\n"
                           + ": w 0 if " + " ".join(["1"] * 17) + " then ;\n")
        self.assertEqual(out, ">5 11 >u: conditional body of 128 bytes is longer than 127\n"
                              ">w: conditional body of 204 bytes is longer than 127\n>")


class Loops(Console):

    def test_loops(self):
        cases = [
            ("for i r loop", "3", ["2", "3", "1", "2", "0", "1"]),
            ("for i loop", "1", ["0"]),
            ("for 7 loop", "10 4", ["10", "7", "7", "7", "7"]),
            ("0 swap for i + loop", "100", [str(sum(range(100)))]),
            ("for r for i loop loop", "3", ["2", "1", "0", "1", "0", "0"]),
            ("begin 1 + dup 5 = until", "0", ["5"]),
            ("begin 1 + -1 until", "0", ["1"]),
            ("begin dup 0; dup -1 + again", "3", ["3", "2", "1", "0"]),
        ]
        got = self.stack_after([(c, i) for c, i, _ in cases])
        for (code, inputs, expected), out in zip(cases, got):
            with self.subTest(code=code):
                self.assertEqual(out, expected)

    def test_zero_semicolon_leaves_the_caller(self):
        self.assertEqual(self.replies([
            ": u 0; 11 ; : t u 22 ; 5 t .s reset",
            "0 t .s reset",
            ": t begin 1 + dup 3 xor 0; again ; 0 t .",
        ]), ["11 22 ", "22 ", "3 "])

    @exact_only
    def test_again_closes_with_a_jump(self):
        out = self.replies([": w begin 1 + again ; ' w here over - + b."],
                           prelude=[": c@ c@ ; : b. for dup c@ . 1 + loop drop ;"])
        # 81 C0 01 00 00 00 then E9 back to the start of w: -11.
        self.assertEqual(out, ["129 192 1 0 0 0 233 245 255 255 255 "])


if __name__ == "__main__":
    unittest.main()
