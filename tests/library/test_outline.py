"""Outline files, header-, and the start-up script."""
import os
import shutil
import tempfile
import unittest

from bootstrap.support import Console
from harness import NO_DISPLAY, run

HEADER = b"= V4 Outline MultiLine NoSorting TabWidth=30\r\n"
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class Outline(Console):

    def test_outline_skips_its_first_line_and_headings(self):
        d = self.workdir({
            "a.otl": b"1 . this line is the header\r\n"
                     b'H="( Header )"\r\n'
                     b": sq dup * ;\r\n"
                     b'H="( Draw text [temporary])" : nowhere here ;\r\n'
                     b"outline b.otl 5 sq .\r\n"
                     b'H="NoParen" 9 .\r\n'
                     b"6 .",
            "b.otl": HEADER + b"2 .\r\n",
        })
        out = self.session("outline a.otl 4 sq .\nnowhere\n", keep=d)
        # b.otl nests inside a.otl; the heading without "( " is an unknown word.
        self.assertEqual(out, '>2 25 H="NoParen"? 6 16 >nowhere? >')

    def test_outline_frees_its_block(self):
        # After a block of the file's size is freed, the next one of that size
        # comes back at the same address; so does it after outline only if
        # outline gave its block back.
        d = self.workdir({"o.otl": HEADER + b"7 .\r\n"})
        out = self.session('" o.otl read drop dup . free outline o.otl " o.otl read drop .\n',
                           keep=d)
        first, seven, again = out.strip(">").split()
        self.assertEqual((seven, again), ("7", first))

    def test_header_minus(self):
        text = "create tx " + " ".join(f"{b} 1," for b in b"ab\nc\nd") + " "
        out = self.replies([
            text,
            "tx 6 header- swap tx - + . .",          # after the first line feed
            "tx 2 header- swap tx - + . .",          # no line feed within 2 bytes
            "tx 0 header- swap tx - + . .",          # the empty text
            "tx 2 + 4 header- swap tx - + . .",      # starts on a line feed: two lines go
            "0 0 header- . .",                       # a failed read: nothing touched
        ])
        self.assertEqual(out, ["", "3 3 ", "2 0 ", "0 0 ", "5 1 ", "0 0 "])

    def test_header_of_an_outline_file(self):
        d = self.workdir({"h.otl": HEADER + b"rest\r\nmore", "lf.otl": b"\nx\ny"})
        out = self.session('" h.otl read header- type " lf.otl read header- type\n', keep=d)
        self.assertEqual(out, ">rest\r\nmorey>")


class StartUp(unittest.TestCase):

    def test_without_a_display_the_editor_outline_leaves_the_console_usable(self):
        with open(os.path.join(SOURCE, "editor", "tessmir_03.otl"), "rb") as f:
            outline = f.read()
        for display in (None, ":99"):    # unset, and naming a server that is not there
            with self.subTest(display=display):
                r = run("3 4 + .\n", files={"tessmir_03.otl": outline}, display=display)
                self.assertEqual((r.raw, r.returncode), (NO_DISPLAY + b">7 >", 0))

    def test_a_missing_outline_is_created_empty(self):
        d = tempfile.mkdtemp(prefix="qv-start-")
        self.addCleanup(shutil.rmtree, d, True)
        r = run("5 .\n", keep=d)
        self.assertEqual((r.text, r.returncode), (">5 >", 0))
        self.assertEqual(os.path.getsize(os.path.join(d, "tessmir_03.otl")), 0)

    def test_start_up_runs_the_outline(self):
        r = run("sq .\n", files={"tessmir_03.otl": HEADER + b": sq 6 dup * ;\r\n1 .\r\n"})
        self.assertEqual(r.text, "1 >36 >")


if __name__ == "__main__":
    unittest.main()
