"""The editor's window and its modes, read back from screenshots: a whole
frame drawn with no input at all (on taking the keys, after an image is
loaded, once the window is shown again), a mode change that is refused,
and the console's gfx that puts the working mode back."""
import os
import time
import unittest

from display import Display
from harness import WINE
from support import tokens
from window import TEMPLATE, Session, read_text, text_of

CURSOR = "\x7f"
LISTING = " 2 " + CURSOR + "an example"
STATUS = " template  block 2".ljust(72)
LEGEND = " 1 compile" + CURSOR + " 2 define  3 run  4 variable  5 macro"
TIMEOUT = 20


def template_image():
    with open(TEMPLATE, "rb") as f:
        return f.read()


def row(shot, y, n, x=0):
    return text_of(read_text(shot, x, y, n))


def wait_rows(case, display, want, timeout=TIMEOUT, x=0):
    """Waits until every row {y: text} of the screen, from x, reads its
    text; the screenshot that did. Fails with the last reading."""
    deadline = time.monotonic() + timeout
    while True:
        shot = display.screenshot()
        got = {y: row(shot, y, len(text), x) for y, text in want.items()}
        if got == want:
            return shot
        if time.monotonic() > deadline:
            case.assertEqual(got, want)
        time.sleep(0.1)


class Frames(unittest.TestCase):
    """No key, no click and no move of the mouse: the window shows the
    editor all the same."""

    def setUp(self):
        self.d = Display.for_test(self, 1280, 1024)
        # The pointer rests off the editor's window, and stays there.
        self.d.xdotool("mousemove", 1270, 1010)

    def frame(self, h=768):
        return wait_rows(self, self.d, {0: LISTING, h - 64: STATUS, h - 16: LEGEND})

    def test_a_whole_frame_with_no_input(self):
        s = Session(self, self.d, files={"template": template_image()}, prompt=False)
        self.frame()                                   # on taking the keys
        # The window hidden and shown again.
        window = self.d.find("template")
        self.d.xdotool("windowunmap", "--sync", window)
        self.d.xdotool("windowmap", "--sync", window)
        self.d.xdotool("mousemove", 1270, 1010)
        self.frame()
        # Left by the close button (no key is down), an image loaded at the
        # console and the editor started again: the load's new pages are
        # drawn on at once.
        self.d.close(window)
        self.assertEqual(s.read(), "")
        s.p.stdin.write(b"sys template 0 load\n")
        s.p.stdin.flush()
        self.frame()


class Resized(unittest.TestCase):
    """A window resized from outside is put back to its mode's size: the
    rows at the bottom stay in it."""

    @unittest.skipIf(WINE, "the Windows build leaves a resized window as it is")
    def test_a_window_resized_from_outside(self):
        d = Display.for_test(self, 1280, 1024)
        d.xdotool("mousemove", 1270, 1010)
        Session(self, d, files={"template": template_image()}, prompt=False)
        want = {0: LISTING, 768 - 64: STATUS, 768 - 16: LEGEND}
        wait_rows(self, d, want)
        window = d.find("template")
        for size in [(640, 480), (1200, 900), (320, 200)]:
            with self.subTest(size=size):
                d.xdotool("windowsize", window, *size)
                wait_rows(self, d, want)
                deadline = time.monotonic() + TIMEOUT
                while True:
                    geometry = d.xdotool("getwindowgeometry", window).stdout
                    if "Geometry: 1024x768" in geometry or time.monotonic() > deadline:
                        break
                    time.sleep(0.1)
                self.assertIn("Geometry: 1024x768", geometry)
                # Nothing drawn right of the window or below it.
                shot = d.screenshot()
                self.assertEqual((shot.pixel(1024, 767 - 16), shot.pixel(100, 768)), (0, 0))


class Modes(unittest.TestCase):
    """A mode that cannot be set once one works leaves the working one."""

    def setUp(self):
        self.d = Display.for_test(self, 1280, 1024)

    @unittest.skipIf(WINE, "wine refuses full screen at a size its screen does not have")
    def test_alt_enter_however_short(self):
        # xdotool's chord holds Alt for no time at all: the Alt held as
        # Enter went down counts, once a chord. Full screen at 1024 by 768
        # shows the editor in the middle of the 1280 by 1024 screen.
        s = Session(self, self.d, files={"template": template_image()}, prompt=False)
        wait_rows(self, self.d, {0: LISTING})
        self.d.focus("template")
        for x, y in [(128, 128), (0, 0)]:
            with self.subTest(at=(x, y)):
                self.d.key("alt+Return")
                wait_rows(self, self.d, {y: LISTING, y + 768 - 64: STATUS}, x=x)
        # A click soon after the mode is set lands where the pointer is.
        self.d.click(10 * 11 + 3, 32 + 8)                  # on sq, in "cube dup sq"
        wait_rows(self, self.d, {32: " cube dup" + CURSOR + "sq"})
        self.d.key("Escape")
        self.assertEqual(s.read(), "")
        self.assertEqual(s.numbers("smode @ . vw @ . vh @ ."), [2, 1024, 768])

    def test_a_refused_mode_keeps_the_working_one(self):
        s = Session(self, self.d)
        # With no mode yet, a refused one falls back to 512 by 384.
        self.assertEqual(s("2000 100 window smode @ . vw @ . vh @ . side . bottom ."),
                         "window size out of range: 320 by 240 to 1280 by 800\n2 512 384 512 384 ")
        # Once one works, a refused one puts it back, with pages of its own
        # to draw on, and says so.
        s("640 480 window")
        self.assertEqual(s("2000 100 window smode @ . vw @ . vh @ . side . bottom ."),
                         "window size out of range: 320 by 240 to 1280 by 800; kept 640 by 480\n2 640 480 640 480 ")
        self.assertEqual(s("640 6000 fit smode @ . vw @ . vh @ ."),
                         "window size out of range: 320 by 240 to 1280 by 800; kept 640 by 480\n2 640 480 ")
        out = s.numbers("pages @ . pages 4 + @ .")
        self.assertNotIn(0, out)
        self.assertNotEqual(out[0], out[1])
        s("video pen $ff0000 paper repaint")
        shot = self.d.screenshot()
        self.assertEqual([shot.pixel(0, 0), shot.pixel(639, 479)], [0xFF0000, 0xFF0000])


SOURCE = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "editor", "template.tok")


def sized(w, h):
    """The template's image with a window of w by h in block 99."""
    with open(SOURCE) as f:
        text = f.read()
    text = text.replace("cells 2 1024 768 2 0 2", f"cells 2 {w} {h} 2 0 2")
    return tokens.compressed(tokens.image(tokens.parse(text), 2000))


NAMES = [" 1 compile" + CURSOR + " 2 define  3 run  4 variable  ",
         " 5 macro  6 postpone  7 string  8 comment  "]
DIGITS = " 1" + CURSOR + " 2  3  4  5  6  7  8  "


class Layout(unittest.TestCase):
    """The rows below the listing, whole in every window: the status line,
    and the legend on one row, on two, or its digits alone."""

    def check(self, screen, stored, window, legend):
        d = Display.for_test(self, *screen)
        Session(self, d, files={"template": sized(*stored)}, prompt=False)
        w, h = window
        low = h - 16 * (3 + len(legend))
        want = {0: LISTING, low: " template  block 2 ", low + 48: legend[0]}
        if len(legend) == 2:
            want[h - 16] = legend[1]
        shot = wait_rows(self, d, want)
        # The window is w by h: nothing drawn right of it or below it.
        self.assertEqual((shot.pixel(w - 1, h - 1), shot.pixel(w - 1, low + 47)), (0, 0x0000FF))
        if w < shot.width:
            self.assertEqual(shot.pixel(w, low + 47), 0)

    def test_the_legend_by_width(self):
        # The Windows build makes a window a multiple of 4 pixels wide.
        one = [NAMES[0] + NAMES[1][1:]]
        for size, legend, windows in [((1024, 768), one, None),
                                      ((830, 600), one, ((828, 600), NAMES)),
                                      ((640, 480), NAMES, None), ((512, 384), NAMES, None),
                                      ((430, 300), NAMES, ((428, 300), [DIGITS])),
                                      ((420, 300), [DIGITS], None), ((320, 240), [DIGITS], None)]:
            window = size
            if WINE and windows:
                window, legend = windows
            with self.subTest(size=size):
                self.check((1280, 1024), size, window, legend)

    @unittest.skipIf(WINE, "wine's screen is the size its prefix was made on")
    def test_a_window_that_fits_the_screen(self):
        # 1024 by 768 on an 800 by 600 screen: the largest size that fits.
        self.check((800, 600), (1024, 768), (640, 480), NAMES)
        self.check((640, 480), (640, 480), (512, 384), NAMES)


if __name__ == "__main__":
    unittest.main()
