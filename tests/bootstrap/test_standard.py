"""The standard words at the console: number output, the stack display,
dump, variables and filling, division, ', exec, the new cmove order, double
cells, mark and empty."""
import unittest

from support import Console

# A six-cell buffer and a callable copy of the address register.
BUF = "create buf 1 , -2 , 3 , 0 , 0 , 0 , : a. a ;"


class Output(Console):

    def test_numbers(self):
        self.transcript([
            ("3 4 + .\n", ">7 >"),
            ("0 . -15 . 2147483647 . -2147483648 .\n", ">0 -15 2147483647 -2147483648 >"),
            ("-1 u. 2147483648 u. 0 u.\n", ">4294967295 2147483648 0 >"),
            ("hex 255 . -15 . -1 u. 10 . decimal 10 .\n", ">ff -f ffffffff a 10 >"),
            ("hex\n10 .\n", ">>a >"),           # input stays decimal after hex
            ("space 5 . space\n", "> 5  >"),
        ])

    def test_stack_display(self):
        twelve = " ".join(map(str, range(1, 13)))
        self.transcript([
            ("1 2 3 .s .s depth .\n", ">1 2 3 1 2 3 3 >"),
            (f"{twelve} .s depth .\n", ">" + " ".join(map(str, range(3, 13))) + " 12 >"),
            (".s 5 .\n", ">5 >"),
            ("-1 .s\n", ">-1 >"),
            ("drop .s 7 .\n", ">7 >"),                # after an underflow: nothing
        ])

    def test_dump(self):
        out = self.replies([
            "buf 3 dump a. buf - + .",
            "buf 1 dump",
            "buf 0 dump a. buf - + .",       # a count of 0 prints nothing
            "buf -3 dump 9 .",
        ], prelude=[BUF])
        self.assertEqual(out, ["1 -2 3 12 ", "1 ", "0 ", "9 "])


class Comments(Console):

    def test_comments(self):
        self.transcript([
            ("1 ( 2 ) 3 // 4\n.s\n", ">>1 3 >"),
            # ( and its blank are passed over first: ") 2 )" is the comment.
            ("1 ( ) 2 ) 3 .s\n", ">1 3 >"),
            ("1 ( no end 2\n3 .s\n", ">>1 3 >"),
            (": t 1 ( 2 ) 3 // 4\n5 ; t .s\n", ">>1 3 5 >"),
        ])


class Memory(Console):

    def test_variables_and_allot(self):
        out = self.replies([
            "variable v ' v v - + . v @ .",
            "here 100 allot here swap - + .",
            "here dup 100 255 cfill 100 allot 25 dump",
            "here 0 allot here swap - + .",
            "here 4 0 cfill here 0 255 cfill here -1 255 cfill here @ .",
            "buf 4 + 5 66 cfill buf 4 + 5 type buf 9 + c@ .",
            "-8 allot 1 .",
        ], prelude=[BUF, ": c@ c@ ;"])
        self.assertEqual(out, ["-5 0 ", "100 ", "0 " * 25, "0 ", "0 ", "BBBBB0 ", "1 "])

    def test_cmove_takes_source_count_destination(self):
        self.transcript([
            ("create s 65 1, 66 1, 67 1, 68 1, create d 0 ,\n"
             "s 3 d cmove d 4 type\n", ">>ABC\0>"),
            # Overlap with the destination above: the first bytes repeat.
            ("create s 65 1, 66 1, 67 1, 68 1, s 3 s 1 + cmove s 4 type\n", ">AAAA>"),
            ("create d 88 , create s 0 , s 0 d cmove d 1 type\n", ">X>"),
        ])

    def test_double_cells(self):
        self.assertEqual(self.replies([
            "1 2 buf 2! buf 2@ .s reset buf @ . buf 4 + @ .",
            "buf 2@ buf 8 + 2! buf 8 + 2@ . .",
        ], prelude=[BUF]), ["1 2 1 2 ", "2 1 "])


class Words(Console):

    def test_division_abs_tick_exec(self):
        self.assertEqual(self.replies([
            "7 2 /mod .s reset",
            "-7 2 /mod .s reset",
            "7 -2 /mod .s reset",
            "-5 abs . 5 abs . 0 abs . -2147483648 abs .",
            "5 ' dup exec .s reset",
            "3 4 ' + exec .",
            "' nosuchword . drop 1 .",     # not found: the name is left
        ]), ["1 3 ", "-1 -3 ", "1 -3 ", "5 5 0 -2147483648 ", "5 5 ", "7 ", "10 1 "])


class Marks(Console):

    def test_mark_and_empty(self):
        self.assertEqual(self.replies([
            "mark : zz 5 ; zz . empty zz",
            # The header space is not rewound: a new header lands after zz's.
            "mark : zz ; last @ empty : w ; last @ swap - + .",
            "mark macro : mm 1, ; forth empty : t mm ;",     # the macro list too
            "mark 7 empty .",
        ]), ["5 zz? ", "11 ", "mm? ", "7 "])

    def test_empty_goes_back_to_the_mark(self):
        self.assertEqual(self.replies([
            ": keep 3 ; mark here : zz 5 ; : zy 6 ; empty here swap - + . keep .",
            "here : zx 1 ; empty here swap - + .",
        ]), ["0 3 ", "0 "])

    def test_empty_before_any_mark_changes_nothing(self):
        self.assertEqual(self.replies([
            ": q 7 ; here empty here swap - + . q .",
            "macro : mq ; forth empty : t mq 9 ; t .",
        ]), ["0 7 ", "9 "])


if __name__ == "__main__":
    unittest.main()
