"""The Xvfb fixture itself, with no window of the system's."""
import os
import subprocess
import unittest

import harness
import wine
from display import Display

# Under wine every screen of the fixture is wine's one size (display.py).
WINE_SCREEN = [int(n) for n in wine.SCREEN.split("x")[:2]]


def size(w, h):
    return WINE_SCREEN if harness.WINE else [w, h]


class Fixture(unittest.TestCase):

    def test_server_screenshots_and_stop(self):
        before = os.environ.get("DISPLAY")
        a = Display.for_test(self, 320, 200)
        b = Display(64, 48)   # a second server at the same time gets its own number
        try:
            self.assertNotEqual(a.name, b.name)
            geometry = b.xdotool("getdisplaygeometry").stdout.split()
        finally:
            b.stop()
        self.assertEqual([int(n) for n in geometry], size(64, 48))
        self.assertEqual(os.environ["DISPLAY"], a.name)
        w, h = size(320, 200)
        self.assertEqual([int(n) for n in a.xdotool("getdisplaygeometry").stdout.split()], [w, h])

        shot = a.screenshot()
        self.assertEqual([shot.width, shot.height], [w, h])
        self.assertEqual({shot.pixel(0, 0), shot.pixel(w - 1, h - 1)}, {0})

        # Paint the root window with known pixels and read them back: x is
        # the column, y the row.
        image = os.path.join(a.folder, "bg.png")
        subprocess.run(["convert", "-size", "320x200", "xc:#123456", "-fill", "#ff8000",
                        "-draw", "point 300,10", image], check=True)
        subprocess.run(["display", "-window", "root", image], timeout=10)
        shot = a.screenshot()
        self.assertEqual(shot.pixel(300, 10), 0xFF8000)
        self.assertEqual(shot.region(299, 9, 3, 2), [[0x123456] * 3,
                                                    [0x123456, 0xFF8000, 0x123456]])
        with self.assertRaises(IndexError):
            shot.pixel(w, 0)

        server = a.server
        a.stop()
        self.assertIsNotNone(server.poll())
        self.assertEqual(os.environ.get("DISPLAY"), before)
        self.assertFalse(os.path.exists(a.folder))


if __name__ == "__main__":
    unittest.main()
