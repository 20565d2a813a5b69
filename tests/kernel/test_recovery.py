"""How reported errors, faults, Ctrl-C and stack overruns end an evaluation:
the definition being compiled is taken back, the forth list is current
again and the session goes on. How the process ends instead: bye, the end
of the input and the signals that end it run the exit vector first. Run
with the whole bootstrap."""
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from bootstrap.support import Console
from harness import (COMMAND, EXE, LIBC, NAMES, OUTLINE, STARTUP_OUTLINE, WINDOWS, Run,
                     environment, exact_only, in_mode, run)

FAULT = r"invalid memory access to \$[0-9a-f]{8} at \$[0-9a-f]{8}\n"


def body(n):
    """Compile-time bytes that make a conditional body n bytes long."""
    return "[ " + "0 1, " * n + "]"


class Recovery(Console):

    def test_the_data_stack_is_aligned_at_every_depth(self):
        # With d items, dp@ leaves base - 4(d + 1): the base is on a 64-byte
        # boundary, so the low six bits tell the depth.
        depths = range(20)
        out = self.replies([": low 63 and ;"] +
                           [f"{'1 ' * d}dp@ low . reset" for d in depths])
        self.assertEqual(out[1:], [f"{-4 * (d + 1) % 64} " for d in depths])

    @exact_only
    def test_a_long_conditional_ends_the_evaluation_and_takes_the_word_back(self):
        for n in (128, 144, 204):
            with self.subTest(body=n):
                out = self.session(
                    "align here . last @ .\n"
                    f": tt 1 if {body(n)} then 5 ; 7 .\n"
                    "here . last @ . tt\n"
                    ": u 3 ; u .\n")
                here, head = out.split(">")[1].split()
                self.assertEqual(out, f">{here} {head} >tt: conditional body of {n} bytes "
                                      f"is longer than 127\n>{here} {head} tt? >3 >")

    def test_code_space_full_takes_the_definition_back(self):
        # here 80 bytes below the last byte, on a 32-byte boundary: 48 bytes
        # fit below the digits of #, 13 cells do not.
        out = self.session("0 # + -80 + h0 ! here .\n"
                           ": tt [ " + "7 , " * 13 + "] ;\nhere . tt\n")
        here = out.split()[0].strip(">")
        self.assertEqual(out, f">{here} >code space full\n>{here} tt? >")

    def test_a_fault_while_compiling(self):
        out = self.session("last @ .\n: bad 1 [ 0 @ ] 2 ;\nlast @ . bad\n"
                           "macro 0 @\n: z 3 ; z .\n")
        head = out.split()[0].strip(">")
        self.assertRegex(out, "^>" + head + " >" + FAULT + ">" + head + " bad\\? >" + FAULT +
                         ">3 >$")

    def test_a_definition_left_open_at_the_prompt_is_not_taken_back_later(self):
        # ' leaves one item for a word it finds, two for a name it does not.
        out = self.session(": half 1 [\n: whole 2 ;\n0 @\nwhole . ' half depth .\n")
        self.assertRegex(out, "^>>>" + FAULT + ">2 1 >$")

    def test_a_fault_gives_the_prompt_and_reports_back_to_the_console(self):
        # hemit and htype sent elsewhere (as the editor sends them into its
        # edited string) write to the console again once a fault ends the
        # words: an unknown word and the prompts vanish until then.
        out = self.session(": quiet drop ; : hush 2drop ; ' hush (htype) ! ' quiet (hemit) ! "
                           "7 . nowhere\n8 .\n0 @\n5 . nowhere\n")
        self.assertRegex(out, "^>7 8 " + FAULT + ">5 nowhere\\? >$")

    def test_a_fault_in_a_defining_word_leaves_the_lists(self):
        # (create) on an empty stack reads its name from address 0.
        for line in ("(create)", "0 5 (create)"):
            with self.subTest(line=line):
                out = self.session(f"last @ .\n{line}\nlast @ . : x 7 ; x .\n")
                head = out.split()[0].strip(">")
                self.assertRegex(out, "^>" + head + " >" + FAULT + ">" + head + " 7 >$")

    def test_an_empty_does_body_leaves_the_data_address(self):
        out = self.session(": k create , does> ;\n5 k j\nj @ . j j - + . ' j 5 + j - + .\n")
        self.assertEqual(out, ">>>5 0 0 >")

    def test_stack_overflow_and_deep_underflow_are_reported(self):
        drops = " ".join(["drop"] * 513)
        out = self.session(": fill 4274 for 1 loop ; fill\n1 2 + . depth .\n"
                           f"{drops}\ndepth . 3 .\n")
        self.assertRegex(out, r"^>data stack overflow at \$[0-9a-f]{8}\n>3 0 >"
                              r"data stack underflow at \$[0-9a-f]{8}\n>0 3 >$")

    def test_a_stack_deep_into_the_line_buffer_is_reported_at_the_prompt(self):
        # 800 items reach below tib without touching the guard page; 700
        # leave a line its 256 bytes, which a line of 247 shows.
        deep = ": p 800 for 1 loop ; p\n"
        for given, expected in (
                (deep + "3 4 + .\n", ">data stack overflow\n>7 >"),
                (deep + "bye\n3 .\n", ">data stack overflow\n>"),
                (deep + "reset depth .\n", ">data stack overflow\n>0 >"),
                (": r 700 for 1 loop ; r\n" + " " * 240 + "depth .\n", ">>700 >")):
            with self.subTest(given=given[:30]):
                self.assertEqual(self.session(given), expected)

    def test_a_foreign_call_with_more_arguments_than_the_stack_holds_is_refused(self):
        # Refused before anything is copied to the machine stack, however
        # large the count: an empty stack's stale top is a count too, and -1
        # is the largest one. A stack of a word's own (as a callback's is)
        # is held to the most the data stack holds.
        own = "create own 64 allot : far [ $be 1, own 64 + , ] 0 800 c_invoke ; "
        for line in ("0 700000 c_invoke .", "0 700000 pascal_invoke .", "0 500000 c_invoke .",
                     "reset c_invoke .", "reset pascal_invoke .", "0 -1 c_invoke .",
                     "1 2 0 3 c_invoke .", "7 0 2 pascal_invoke .", "0 pascal_invoke",
                     "drop drop 0 0 c_invoke", ": w 0 9 c_invoke ; 1 w", own + "far"):
            with self.subTest(line=line):
                out = self.session(f"{line}\n1 2 + . depth .\n")
                self.assertRegex(out, r"^>data stack underflow at \$[0-9a-f]{8}\n>3 0 >$")
        # As many as there are: the call is made (of address 0 here).
        out = self.session("5 7 0 2 c_invoke . depth .\n9 0 0 pascal_invoke . . depth .\n")
        self.assertRegex(out, r"^>call of a missing function from \$[0-9a-f]{8}\n0 0 >"
                              r"call of a missing function from \$[0-9a-f]{8}\n0 9 0 >$")

    def test_a_return_out_of_the_console_is_reported_every_time(self):
        # 0; at the prompt, and words that pop their way past the console's
        # own word, come to the floor above its return stack. A word that
        # writes over the floor makes the next return a fault, after which
        # the floor is whole again. GetProcAddress given a return address as
        # its module faults in the library on Windows, not on Linux.
        under = "return stack underflow"
        fault = FAULT[:-2]
        for lines, expected in (
                (["0 0;", "0 0;", "0 0;"], [under] * 3),
                ([": fzx pop ; fzx", "fzx"], [under] * 2),
                ([": p5 pop pop pop pop pop ; p5", ": p9 p5 ; p9"], [under] * 2),
                ([": t 0 0; ; t", "0 0;"], [under] * 2),
                ([": ow pop pop 7 push ; ow", "0 0;"], [fault, under]),
                ([": fz13 -7194 pop GetProcAddress ; fz13", "0 0;"],
                 [f"(?:{fault}|{under})", under])):
            with self.subTest(lines=lines):
                out = self.session("".join(f"{l}\n" for l in lines) + "1 2 + .\n")
                self.assertRegex(out, "^>" + "".join(e + r"\n>" for e in expected) + "3 >$")

    def test_a_fault_with_the_machine_stack_pointer_off_its_stack(self):
        # ESP moved into the code space (mov esp, imm32) when the fault
        # strikes: a bad fetch, and a return to address 0.
        for word, expected in (
                ("0 @", r"invalid memory access to \$00000000 at \$[0-9a-f]{8}\n"),
                ("0 push", r"invalid memory access to \$00000000 at \$00000000\n")):
            with self.subTest(word=word):
                out = self.session(f": wild [ $bc 1, here 60000 + , ] {word} ; wild\n"
                                   "1 2 + .\n")
                self.assertRegex(out, "^>" + expected + ">3 >$")

    def test_an_outline_that_leaves_a_deep_stack(self):
        r = run("3 4 + .\n", files={"tessmir_03.otl": b"head\n: p 800 for 1 loop ; p\n"})
        self.assertEqual((r.text, r.returncode), ("data stack overflow\n>7 >", 0))

    def test_an_abort_in_the_c_library(self):
        out = self.session("here free 5 .\n6 malloc dup free free 7 .\n"
                           f': ab [ " {LIBC} from " abort 0 cimport ] ; ab\n8 .\n')
        self.assertRegex(out, r"^>free: not a block from malloc\n5 >free: not a block from "
                              r"malloc\n7 >abort raised by a library at \$[0-9a-f]{8}\n>8 >$")

    def test_a_message_compiled_from_a_file_outlives_it(self):
        r = run('fload msg.fth\n40000 malloc 40000 90 cfill m\n',
                files={"msg.fth": b": m  (\") hello from a file) type ;\n"})
        self.assertEqual(r.text, ">>hello from a file>")


def stop(p):
    """Ends a process a test started, if it still runs, and closes its pipes."""
    if p.poll() is None:
        p.kill()
        p.wait()
    for f in (p.stdin, p.stdout):
        if f:
            f.close()


class Output:
    """What a running process has written so far, read as it comes."""

    def __init__(self, p):
        self.p, self.text = p, b""

    def until(self, text, timeout=20):
        """Reads until what was written ends with text; fails on a deadline."""
        deadline = time.monotonic() + timeout
        while not self.text.endswith(text.encode()):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.p.stdout], [], [], left)[0]:
                raise AssertionError(f"waited for {text!r}; written so far: {self.text!r}")
            chunk = os.read(self.p.stdout.fileno(), 4096)
            if not chunk:
                raise AssertionError(f"ended before {text!r}; written: {self.text!r}")
            self.text += chunk

    def rest(self, timeout=20):
        """Waits for the process to end, its input still open, and reads the rest."""
        self.p.wait(timeout=timeout)
        self.text += self.p.stdout.read()
        return self.text.decode()


class Interrupt(unittest.TestCase):
    """Ctrl-C stops the running word; at an idle prompt it ends the process."""

    def test_ctrl_c(self):
        p = subprocess.Popen(in_mode(COMMAND), stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=environment(),
                             cwd="/tmp")
        self.addCleanup(stop, p)
        out = Output(p)
        out.until(">")

        def send(line, interrupt=True):
            # Each word writes # just before it runs into what Ctrl-C stops.
            p.stdin.write(line.encode() + b"\n")
            p.stdin.flush()
            if interrupt:
                out.until("#")
                p.send_signal(signal.SIGINT)
                out.until("interrupted\n>")

        send(": spin begin again ; 35 emit spin")                      # in compiled code
        # In a library: reported once the code is back in the image.
        # (sleep takes seconds and ends early at the signal; msvcrt's _sleep
        # takes milliseconds and runs to its end.)
        nap = "_sleep 1 cimport ] ; 400" if WINDOWS else "sleep 1 cimport ] ; 100"
        send(f'" {LIBC} from : nap [ " {nap} 35 emit nap spin')
        # In key, run by a word. Not under wine, which cannot cancel a read
        # from a pipe: the word would stop when the next byte came, if the
        # handler's thread had run by then, which nothing the process writes
        # tells.
        if not WINDOWS:
            send(": w key ; 35 emit w")
        send("3 4 + .", interrupt=False)
        out.until("7 >")
        p.send_signal(signal.SIGINT)                                   # at the idle prompt
        # Under wine the prompt's read returns only with a byte: an empty
        # line, sent until the end that waits for the read is taken (one
        # that comes before the handler has run is a line like any other).
        deadline = time.monotonic() + 10
        while WINDOWS and p.poll() is None and time.monotonic() < deadline:
            p.stdin.write(b"\n")
            p.stdin.flush()
            time.sleep(0.05)
        self.assertRegex(out.rest(), "^" + re.escape(">#interrupted\n" * (2 if WINDOWS else 3) +
                                                     ">7 >") + (">*$" if WINDOWS else "$"))
        self.assertEqual(p.returncode, NAMES["interrupted"])


# The exit vector: a word that says it ran.
LAST_WORDS = ": last-words 7 . ; ' last-words ' bye 5 + !"
NAP = '" libc.so.6 from : nap [ " sleep 1 cimport ] ;'


@unittest.skipIf(WINDOWS, "Linux signals; Windows ends through the console's control events")
class Ending(unittest.TestCase):
    """The word in bye's cell runs once before the process ends, whatever
    ends it; the process then ends as it would have."""

    def start(self):
        d = tempfile.mkdtemp(prefix="qv-")
        self.addCleanup(shutil.rmtree, d, True)
        if OUTLINE:
            shutil.copyfile(OUTLINE, os.path.join(d, STARTUP_OUTLINE))
        return subprocess.Popen(in_mode(COMMAND), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                env=environment(), cwd=d)

    def end(self, lines, sig=None, ready="", then=None):
        """What the process wrote after its first prompt, and how it ended,
        when the lines are sent and then, once it has written `ready`, the
        signal. `then` is sent after it, again and again, until the process
        ends (signals of one kind that come together are taken as one)."""
        p = self.start()
        self.addCleanup(stop, p)
        p.stdin.write("".join(l + "\n" for l in lines).encode())
        p.stdin.flush()
        if not sig:
            out, _ = p.communicate(timeout=10)
            return Run(out, p.returncode, None).text, p.returncode
        out = Output(p)
        out.until(ready)
        p.send_signal(sig)
        deadline = time.monotonic() + 10
        while then and p.poll() is None and time.monotonic() < deadline:
            p.send_signal(then)
            time.sleep(0.05)
        return Run(out.rest().encode(), p.returncode, None).text, p.returncode

    def test_every_end_runs_the_exit_vector(self):
        cases = [  # (lines, signal, written before it, what is written, how it ends)
            (["bye"], None, "", ">>7 ", 0),
            ([], None, "", ">>7 ", 0),                                 # the end of the input
            ([], signal.SIGTERM, ">>", ">>7 ", -signal.SIGTERM),       # at the prompt
            ([], signal.SIGHUP, ">>", ">>7 ", -signal.SIGHUP),
            ([], signal.SIGINT, ">>", ">>7 ", -signal.SIGINT),
            ([": spin begin again ; 35 emit spin"], signal.SIGTERM, ">>#", ">>#7 ",
             -signal.SIGTERM),
        ]
        for lines, sig, ready, written, how in cases:
            with self.subTest(lines=lines, signal=sig):
                self.assertEqual(self.end([LAST_WORDS] + lines, sig, ready), (written, how))
        # In a library call the process waits for the call to come back (the
        # signal cuts sleep short) and ends there: 8 is not written.
        out, code = self.end([LAST_WORDS, NAP, "35 emit 5 nap 8 ."], signal.SIGTERM, ">>>#")
        self.assertEqual((out, code), (">>>#7 ", -signal.SIGTERM))

    def test_the_exit_vector_runs_once(self):
        # It ends the process itself; it faults; it does not end, and a
        # second signal ends the process at once.
        for word, sig, written, how in (
                ("7 . bye", None, "7 ", 0),
                ("7 . 0 @", None, "7 " + FAULT, 0),
                ("7 . begin again", signal.SIGTERM, "7 ", -signal.SIGTERM)):
            with self.subTest(word=word):
                out, code = self.end([f": w {word} ; ' w ' bye 5 + !", "bye"],
                                     sig, ">>7 ", then=sig and signal.SIGTERM)
                self.assertRegex(out, "^>>" + written + "$")
                self.assertEqual(code, how)


if __name__ == "__main__":
    unittest.main()
