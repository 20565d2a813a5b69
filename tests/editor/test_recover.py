"""Whether the blocks differ from the image last loaded or saved (changed?),
at the console: every byte of blocks 0 to 1999 counts, however it was
written, except the editor's own cells at the start of block 99."""
import unittest

from support import tokens
from test_edit import Session, image, src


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


if __name__ == "__main__":
    unittest.main()
