"""Whether the blocks differ from the image last loaded or saved (changed?),
at the console: every byte of blocks 0 to 1999 counts, however it was
written, except the editor's own cells at the start of block 99. A save
makes its new file afresh, never through a link, and one that fails leaves
the old image and no new file. A process that ends with blocks that differ
writes them to NAME.recover first, and the next start says so; in a window,
the close button leaves the editor, and a window or display that is lost
ends the session that way."""
import os
import select
import signal
import subprocess
import time
import unittest

from display import Display
from harness import COMMAND, EMULATOR, NO_DISPLAY, WINDOWS, environment, in_mode, run
from support import OUTLINE, tokens
from test_edit import BLOCK, IMAGE, Session, expand, image, src, tok
from window import TEMPLATE, Session as WindowSession, read_text, text_of

# The Windows build's helper that delivers a console control event.
CONSOLE_EVENT = os.environ.get("QUORVADINE_CONSOLE_EVENT")


class Changed(Session):

    SOURCE = src("white mine", "green x", "block 5", "red five",
                 "block 99", "cells 2 640 480 6 0 2")

    def test_every_byte_of_the_image_and_nothing_else(self):
        cases = [  # (what a line does, changed? afterwards)
            ("", 0),
            ("1 5 block c!", -1),
            ("0 5 block c!", 0),                        # written back as it was
            ("1 0 block c!", -1), ("0 0 block c!", 0),
            ("-1 1999 block 1020 + !", -1), ("0 1999 block 1020 + !", 0),
            ("9 2000 block c!", 0),                     # past the image
            ("7 4096 block c!", 0),
            # the editor's cells: mode, size, colour, cursor, block
            ("1 99 block ! 7 99 block 12 + ! 3 ecur ! 9 eblk !", 0),
            ("1 99 block 24 + c!", -1),                 # a block variable of the source
        ]
        lines = [f"{line} changed? ." for line, _ in cases]
        out = self.replies(lines)
        self.assertEqual(out, [f"{flag} " for _, flag in cases])

    def test_against_the_image_last_loaded_or_saved(self):
        d = self.workdir({"mine": image(self.SOURCE)})
        out = self.replies([
            "sys mine changed? .",
            "1 5 block 20 + c! changed? .",
            '" none loadsys changed? .',                 # a failed load keeps the mark
            "sys mine changed? . 5 block 20 + c@ .",     # loading again takes it away
            "2 3 block c! save changed? .",
            "0 3 block c! changed? .",                   # differs from what was saved
        ], keep=d)
        self.assertEqual(out, ["0 ", "-1 ", "cannot open none\n-1 ", "0 0 ", "0 ", "-1 "])


def random_blocks(first, count):
    """A console line that fills the blocks with bytes that do not compress."""
    return f": r {first} block {count * BLOCK} for 256 rnd over c! 1 + loop drop ; r"


class Saving(Session):

    SOURCE = Changed.SOURCE

    def saved(self, d, name="mine"):
        with open(os.path.join(d, name), "rb") as f:
            return expand(f.read())

    def test_the_new_file_is_never_reached_through_a_link(self):
        for kind in ("symbolic", "hard"):
            with self.subTest(link=kind):
                if WINDOWS and kind == "symbolic":
                    # Wine follows a Unix symbolic link as the file itself;
                    # the save then refuses rather than write through it.
                    self.skipTest("wine opens a symbolic link as its target")
                d = self.workdir({"mine": image(self.SOURCE), "victim": b"another file"})
                new, victim = os.path.join(d, "mine.new"), os.path.join(d, "victim")
                (os.symlink if kind == "symbolic" else os.link)(victim, new)
                out = self.replies(["sys mine 7 5 block 20 + c! save changed? ."], keep=d)
                self.assertEqual(out, ["0 "])
                with open(victim, "rb") as f:
                    self.assertEqual(f.read(), b"another file")
                self.assertEqual(os.stat(victim).st_nlink, 1)
                self.assertFalse(os.path.islink(os.path.join(d, "mine")))
                self.assertFalse(os.path.lexists(new))
                data = self.saved(d)
                self.assertEqual((len(data), data[5 * BLOCK + 20]), (IMAGE, 7))

    @unittest.skipIf(WINDOWS, "Linux signals, file-size limits and Xlib errors end it here")
    def test_a_save_past_the_file_size_limit(self):
        # Start-up writes tessmir.z (about 15 KB); random blocks make an
        # image of 100 KB and more, which the limit cuts short.
        d = self.workdir({"mine": image(self.SOURCE), "tessmir_03.otl": OUTLINE})
        limit = 60 * 1024
        lines = ["sys mine", random_blocks(10, 100), "save changed? .", "3 4 + ."]
        r = run("".join(l + "\n" for l in lines), keep=d, fsize=limit)
        self.assertEqual(r.returncode, 0, r.raw)
        # At the end the recovery image cannot be written either.
        self.assertEqual(r.raw, NO_DISPLAY + b">>>the image is not saved: mine\n-1 >7 >"
                         b"the blocks not saved could not be written to mine.recover\n")
        with open(os.path.join(d, "mine"), "rb") as f:
            self.assertEqual(f.read(), image(self.SOURCE))
        self.assertEqual(sorted(os.listdir(d)), ["mine", "tessmir.z", "tessmir_03.otl"])


def run_ending(d, lines, sig=None):
    """A console session in folder d fed the lines, then ended by the end of
    its input or, while it waits at the prompt, by the signal: its output
    (without the no-display line) and its exit status."""
    p = subprocess.Popen(in_mode(COMMAND), stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=d,
                         env=environment())
    p.stdin.write("".join(l + "\n" for l in lines).encode())
    p.stdin.flush()
    if sig:
        time.sleep(0.5)
        p.send_signal(sig)
    out, _ = p.communicate(timeout=20)
    if out.startswith(NO_DISPLAY):
        out = out[len(NO_DISPLAY):]
    return out.decode("latin-1"), p.returncode


class Recovery(Session):

    SOURCE = src("white template", "green x", "block 5", "red five",
                 "block 99", "cells 2 640 480 6 0 2")
    EDIT = "7 5 block 20 + c!"
    SAID = "the blocks not saved are in template.recover\n"
    LEFT = ("template.recover holds blocks not saved: "
            "sys template.recover 0 load opens them\n")

    def folder(self):
        return self.workdir({"template": image(self.SOURCE), "tessmir_03.otl": OUTLINE})

    def edited(self, *changes):
        """The blocks of SOURCE with (offset, byte) changes."""
        data = bytearray(tokens.image(tokens.parse(self.SOURCE), 2000))
        for at, byte in changes:
            data[at] = byte
        return bytes(data)

    def recovered(self, d):
        with open(os.path.join(d, "template.recover"), "rb") as f:
            return expand(f.read())

    @unittest.skipIf(WINDOWS, "Linux signals, file-size limits and Xlib errors end it here")
    def test_every_end_writes_what_was_not_saved(self):
        cases = [  # (lines after the edit, signal at the prompt, exit status)
            (["bye"], None, 0), ([], None, 0),
            ([], signal.SIGTERM, -signal.SIGTERM), ([], signal.SIGHUP, -signal.SIGHUP),
            ([], signal.SIGINT, -signal.SIGINT)]
        for last, sig, status in cases:
            with self.subTest(last=last, signal=sig):
                d = self.folder()
                out, code = run_ending(d, ["sys template", self.EDIT] + last, sig)
                self.assertEqual((out, code), (">>>" + self.SAID, status))
                self.assertEqual(self.recovered(d), self.edited((5 * BLOCK + 20, 7)))
                with open(os.path.join(d, "template"), "rb") as f:
                    self.assertEqual(f.read(), image(self.SOURCE))
                self.assertNotIn("template.recover.new", os.listdir(d))

    def test_nothing_is_written_when_nothing_changed(self):
        for lines in ([], ["7 5 block 20 + c! 0 5 block 20 + c!"], [self.EDIT + " save"],
                      ["9 ecur ! 3 eblk ! 1 ecolor !"], [self.EDIT, "sys template"]):
            with self.subTest(lines=lines):
                d = self.folder()
                out, code = run_ending(d, ["sys template"] + lines)
                self.assertEqual((out, code), (">" * (len(lines) + 2), 0))
                self.assertNotIn("template.recover", os.listdir(d))
        # Blocks that no image was loaded into have no image to be beside.
        d = self.folder()
        self.assertEqual(run_ending(d, [self.EDIT]), (">>", 0))
        self.assertNotIn("template.recover", os.listdir(d))

    def test_the_next_start_says_so_and_a_saved_recovery_goes(self):
        d = self.folder()
        run_ending(d, ["sys template", self.EDIT])
        # The next start says how to open it; what is edited after opening
        # it goes back into it at the end.
        out, _ = run_ending(d, ["sys template.recover 5 block 20 + c@ . changed? .",
                                "8 6 block c!"])
        self.assertEqual(out, self.LEFT + ">7 0 >>" + self.SAID)
        both = self.edited((5 * BLOCK + 20, 7), (6 * BLOCK, 8))
        self.assertEqual(self.recovered(d), both)
        # Saved as the image it came from, it is gone; the start says nothing.
        out, _ = run_ending(d, ["sys template.recover save"])
        self.assertEqual(out, self.LEFT + ">>")
        self.assertEqual(sorted(os.listdir(d)), ["template", "tessmir.z", "tessmir_03.otl"])
        with open(os.path.join(d, "template"), "rb") as f:
            self.assertEqual(expand(f.read()), both)
        self.assertEqual(run_ending(d, []), (">", 0))

    def test_the_image_name_it_is_written_under(self):
        # Counts below 0 or past the room, names no file has: the image's
        # name stays its own, and the recovery image is written beside it.
        # A name damaged by a write into its cell is not written under.
        damaged = "the blocks not saved have no recovery image: the image's name is damaged\n"
        cases = [  # (line after the edit, what the end says)
            ("L (named)", self.SAID),
            ("zpad -1 (named)", self.SAID),
            ("-1 -1 (named)", self.SAID),
            ("here 300 (named) (image$) 1 + 244 (named)", self.SAID),
            ('" k (named) here 2 (named)', self.SAID),          # no file has the name
            ("here 2000 (recovery) 2drop -1 -1 (recovery) 2drop", self.SAID),
            ("zpad -7 (new) drop here 3000 (new) drop", self.SAID),
            ("zpad -1 collect", self.SAID),
            # the ending starts clean: no prompt after this line, but the
            # end's report goes to the console
            ("1 2 3 ' drop (hemit) ! ' 2drop (htype) !", self.SAID),
            ("250 (image$) c!", damaged),
            ("0 (image$) 4 + c!", damaged),
        ]
        for line, said in cases:
            for end in (["bye"], []):
                with self.subTest(line=line, end=end):
                    d = self.folder()
                    out, code = run_ending(d, ["sys template", self.EDIT, line] + end)
                    prompts = 3 if "(hemit)" in line else 4
                    self.assertEqual((out, code), (">" * prompts + said, 0))
                    files = ["template", "tessmir.z", "tessmir_03.otl"]
                    if said == self.SAID:
                        self.assertEqual(self.recovered(d), self.edited((5 * BLOCK + 20, 7)))
                        files.append("template.recover")
                    self.assertEqual(sorted(os.listdir(d)), sorted(files))
                    with open(os.path.join(d, "template"), "rb") as f:
                        self.assertEqual(f.read(), image(self.SOURCE))

    def test_a_fault_in_the_exit_vector(self):
        # Reported in one line; the process still ends, with its status.
        for end in (["bye"], []):
            with self.subTest(end=end):
                d = self.folder()
                out, code = run_ending(d, [": boom 0 @ ;", "' boom ' bye 5 + !"] + end)
                self.assertRegex(out, r"^>>>invalid memory access to \$00000000 at \$[0-9a-f]{8}\n$")
                self.assertEqual(code, 0)

    @unittest.skipIf(WINDOWS, "Linux signals, file-size limits and Xlib errors end it here")
    def test_a_recovery_image_that_cannot_be_written(self):
        d = self.folder()
        os.mkdir(os.path.join(d, "template.recover.new"))
        out, code = run_ending(d, ["sys template", self.EDIT], signal.SIGTERM)
        self.assertEqual((out, code), (">>>the blocks not saved could not be written to "
                                       "template.recover\n", -signal.SIGTERM))
        self.assertEqual(sorted(os.listdir(d)), ["template", "template.recover.new",
                                                 "tessmir.z", "tessmir_03.otl"])


LINUX_ONLY = unittest.skipIf(WINDOWS, "Linux signals, file-size limits and Xlib errors end it here")
# The console's control events: close, log off, shut down.
CONSOLE_EVENTS = {"close": 2, "log off": 5, "shut down": 6}


class Window(unittest.TestCase):
    """The template's editor in a window: its close button, the window or
    the display lost while it runs, and on Windows the console's closing."""

    GONE = "the window is gone: the session ends\n"
    LOST = "the display is lost: the session ends\n"
    SAID = "the blocks not saved are in template.recover\n"

    def setUp(self):
        self.d = Display.for_test(self, 1280, 1024)
        with open(TEMPLATE, "rb") as f:
            self.image = f.read()
        self.start_editor()

    def start_editor(self):
        """A new session in a new folder, its editor showing block 2."""
        self.s = WindowSession(self, self.d, files={"template": self.image}, prompt=False)
        self.window = self.d.focus("template")
        self.wait_row(" 2 ")

    def wait_row(self, text, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            got = text_of(read_text(self.d.screenshot(), 0, 0, len(text)))
            if got == text:
                return
            if time.monotonic() > deadline:
                self.fail(f"the first row reads {got!r}, not {text!r}")
            time.sleep(0.1)

    def type_word(self):
        """Types abc and Enter: block 2 begins with the green token abc."""
        self.d.xdotool("type", "--delay", 30, "abc")
        self.d.key("Return")
        self.wait_row(" 2  abc\x7f")

    def ended(self, timeout=60):
        """What the process wrote until it ended, and its exit status."""
        out = b""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.s.p.stdout], [], [], left)[0]:
                self.fail(f"the process still runs after {timeout} s; it wrote {out!r}")
            chunk = os.read(self.s.p.stdout.fileno(), 4096)
            if not chunk:
                return out.decode("latin-1"), self.s.p.wait(timeout=timeout)
            out += chunk

    @LINUX_ONLY
    def test_the_close_button_leaves_the_editor(self):
        for again in (False, True):
            with self.subTest(again=again):
                self.d.close(self.window)
                self.assertEqual(self.s.read(), "")
                self.assertEqual(self.s("3 4 + ."), "7 ")
                self.s.p.stdin.write(b"0 load\n")
                self.s.p.stdin.flush()
                self.wait_row(" 2 ")
        # A press while the console has the keys is not kept for the editor.
        self.d.close(self.window)
        self.assertEqual(self.s.read(), "")
        self.d.close(self.window)
        time.sleep(0.3)
        self.s.p.stdin.write(b"0 load\n")
        self.s.p.stdin.flush()
        self.wait_row(" 2 ")
        self.assertEqual(select.select([self.s.p.stdout], [], [], 0.5)[0], [])   # no prompt
        self.d.key("Escape")
        self.assertEqual(self.s.read(), "")

    def assert_recovered(self):
        """template.recover holds the typed word abc, and template is as it was."""
        with open(self.s.path("template.recover"), "rb") as f:
            data = expand(f.read())
        want = bytearray(expand(self.image))
        want[2 * BLOCK:3 * BLOCK] = (tok(2, "abc") + want[2 * BLOCK:3 * BLOCK])[:BLOCK]
        self.assertEqual(data[:99 * BLOCK], want[:99 * BLOCK])
        self.assertEqual(data[99 * BLOCK + 24:], want[99 * BLOCK + 24:])
        with open(self.s.path("template"), "rb") as f:
            self.assertEqual(f.read(), self.image)

    def test_a_window_destroyed(self):
        self.type_word()
        self.d.xdotool("windowclose", self.window)
        self.assertEqual(self.ended(), (self.GONE + self.SAID, 1))
        self.assert_recovered()

    @unittest.skipUnless(WINDOWS, "the console's control events are Windows'")
    def test_the_console_closed_while_the_editor_runs(self):
        # The event comes as Windows sends it, on a thread of its own, and
        # the process is ended once the handler returns, so the handler
        # waits for the recovery image. The exit status is not the
        # session's to choose: the process may be ended while it exits.
        for n, (name, event) in enumerate(CONSOLE_EVENTS.items()):
            with self.subTest(event=name):
                if n:
                    self.start_editor()
                self.type_word()
                self.console_event(event, "--window", "template")
                self.assertEqual(self.ended()[0], self.SAID)
                self.assert_recovered()

    def console_event(self, event, *target):
        p = subprocess.run(EMULATOR + [CONSOLE_EVENT, str(event), *target], env=self.d.env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        self.assertEqual(p.returncode, 0, p.stdout)

    @LINUX_ONLY
    def test_a_display_lost(self):
        self.type_word()
        self.d.server.kill()
        self.assertEqual(self.ended(), (self.LOST + self.SAID, 1))
        self.assertIn("template.recover", os.listdir(self.s.folder))

    @LINUX_ONLY
    def test_sigterm_while_the_editor_runs(self):
        # The editor's loop spends most of its time in Allegro and in sleep:
        # the end waits for it to be back in the image.
        self.type_word()
        self.s.p.terminate()
        self.assertEqual(self.ended(), (self.SAID, -signal.SIGTERM))
        self.assertIn("template.recover", os.listdir(self.s.folder))

    def test_a_window_destroyed_with_nothing_changed(self):
        self.d.xdotool("windowclose", self.window)
        self.assertEqual(self.ended(), (self.GONE, 1))
        self.assertNotIn("template.recover", os.listdir(self.s.folder))


if __name__ == "__main__":
    unittest.main()
