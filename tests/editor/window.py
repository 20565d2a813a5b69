"""Sessions of the system in a window under Xvfb.

    d = Display.for_test(self, 1280, 1024)
    s = Session(self, d)                      # the outline and ascii.gly
    s("640 480 window")                      # one console line, what it printed

A Session's folder holds the outline and the glyph file, and whatever else
it is given (a system image "template" starts the editor: then there is no
prompt until the editor is left, so give prompt=False and read() later).
"""
import os
import select
import shutil
import struct
import subprocess
import tempfile
import time

from harness import EXE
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

    def __init__(self, case, display, files=None, prompt=True):
        self.folder = tempfile.mkdtemp(prefix="qv-")
        case.addCleanup(shutil.rmtree, self.folder, True)
        files = dict(files or {})
        files.setdefault("tessmir_03.otl", OUTLINE)
        with open(GLYPHS, "rb") as f:
            files.setdefault("ascii.gly", f.read())
        for name, content in files.items():
            with open(os.path.join(self.folder, name), "wb") as f:
                f.write(content)
        self.p = display.spawn([EXE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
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
                raise AssertionError(f"no prompt; so far {got!r}")
            chunk = os.read(self.p.stdout.fileno(), 4096)
            if not chunk:
                raise AssertionError(f"the system ended; it wrote {got!r}")
            got += chunk
        return got[:-1].decode("latin-1")

    def __call__(self, line):
        self.p.stdin.write(line.encode("latin-1") + b"\n")
        self.p.stdin.flush()
        return self.read()

    def numbers(self, line):
        return [int(n) for n in self(line).split()]

    def path(self, name):
        return os.path.join(self.folder, name)
