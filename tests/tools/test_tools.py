"""tools.fth, loaded with fload from a copy of build/run/tools.fth: see
against objdump on the same bytes, words against the lists as the system
walks them, .h, bytes, and see without Capstone."""
import os
import re
import subprocess
import tempfile
import unittest

from bootstrap.support import Console
from harness import EXE

with open(os.path.join(os.path.dirname(os.path.abspath(EXE)), "tools.fth"), "rb") as _f:
    TOOLS = _f.read()
LOAD = "fload tools.fth"
# Walks a list from its head cell: a header is link, xt, length byte, name.
WALK = ": gw begin @ dup 0; dup 8 + count type 10 emit again ;"
MARK = -987654321
LINE = re.compile(r"^([0-9a-f]{8}) ((?: [0-9a-f]{2})+)  +(\S.*)$")


def objdump(code, at):
    """(address, bytes, text) of each instruction, as objdump reads them."""
    with tempfile.NamedTemporaryFile(suffix=".bin") as f:
        f.write(bytes(code))
        f.flush()
        listing = subprocess.run(
            ["objdump", "-D", "-b", "binary", "-m", "i386", "-M", "intel",
             f"--adjust-vma={at:#x}", f.name], stdout=subprocess.PIPE, text=True, check=True).stdout
    out = []
    for line in listing.splitlines():
        m = re.match(r"\s*([0-9a-f]+):\s+((?:[0-9a-f]{2} )+)\s*(.*)$", line)
        if m:
            out.append((int(m.group(1), 16), [int(b, 16) for b in m.group(2).split()],
                        m.group(3)))
    return out


def same_text(text):
    """An instruction's text with the spelling that objdump and Capstone do
    not share taken out: case, blanks, PTR, the default ds:, string-op size
    suffixes, repz for repe, and numbers in one radix."""
    t = re.sub(r"ds:(0x[0-9a-f]+)", r"[\1]", text.lower())   # objdump's absolute address
    t = t.replace(" ptr", "").replace("ds:", "").replace("repz", "repe")
    t = re.sub(r"\b(lods|stos|movs|cmps|scas)[bwd]\b", r"\1", t)
    t = re.sub(r"\s+", "", t)
    t = re.sub(r"0x[0-9a-f]+|\d+", lambda m: str(int(m.group(0), 0)), t)
    return t.replace("+0]", "]")



class Tools(Console):

    def tools(self, lines, tools=TOOLS, load=True):
        """What each line wrote, after tools.fth was loaded. Each line ends by
        writing MARK, which no reply holds, so a name with > in it cannot
        pass for a prompt."""
        given = ([LOAD] if load else []) + list(lines)
        out = self.session("".join(f"{l} {MARK} .\n" for l in given), files={"tools.fth": tools})
        self.assertTrue(out.startswith(">"), out[:300])
        replies = out[1:].split(f"{MARK} >")
        self.assertEqual(len(replies), len(given) + 1, out[-300:])
        if load:
            self.assertEqual(replies[0], "")                  # loading says nothing
        return replies[1 if load else 0:-1]

    def see(self, definition, name):
        """see's lines for a word, with its xt and here just after it."""
        _, first, listing = self.tools([definition, f"' {name} u. here u.", f"see {name}"])
        xt, end = (int(n) for n in first.split())
        return xt, end, listing.splitlines()

    def check_against_objdump(self, xt, lines):
        listed = []
        for line in lines:
            m = LINE.match(line)
            self.assertTrue(m, line)
            text = re.sub(r"  \( \S+ \)$", "", m.group(3))     # the callee's name
            listed.append((int(m.group(1), 16), [int(b, 16) for b in m.group(2).split()], text))
        self.assertEqual(listed[0][0], xt)
        code = [b for _, bs, _ in listed for b in bs]
        dumped = objdump(code, xt)
        self.assertEqual([(a, bs) for a, bs, _ in listed], [(a, bs) for a, bs, _ in dumped])
        self.assertEqual([same_text(t) for _, _, t in listed],
                         [same_text(t) for _, _, t in dumped])
        return listed

    def test_see_disassembles_a_definition_to_its_end_as_objdump_does(self):
        # Literals, flags, a body with an early exit, a loop, calls and a
        # tail jump, memory, the address register and the return stack.
        cases = [
            (": t 3 = if 1 ;; then 5 for i . loop 2 * ;", "ret"),
            (": t c@ 4 + swap push pop */ 2/ ;", "ret"),
            (": t 0 less drop ;; then negative - then a! @+ 7 !+ dup . ;", "jmp"),
            (": t begin 1 + dup 10 > until mod ;", "ret"),
        ]
        for definition, last in cases:
            with self.subTest(definition=definition):
                xt, end, lines = self.see(definition, "t")
                listed = self.check_against_objdump(xt, lines)
                a, bs, text = listed[-1]
                self.assertEqual(a + len(bs), end)           # up to here, not beyond
                self.assertTrue(text.startswith(last), text)

    def test_see_names_the_words_called_and_follows_kernel_branches(self):
        _, _, lines = self.see(": t dup . ;", "t")
        self.assertRegex(lines[-1], r"jmp 0x[0-9a-f]+  \( \. \)$")
        # parse returns from its middle; its last path begins past that return.
        out = self.tools(["see parse", "see find", "see h0"])
        for name, text in zip(("parse", "find"), out):
            with self.subTest(word=name):
                lines = text.splitlines()
                listed = self.check_against_objdump(int(lines[0][:8], 16), lines)
                rets = [i for i, (_, _, t) in enumerate(listed) if t == "ret"]
                self.assertGreater(len(rets), 1)
                self.assertEqual(rets[-1], len(listed) - 1)
        # A created word is its call of (dovar), and the data after it is not code.
        self.assertEqual(len(out[2].splitlines()), 1)
        self.assertRegex(out[2], r"^[0-9a-f]{8}  e8( [0-9a-f]{2}){4} +call 0x")

    def test_see_of_an_unknown_word_and_a_macro(self):
        unknown, macro = self.tools(["see nothere 5 .", "see i"])
        self.assertEqual(unknown, "nothere? 5 ")                 # the line goes on
        # The macro's own code, which lays r, a literal and +: i is no forth word.
        self.assertRegex(macro, r"^[0-9a-f]{8}  e8 .*call 0x[0-9a-f]+  \( r \)\n(.*\n)+"
                                r".*jmp 0x[0-9a-f]+  \( \+ \)\n$")

    def test_without_capstone_see_says_so_in_one_line(self):
        tools = TOOLS.replace(b"libcapstone.so.4)", b"libcapstone-none.so.4)").replace(
            b"libcapstone.dll)", b"libcapstone-none.dll)")
        self.assertNotEqual(tools, TOOLS)
        _, said, header, five = self.tools([": t 1 ;", "see t", ".h t", "5 ."], tools=tools)
        self.assertEqual(said, "see: neither libcapstone.so.4 nor libcapstone.dll could be loaded\n")
        self.assertRegex(header, r"^forth [0-9a-f]{8}: link [0-9a-f]{8} xt [0-9a-f]{8} t\n$")
        self.assertEqual(five, "5 ")

    def test_nothing_is_there_before_the_file_is_loaded(self):
        out = self.session("see dup\nwords\n.h dup\n0 1 bytes 5 .\n", files={"tools.fth": TOOLS})
        self.assertEqual(out, ">see? >words? >.h? >bytes? >")

    def walk(self, load=True):
        """The names of the forth and the macro list, newest first."""
        _, forth, macro = self.tools([WALK, "forth last gw", "macro last gw forth"], load=load)
        return forth.splitlines()[1:], macro.splitlines()      # gw is the newest

    def test_words_wraps_both_lists_newest_first(self):
        forth, macro = self.walk()
        for columns, width in (("50", 50), (None, 80), ("x", 80)):
            with self.subTest(COLUMNS=columns):
                saved = os.environ.pop("COLUMNS", None)
                if columns is not None:
                    os.environ["COLUMNS"] = columns
                try:
                    _, out = self.tools([WALK, "words"])
                finally:
                    os.environ.pop("COLUMNS", None)
                    if saved is not None:
                        os.environ["COLUMNS"] = saved
                lines = out.split("\n")[:-1]
                self.assertTrue(all(0 < len(l) <= width for l in lines), lines)
                names = [w for l in lines for w in l.split(" ")]
                self.assertEqual(names, ["gw"] + forth + macro)
                # A line ends only where the next name would not fit, or
                # where the macro list starts.
                starts = {0}
                for l in lines:
                    starts.add(max(starts) + len(l.split(" ")))
                self.assertIn(1 + len(forth), starts)
                for this, following in zip(lines, lines[1:]):
                    if following.split(" ")[0] != macro[0] or this.split(" ")[-1] != forth[-1]:
                        self.assertGreater(len(this) + 1 + len(following.split(" ")[0]), width)

    def test_the_lists_are_the_system_s_own_below_the_tools(self):
        # Loading adds the tools on top of the forth list and nothing else.
        forth, macro = self.walk()
        system_forth, system_macro = self.walk(load=False)
        self.assertEqual(macro, system_macro)
        self.assertEqual(forth[-len(system_forth):], system_forth)
        self.assertEqual(forth[0], "see")
        self.assertEqual(forth[len(forth) - len(system_forth) - 1], "(forth)")

    def test_h_writes_the_headers_of_a_name(self):
        _, numbers, t1, dup, unknown = self.tools(
            [": t1 ;", "last @ u. last @ @ u. ' t1 u.", ".h t1", ".h dup", ".h nothere 5 ."])
        header, link, xt = (int(n) for n in numbers.split())
        self.assertEqual(t1, f"forth {header:08x}: link {link:08x} xt {xt:08x} t1\n")
        self.assertRegex(dup, r"^forth [0-9a-f]{8}: link [0-9a-f]{8} xt [0-9a-f]{8} dup\n"
                              r"macro [0-9a-f]{8}: link [0-9a-f]{8} xt [0-9a-f]{8} dup\n$")
        self.assertEqual(unknown, "nothere? 5 ")

    def test_bytes_writes_sixteen_a_line_after_their_address(self):
        cells = " ".join(f"${n + 4:02x}{n + 3:02x}{n + 2:02x}{n + 1:02x} ," for n in range(0, 20, 4))
        _, listing, nothing = self.tools([f"create bb {cells}", "bb u. bb 20 bytes", "bb 0 bytes 5 ."])
        at, rest = listing.split(" ", 1)
        at = int(at)
        self.assertEqual(rest, f"{at:08x} " + " ".join(f"{n:02x}" for n in range(1, 17)) + "\n"
                               f"{at + 16:08x} 11 12 13 14\n")
        self.assertEqual(nothing, "5 ")


if __name__ == "__main__":
    unittest.main()
