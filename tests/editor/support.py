"""Sessions that start with the editor's outline compiled.

The outline is the copy beside the executable (build/run/), or the file
named by $QUORVADINE_OUTLINE. `tokens` is the project's token-image builder
(scripts/tokens.py); `blocks` writes its raw blocks into the working
directory and copies them into the block area at the start of the session.
"""
import os
import sys

from bootstrap.support import Console
from harness import EXE

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import tokens  # noqa: E402

OUTLINE_PATH = os.environ.get("QUORVADINE_OUTLINE") or os.path.join(
    os.path.dirname(os.path.abspath(EXE)), "tessmir_03.otl")
with open(OUTLINE_PATH, "rb") as _f:
    OUTLINE = _f.read()

BLOCK = 1024
# A byte printer ( a n -- ) and a cell for an address; the outline has c@.
BYTES = ": b. 0 more for dup c@ . 1 + loop drop ;; then 2drop ; variable start"


def block_file(source, first=0):
    """The raw bytes of a token source, from block `first` on."""
    data = tokens.image(tokens.parse(source))
    return data[first * BLOCK:]


class Editor(Console):
    """Console sessions with the real outline in the working directory."""

    def session(self, lines, outline=OUTLINE, files=None, **kw):
        files = dict(files or {})
        files.setdefault("tessmir_03.otl", outline)
        return super().session(lines, files=files, **kw)

    def blocks(self, source, lines, at=0, **kw):
        """Replies to `lines` after the token source's blocks were copied into
        the block area from block `at` on (the source's own block numbers
        count from there)."""
        load = f'" t.blk read {at} block cmove'
        return self.replies(lines, prelude=[BYTES, load],
                            files={"t.blk": block_file(source)}, **kw)
