"""The bare kernel at its console: lines in, exact output out.

The bootstrap here is prelude.fth: raw-byte fetch and store words, a `.`
that prints unsigned with a blank, and an `outline` that swallows the
start-up text, so that start-up prints nothing.
"""
import re
import unittest

from harness import PRELUDE, ConsoleCase, run


class KernelConsole(ConsoleCase):
    BOOTSTRAP = PRELUDE

    def test_lines(self):
        self.transcript([
            ("3 .\n", ">3 >"),
            ("\n   \n3 .\n", ">>>3 >"),                 # empty and blank lines
            ("3\t.\n", ">3\t.? >"),                     # a tab is part of a word
            ("1 . 2 .", ">"),                            # input ends inside a line
        ])

    def test_line_ends(self):
        # CR, LF and CR LF each end one line; the LF of a CR LF is read by
        # the next line's prompt, and a word that reads it with key gets it.
        self.transcript([
            ("3 .\r\n4 .\r\n", ">3 >4 >"),
            ("3 .\r4 .\r", ">3 >4 >"),
            ("3 .\n\r\n4 .\n", ">3 >>4 >"),             # an empty CR LF line
            ("3 .\r\r\n\n4 .\n", ">3 >>>4 >"),         # CR, CR LF, LF: three lines
            ("3 .\r\n\r\n4 .\r\n", ">3 >>4 >"),
            ("key .\r\n5 .\n", ">10 >5 >"),              # key reads on after the CR
            ("1 .\r\n" * 3, ">1 >1 >1 >"),
        ])

    def test_unknown_words(self):
        self.transcript([
            ("foo 3 .\n5 .\n", ">foo? >5 >"),            # the rest of the line is dropped
            ("1 . foo 2 .\n", ">1 foo? >"),
            # Inside a definition: C3 is laid and the rest of the line compiled.
            (": x 1 . foo 2 . ; x\n", ">foo? 1 >"),
            (": y 1 .\nbar 2 .\n3 . ; y\n", ">>bar? >1 >"),
        ])

    def test_nested_eval_keeps_the_outer_line(self):
        # The line is stored at `system`: evaluate its first three bytes.
        self.transcript([
            ("9 . system 3 eval 7 .\n", ">9 9 7 >"),
            ("0 0 eval 5 .\n", ">5 >"),                 # an empty text returns at once
        ])

    def test_numbers(self):
        self.transcript([
            ("$ff . $FF . $Ff . %101 . &17 . 'A . 'ab .\n",
             ">255 255 255 5 15 65 24833 >"),
            ("-$10 . -1 . 4294967295 . 4294967296 .\n",
             ">4294967280 4294967295 4294967295 0 >"),
            ("$-10\n--5\n12a\n-\n$\n'\n(\n",
             ">$-10? >--5? >12a? >-? >$? >'? >(? >"),
            ("0 . hex 255 . 10 . -1 . 0 .\n", ">0 ff a ffffffff 0 >"),
            # A radix that cannot divide (0) or never ends (1) writes decimal.
            ("0 base ! 255 . 1 base ! 7 .\n", ">255 7 >"),
        ])

    def test_digits_overwrite(self):
        # A second # overwrites the digits of the first.
        self.transcript([("123 # 4 # type type\n", ">4124>")])

    def test_create_and_does(self):
        out = self.session("create v here . v . v .\n")
        addresses = re.findall(r"\d+", out)
        self.assertEqual(len(set(addresses)), 1, out)
        self.transcript([
            (": const create , does> @ ; 42 const x 7 const y x . y . x .\n",
             ">42 7 42 >"),
            # The defining word returns at does> without running the child code.
            (": k create , does> @ 99 . ; 5 k z 1 . z .\n", ">1 99 5 >"),
        ])
        # Switching the list between create and does> re-targets the newest
        # word of the list current when (does) runs: here the macro m, while
        # w stays a plain created word.
        rel = "last @ 4 + @ 1 + @ ."
        out = self.session(f"macro create m {rel} forth : d2 create , macro does> @ ;\n"
                           f"3 d2 w forth w @ . macro {rel} forth\n")
        before, w, after = re.findall(r"\d+", out)
        self.assertEqual(w, "3")
        self.assertNotEqual(before, after)

    def test_lists(self):
        self.transcript([
            # The interpreter runs the forth word, the compiler the macro.
            (": dup 77 . ; 5 dup . : t dup ; 6 t . .\n", ">77 5 6 6 >"),
            # create while macro is current goes to the macro list.
            ("macro create mm last @ 8 + c@ . forth last @ 8 + c@ .\n", ">2 3 >"),
            ("DUP\n", ">DUP? >"),                        # case matters
        ])

    def test_empty_name_is_found_by_count_zero(self):
        out = self.session("create\nsystem 0 find here . .\n")
        numbers = re.findall(r"\d+", out)
        # find with a count of 0 gives the xt of the header with the empty name,
        # which is the address of its call of (dovar): here - 5.
        self.assertEqual(int(numbers[1]), int(numbers[0]) - 5, out)

    def test_jump(self):
        self.transcript([
            (": a 1 . ; : b 2 . ; : t jump a b ; 0 t 1 t 3 .\n", ">1 2 3 >"),
        ])

    def test_qlit(self):
        self.transcript([
            (": t 5 [ ?lit . . ] ; t 6 .\n", ">4294967295 5 6 >"),
            (": u drop [ ?lit . ] ;\n", ">0 >"),
        ])

    def test_depth(self):
        self.transcript([
            ("depth .\n", ">0 >"),
            ("1 2 3 depth .\n", ">3 >"),
            ("drop depth .\n", ">4294967295 >"),      # -1 after one drop too many
            ("reset 1 2 reset depth .\n", ">0 >"),
        ])

    def test_pick_and_stack_pointers(self):
        self.transcript([
            ("1 2 3 0 pick . 1 pick . 2 pick .\n", ">3 2 1 >"),
            ("11 22 dp@ @ . .\n", ">22 22 >"),
        ])
        a, b = re.findall(r"\d+", self.session("sp@ sp@ . .\n"))
        self.assertEqual(a, b)

    def test_system_is_the_line(self):
        self.transcript([("system c@ .\n", ">115 >")])   # 's'

    def test_vectors(self):
        newest_xt = "last @ 4 + @"
        self.transcript([
            # emit runs the new routine; the prompt still goes to the console.
            (f": star drop 42 hemit ; {newest_xt} (emit) ! 1 . 2 .\n", ">1*2*>"),
            # The prompt goes through hemit.
            (f": hash drop 35 emit ; {newest_xt} (hemit) ! 1 .\n2 .\n", ">1 #2 #"),
            ("system 0 type 5 .\n", ">5 >"),
            # A vectored routine may change EBX and ECX: emit keeps them.
            (": getb [ $fc4689 3, $fc768d 3, $c38b 2, ] ;\n"
             ": setb [ $d88b 2, $c88b 2, ] drop ;\n"
             f": clob drop [ $db31 2, $c931 2, ] ; {newest_xt} (emit) !\n"
             ": probe 1234 setb 65 emit getb ; probe #  type\n",
             ">>>>1234>"),
        ])

    def test_end_of_input(self):
        r = run("3 # type\n", bootstrap=PRELUDE)
        self.assertEqual((r.text, r.returncode), (">3>", 0))
        r = run("", bootstrap=PRELUDE)
        self.assertEqual((r.text, r.returncode), (">", 0))

    def test_with_the_whole_bootstrap(self):
        # The built-in bootstrap and start-up text leave nothing on the stack
        # and print nothing before the first prompt.
        for given, expected in (("3 # type\n", ">3>"), ("depth .\n", ">0 >")):
            r = run(given)
            self.assertEqual((r.text, r.returncode), (expected, 0))

    def test_bye(self):
        r = run("1 . bye 2 .\n3 .\n", bootstrap=PRELUDE)
        self.assertEqual((r.text, r.returncode), (">1 ", 0))

    def test_long_line_keeps_the_stack(self):
        # 5000 bytes do not fit below the data stack: the line keeps what
        # fits, and the items on the stack survive.
        out = self.session("7 8\n" + "x" * 5000 + "\n. .\n")
        self.assertTrue(out.startswith(">>x"), out[:20])
        self.assertTrue(out.endswith("? >8 7 >"), out[-20:])
        kept = len(out) - len(">>") - len("? >8 7 >")
        self.assertLess(kept, 3072)
        self.assertGreater(kept, 2900)

    def test_long_names(self):
        a300 = "a" * 300
        self.transcript([
            (f": {a300} 5 . ; {a300}\n", ">5 >"),
            # Names are significant to 255 bytes.
            (f": {a300} 5 . ; {'a' * 255 + 'b' * 45} {'a' * 255}\n", ">5 5 >"),
            (f": {a300} 5 . ; {'a' * 254}\n", ">" + "a" * 254 + "? >"),
        ])


class KernelDump(unittest.TestCase):
    """The laid kernel, disassembled by objdump as a second opinion."""

    def test_runtimes_disassemble(self):
        import os
        import subprocess
        import tempfile
        with tempfile.TemporaryDirectory() as d:
            dump = os.path.join(d, "kernel.bin")
            r = run("", bootstrap=PRELUDE, args=["--dump-kernel", dump])
            self.assertEqual(r.returncode, 0)
            symbols = {}
            for line in open(dump + ".map"):
                offset, name = line.split(" ", 1)
                symbols[name.strip()] = int(offset, 16)
            listing = subprocess.run(
                ["objdump", "-D", "-b", "binary", "-m", "i386", dump],
                stdout=subprocess.PIPE, text=True, check=True).stdout

        def instructions(name, count):
            start = symbols[name]
            out = []
            for line in listing.splitlines():
                m = re.match(r"\s*([0-9a-f]+):\s+(?:[0-9a-f]{2} )+\s*(.*)", line)
                if m and int(m.group(1), 16) >= start and len(out) < count:
                    out.append(re.sub(r"\s+", " ", m.group(2)).strip())
            return out

        self.assertEqual(instructions("(dovar)", 4),
                         ["sub $0x4,%esi", "mov %eax,(%esi)", "pop %eax", "ret"])
        self.assertEqual(instructions("(dodoes)", 5),
                         ["sub $0x4,%esi", "mov %eax,(%esi)", "pop %eax",
                          "xchg %eax,(%esp)", "ret"])
        self.assertEqual(instructions("pick", 2), ["mov (%esi,%eax,4),%eax", "ret"])


if __name__ == "__main__":
    unittest.main()
