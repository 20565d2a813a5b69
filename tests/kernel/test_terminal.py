"""The console in a terminal, as a person types at it: the console's own
line editing and echo, a typed line shown on one row as it was typed, the
answer after it. The same screen on Linux and under wine."""
import os
import shutil
import tempfile
import unittest

from harness import COMMAND, OUTLINE, STARTUP_OUTLINE, environment, in_mode
from terminal import Terminal


class Typing(unittest.TestCase):

    def start(self):
        d = tempfile.mkdtemp(prefix="qv-")
        self.addCleanup(shutil.rmtree, d, True)
        if OUTLINE:
            shutil.copyfile(OUTLINE, os.path.join(d, STARTUP_OUTLINE))
        t = Terminal(self, in_mode(COMMAND), cwd=d, env=environment())
        # The first prompt: whatever start-up said is on the rows above it.
        rows = t.wait(lambda rows: [r for r in rows if r][-1:] == [">"], "first prompt")
        return t, max(i for i, r in enumerate(rows) if r)

    def test_a_typed_line_echoes_on_one_row(self):
        t, at = self.start()
        # A slip taken back with Backspace: the console edits the line, and
        # the word never reaches the interpreter.
        t.type("3 4 + x")
        t.key("BSpace")
        t.type(".")
        t.key("Enter")
        t.wait(lambda rows: rows[at + 1].startswith("7 "), "answer 7")
        t.type("2 3 * .")
        t.key("Enter")
        rows = t.wait(lambda rows: rows[at + 2].startswith("6 "), "answer 6")
        self.assertEqual(rows[at], ">3 4 + .")
        # The answer, then the prompt and the next line as it was typed.
        self.assertTrue(rows[at + 1].startswith("7 >"), rows)
        self.assertTrue(rows[at + 1].endswith(">2 3 * ."), rows)
        self.assertEqual([r for r in rows[at + 3:] if r], [])
        self.assertNotIn("^M", "".join(rows))
        t.type("bye")
        t.key("Enter")
        self.assertEqual(t.ended(), 0)


if __name__ == "__main__":
    unittest.main()
