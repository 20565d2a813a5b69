"""Foreign calls, system words and faults, at the bare kernel's console."""
import os
import re
import struct
import unittest
import zlib

from harness import LIBC, PRELUDE, WINDOWS, ConsoleCase, run

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Laid with 1, and 2, until the bootstrap's macros exist.
HELPERS = (
    ": c! [ $c289 2, $ad 1, $0288 2, $ad 1, ] ;\n"
    ": dz [ $c931 2, $99 1, $f9f7 2, ] ;\n"          # xor ecx,ecx; cdq; idiv ecx
    ": ovf [ $b8 1, $80000000 , $99 1, $b9 1, -1 , $f9f7 2, ] ;\n"  # $80000000 / -1
)


def zstring(word, text):
    """A created word holding text and a zero byte."""
    return f"create {word} " + " ".join(f"{b} 1," for b in text.encode()) + " 0 1,\n"


def bind(word, library, function):
    """A variable `word` holding the address of function in library."""
    return (zstring(word + "-lib", library) + zstring(word + "-name", function) +
            f"create {word} {word}-name {word}-lib LoadLibrary GetProcAddress ,\n")


FAULT = r"(invalid memory access to \$[0-9a-f]{8}|division by zero or overflow|" \
        r"illegal instruction) at \$[0-9a-f]{8}\n"


class ForeignCalls(ConsoleCase):
    BOOTSTRAP = PRELUDE

    def prompts_stripped(self, lines):
        """Output of a session whose set-up lines print only their prompts."""
        setup, _, rest = lines.rpartition("\n#\n")
        out = self.session(setup + "\n" + rest)
        return out[setup.count("\n") + 1:]

    def test_libc_and_host_functions_by_name(self):
        setup = (bind("strlen", LIBC, "strlen") + bind("abs", LIBC, "abs") +
                 bind("alloc", "kernel32.dll", "GlobalAlloc") +
                 bind("free", "KERNEL32.DLL", "GlobalFree") + zstring("nine", "123456789"))
        self.assertEqual(self.prompts_stripped(setup + "#\n"
                         "99 nine strlen @ 1 c_invoke . .\n"
                         "-5 abs @ 1 c_invoke .\n"
                         "0 16 alloc @ 2 pascal_invoke free @ 1 pascal_invoke .\n"),
                         ">9 99 >5 >0 >")

    def test_bridges_keep_both_stacks(self):
        setup = (bind("abs", LIBC, "abs") + bind("rand", LIBC, "rand") +
                 bind("snprintf", LIBC, "_snprintf" if WINDOWS else "snprintf") +
                 zstring("fmt", "%d%d%d%d%d") +
                 "create buf 0 , 0 , 0 , 0 , 0 , 0 , 0 , 0 ,\n: - [ $d8f7 2, ] ;\n")
        out = self.prompts_stripped(setup + "#\n"
            # k = 0 replaces a and k by the result; the items below stay.
            "1 2 rand @ 0 pascal_invoke drop . .\n"
            # k = 8 through the caller-cleans bridge: 32 bytes taken back.
            "7 sp@ buf 64 fmt 1 2 3 4 5 snprintf @ 8 c_invoke . sp@ - + . . depth .\n"
            # A cdecl function through the callee-cleans bridge cannot
            # unbalance the machine stack.
            "8 sp@ -5 abs @ 1 pascal_invoke . sp@ - + . . depth .\n")
        # sp@ before less sp@ after is 0: the machine stack is as it was.
        self.assertEqual(out, ">2 1 >5 0 7 0 >5 0 8 0 >")

    def test_missing_function(self):
        # sp@ before less sp@ after is 0: the machine stack is as it was.
        out = self.session(": - [ $d8f7 2, ] ;\n"
                           "sp@ 5 0 0 pascal_invoke . . sp@ - + . depth .\n"
                           "sp@ 5 1 2 3 0 3 c_invoke . . sp@ - + . depth .\n"
                           "6 .\n")
        self.assertRegex(out, r"^>>call of a missing function from \$[0-9a-f]{8}\n0 5 0 0 "
                              r">call of a missing function from \$[0-9a-f]{8}\n0 5 0 0 >6 >$")

    def test_missing_library_and_export_give_zero(self):
        setup = zstring("nolib", "no-such-library.so") + zstring("nofn", "no_such_function")
        self.assertEqual(self.prompts_stripped(setup + "#\n"
                         "nolib LoadLibrary .\n"
                         "nofn nolib LoadLibrary GetProcAddress .\n"), ">0 >0 >")


class SystemWords(ConsoleCase):
    BOOTSTRAP = PRELUDE

    def test_cmove(self):
        self.transcript([
            ("create b $44434241 , 0 , b b 4 + 4 cmove b 4 + @ .\n", ">1145258561 >"),
            # Overlapping upward: the first byte repeats.
            ("create b $44434241 , b b 1 + 3 cmove b @ .\n", f">{0x41414141} >"),
            # A count of 0 writes nothing.
            ("create b 7 , 9 , b b 4 + 0 cmove b 4 + @ . depth .\n", ">9 0 >"),
        ])

    def test_tessmir_is_the_compressed_outline(self):
        # WriteFile puts the whole image on standard output.
        setup = (bind("stdout", "kernel32.dll", "GetStdHandle") +
                 bind("write", "kernel32.dll", "WriteFile") + "create done 0 ,\n")
        r = run(setup + "-11 stdout @ 1 pascal_invoke tessmir tessmir @ 4 + done 0 "
                        "write @ 5 pascal_invoke drop\n", bootstrap=PRELUDE)
        prompts = setup.count("\n") + 1
        image = r.stdout[prompts:-1]
        count = struct.unpack("<I", image[:4])[0]
        self.assertEqual(count, len(image) - 4)
        outline = open(os.path.join(SOURCE, "editor", "tessmir_03.otl"), "rb").read()
        self.assertEqual(zlib.decompress(image[4:]), outline)

    def test_lastc(self):
        self.transcript([("lastc @ . 5 lastc ! lastc @ .\n", ">107 5 >")])


class Faults(ConsoleCase):
    BOOTSTRAP = PRELUDE

    def test_each_fault_is_reported_and_the_session_goes_on(self):
        for line in ("0 @", "1 2 dz", "ovf", ": bad [ $0b0f 2, ] ; bad"):
            with self.subTest(line=line):
                out = self.session(HELPERS + ": kept 42 . ;\n1 2 3 " + line +
                                   "\ndepth . kept\n")
                self.assertRegex(out, r"^>+" + FAULT + r">0 42 >$")

    def test_the_report_names_the_address(self):
        out = self.session("$1234 @\n")
        self.assertRegex(out, r"^>invalid memory access to \$00001234 at ")

    def test_a_fault_drops_every_evaluation(self):
        at = "1 . system 25 + 3 eval 2 . 0 @".index("0 @")
        line = f"1 . system {at} + 3 eval 2 . 0 @"
        self.assertEqual(line[at:at + 3], "0 @")
        out = self.session(line + "\n3 .\n")
        self.assertRegex(out, r"^>1 " + FAULT + r">3 >$")

    def test_a_thousand_faults_in_a_row(self):
        out = self.session("0 @\n" * 1000 + "7 .\n")
        self.assertEqual(len(re.findall(FAULT, out)), 1000)
        self.assertTrue(out.endswith(">7 >"))

    def test_runaway_recursion(self):
        # Twice: the second overflow of the return stack is caught as well
        # (Windows has to be given its guard page back).
        out = self.session(": r r r ; r\nr\n8 .\n")
        self.assertRegex(out, r"^>" + FAULT + ">" + FAULT + r">8 >$")

    def test_a_fault_on_another_thread_keeps_its_default_action(self):
        # A thread started at address 0 faults at once; joining it keeps the
        # main thread waiting until the fault ends the process.
        if WINDOWS:
            setup = (bind("spawn", "kernel32.dll", "CreateThread") +
                     bind("join", "kernel32.dll", "WaitForSingleObject") + "create tid 0 ,\n")
            line = "0 0 0 0 0 tid spawn @ 6 pascal_invoke -1 join @ 2 pascal_invoke\n5 .\n"
        else:
            setup = (bind("spawn", "libc.so.6", "pthread_create") +
                     bind("join", "libc.so.6", "pthread_join") + "create tid 0 ,\n")
            line = "tid 0 0 0 spawn @ 4 c_invoke drop tid @ 0 join @ 2 c_invoke\n5 .\n"
        r = run(setup + line, bootstrap=PRELUDE)
        # SIGSEGV; on Windows the low byte of STATUS_ACCESS_VIOLATION.
        self.assertEqual(r.returncode, 5 if WINDOWS else -11, r.text)
        self.assertNotIn("invalid memory access", r.text)

    def test_broken_output_vector(self):
        # A broken htype does not keep the report from the console.
        out = self.session(": crash [ $008b 2, ] ; last @ 4 + @ (htype) ! 0 @\n5 .\n")
        self.assertRegex(out, r"^>" + FAULT + r">5 >$")


class Spaces(ConsoleCase):
    """Headers and code never run past the end of their spaces."""
    BOOTSTRAP = PRELUDE

    def test_header_space_full(self):
        # 255-byte names take 264 bytes a header: 300 cannot fit in 64 KiB.
        lines = "".join(f"create {i:03d}{'n' * 252}\n" for i in range(300))
        out = self.session(lines + "5 . depth .\n")
        self.assertIn(">header space full\n>", out)
        self.assertTrue(out.endswith(">5 0 >"), out[-40:])

    def test_code_space_full(self):
        # here 48 bytes below the image's last byte (0 # + is its address):
        # four cells fit, the fifth does not.
        out = self.session("0 # + -48 + h0 ! 1 , 2 , 3 , 4 , 9 .\n"
                           "5 , 6 .\n7 .\n")
        self.assertEqual(out, ">9 >code space full\n>7 >")


if __name__ == "__main__":
    unittest.main()
