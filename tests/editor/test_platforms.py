"""The Windows build's editor against the Linux build's: the template's
editor in a window of the same size, on the same block, draws the same
pixels under wine as on Linux. Part of the Windows build's suite, which is
told where the Linux build's executable is ($QUORVADINE_LINUX)."""
import os
import time
import unittest

from display import Display
from harness import COMMAND
from window import TEMPLATE, Session, read_text

LINUX = os.environ.get("QUORVADINE_LINUX")
W, H = 1024, 768          # the template's window
FIRST_ROW = " 2 \x7fan example"


def text_of(cells):
    return "".join(c for c, _, _ in cells)


class SamePixels(unittest.TestCase):

    def frame(self, command):
        """The window's pixels once the editor shows block 2."""
        d = Display.for_test(self, 1280, 1024)
        with open(TEMPLATE, "rb") as f:
            Session(self, d, files={"template": f.read()}, prompt=False, command=command)
        d.focus("template")
        deadline = time.monotonic() + 20
        while True:
            shot = d.screenshot()
            if text_of(read_text(shot, 0, 0, len(FIRST_ROW))) == FIRST_ROW:
                break
            self.assertLess(time.monotonic(), deadline, "the editor did not show block 2")
            time.sleep(0.2)
        time.sleep(0.5)  # a few more frames: the cursor and the bars settle
        return d.screenshot().region(0, 0, W, H)

    @unittest.skipUnless(LINUX, "needs the Linux build ($QUORVADINE_LINUX)")
    def test_the_editor_draws_what_the_linux_build_draws(self):
        windows = self.frame(COMMAND)
        linux = self.frame([LINUX])
        differ = [(x, y) for y in range(H) for x in range(W) if windows[y][x] != linux[y][x]]
        self.assertEqual(differ[:10], [], f"{len(differ)} pixels differ")


if __name__ == "__main__":
    unittest.main()
