"""Whether the blocks differ from the image last loaded or saved (changed?),
at the console: every byte of blocks 0 to 1999 counts, however it was
written, except the editor's own cells at the start of block 99. A save
makes its new file afresh, never through a link, and one that fails leaves
the old image and no new file."""
import os
import resource
import subprocess
import unittest

from harness import EXE, NO_DISPLAY
from support import OUTLINE
from test_edit import BLOCK, IMAGE, Session, expand, image, src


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

    def test_a_save_past_the_file_size_limit(self):
        # Start-up writes tessmir.z (about 15 KB); random blocks make an
        # image of 100 KB and more, which the limit cuts short.
        d = self.workdir({"mine": image(self.SOURCE), "tessmir_03.otl": OUTLINE})
        limit = 60 * 1024
        lines = ["sys mine", random_blocks(10, 100), "save changed? .", "3 4 + ."]
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        p = subprocess.run(
            [EXE], input="".join(l + "\n" for l in lines).encode(), stdout=subprocess.PIPE,
            cwd=d, env=env, timeout=30,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
        self.assertEqual(p.returncode, 0, p.stdout)
        self.assertEqual(p.stdout, NO_DISPLAY + b">>>the image is not saved: mine\n-1 >7 >")
        with open(os.path.join(d, "mine"), "rb") as f:
            self.assertEqual(f.read(), image(self.SOURCE))
        self.assertNotIn("mine.new", os.listdir(d))


if __name__ == "__main__":
    unittest.main()
