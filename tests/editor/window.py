"""Sessions of the system in a window under Xvfb, and reading text back out of
screenshots.

    d = Display.for_test(self, 1280, 1024)
    s = Session(self, d)                      # the outline and ascii.gly
    s("640 480 window")                      # one console line, what it printed
    cells = read_text(d.screenshot(), 0, 0, 20)

A Session's folder (a new one, or one given) holds the outline and the
glyph file, and whatever else it is given (a system image "template" starts the editor: then there is no
prompt until the editor is left, so give prompt=False and read() later).
read_text() decodes the 10 by 16 cells of a screenshot with the glyphs of
ascii.gly: each cell's character, ink and background.
"""
import os
import select
import shutil
import struct
import subprocess
import tempfile
import time

import wine
from harness import COMMAND, EXE, WINE, in_mode
from support import OUTLINE

RUN_DIR = os.path.dirname(os.path.abspath(EXE))
GLYPHS = os.path.join(RUN_DIR, "ascii.gly")
TEMPLATE = os.path.join(RUN_DIR, "template")
# What the Footer says with a display and no image to load.
NO_TEMPLATE = "cannot open template\n"


def glyph_pack(path=GLYPHS, first=0):
    """{glyph number: (w, h, rows of pixel values)} of a glyph pack file."""
    with open(path, "rb") as f:
        data = f.read()
    count, = struct.unpack_from("<I", data)
    at, glyphs = 4, {}
    for i in range(count):
        w, h = struct.unpack_from("<II", data, at)
        pixels = data[at + 8:at + 8 + w * h]
        glyphs[first + count - 1 - i] = (w, h, [list(pixels[r * w:(r + 1) * w]) for r in range(h)])
        at += 8 + w * h
    return glyphs


class Session:
    """A system with the editor outline, started on the display and steered
    line by line: each call sends one line and gives what it printed."""

    def __init__(self, case, display, files=None, prompt=True, folder=None, command=COMMAND):
        self.folder = folder
        if folder is None:
            self.folder = tempfile.mkdtemp(prefix="qv-")
            case.addCleanup(shutil.rmtree, self.folder, True)
        files = dict(files or {})
        files.setdefault("tessmir_03.otl", OUTLINE)
        with open(GLYPHS, "rb") as f:
            files.setdefault("ascii.gly", f.read())
        for name, content in files.items():
            with open(os.path.join(self.folder, name), "wb") as f:
                f.write(content)
        self.p = display.spawn(in_mode(command), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               cwd=self.folder)
        case.addCleanup(self.p.stdout.close)
        case.addCleanup(self.p.stdin.close)
        self.start = self.read() if prompt else None

    def read(self, timeout=20):
        """What the system printed up to its next prompt."""
        got = b""
        deadline = time.monotonic() + timeout
        while not got.endswith(b">"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.p.stdout], [], [], left)[0]:
                raise AssertionError(f"no prompt; so far {got!r}" + _wine_state())
            chunk = os.read(self.p.stdout.fileno(), 4096)
            if not chunk:
                raise AssertionError(f"the system ended; it wrote {got!r}")
            got += chunk
        return got[:-1].decode("latin-1")

    def __call__(self, line, timeout=20):
        self.p.stdin.write(line.encode("latin-1") + b"\n")
        self.p.stdin.flush()
        return self.read(timeout)

    def numbers(self, line):
        return [int(n) for n in self(line).split()]

    def path(self, name):
        return os.path.join(self.folder, name)


def _wine_state():
    """Under wine, what the prefix's processes are doing (for a message)."""
    if not WINE:
        return ""
    return "\nwine processes:\n" + wine.describe(os.environ["WINEPREFIX"])


def _patterns():
    """The ink pattern of every glyph with ink, as a tuple of 0/1 rows."""
    out = {}
    for c, (w, h, rows) in glyph_pack().items():
        key = tuple(tuple(1 if v else 0 for v in row) for row in rows)
        if any(any(r) for r in key) and key not in out:
            out[key] = c
    return out


_PATTERNS = None


def read_cell(shot, x, y):
    """(character, ink, background) of the 10 by 16 cell at (x, y): a blank
    cell gives ' ' and no ink; a cell that holds no glyph gives None."""
    global _PATTERNS
    if _PATTERNS is None:
        _PATTERNS = _patterns()
    area = shot.region(x, y, 10, 16)
    colours = {v for row in area for v in row}
    if len(colours) == 1:
        return (" ", None, colours.pop())
    if len(colours) != 2:
        return None
    a, b = colours
    for ink, paper in ((a, b), (b, a)):
        key = tuple(tuple(1 if v == ink else 0 for v in row) for row in area)
        if key in _PATTERNS:
            return (chr(_PATTERNS[key]), ink, paper)
    return None


def read_text(shot, x, y, n):
    """The n cells from (x, y) rightwards, as read_cell gives them."""
    return [read_cell(shot, x + 10 * i, y) for i in range(n)]


def text_of(cells):
    """The characters of cells, '?' where a cell holds no glyph."""
    return "".join(c[0] if c else "?" for c in cells)
