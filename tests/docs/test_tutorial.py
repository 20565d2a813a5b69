"""docs/tutorial.md: every console example, run in a fresh system with the
editor's outline, tools.fth and the tutorial's own files beside it, answers
as shown. Addresses change from run to run: any eight hexadecimal digits
stand for any other eight."""
import os
import re
import unittest

from editor.support import ROOT, Editor
from harness import EXE, LIBC, OPTIMIZE, WINDOWS

TUTORIAL = os.path.join(ROOT, "docs", "tutorial.md")
with open(os.path.join(os.path.dirname(os.path.abspath(EXE)), "tools.fth"), "rb") as _f:
    TOOLS = _f.read()
FENCE = re.compile(r"^```(\S*)(?: (\S+))?\n(.*?)^```\n", re.S | re.M)


def examples(text):
    """The console blocks, and the files that ```forth NAME blocks hold."""
    sessions, files = [], {}
    for kind, name, body in FENCE.findall(text):
        if kind == "console":
            sessions.append(body)
        elif kind == "forth" and name:
            files[name] = body.encode("latin-1")
    return sessions, files


def typed(block):
    """The lines typed in a block, and what the system writes meanwhile: the
    block less each line's text after its prompt and the line feed that
    the terminal echoes for it."""
    lines, written = [], ""
    for line in block.split("\n")[:-1]:
        if ">" in line:
            at = line.index(">") + 1
            if line[at:]:
                lines.append(line[at:])
                written += line[:at]
                continue
            written += line
            continue
        written += line + "\n"
    return lines, written


def masked(text):
    return re.sub(r"\b(0x)?[0-9a-f]{8}\b", "########", text)


class Tutorial(Editor):

    def test_every_example_answers_as_shown(self):
        with open(TUTORIAL) as f:
            sessions, files = examples(f.read())
        self.assertGreater(len(sessions), 10)
        self.assertIn("square.fth", files)
        files["tools.fth"] = TOOLS
        for block in sessions:
            lines, written = typed(block)
            # see, .h and bytes show laid code, which the optimising mode
            # does not promise.
            if OPTIMIZE and any(re.search(r"(^| )(see|\.h|bytes)( |$)", l) for l in lines):
                continue
            with self.subTest(example=lines[0]):
                if WINDOWS:
                    # The C library has its Windows name there, and see has
                    # no Capstone to disassemble with.
                    lines = [l.replace('" libc.so.6 from', f'" {LIBC} from') for l in lines]
                    if any(l.startswith("see ") for l in lines):
                        self.skipTest("no Capstone DLL for the Windows build")
                out = self.session("".join(l + "\n" for l in lines), files=files)
                self.assertEqual(masked(out), masked(written))


if __name__ == "__main__":
    unittest.main()
