"""Helpers for transcripts against the built-in bootstrap.

Console lines go in one session; `replies` hands back what each line printed
after its prompt. `laid` compiles code between `]` and `[` at here (no
header, no return byte) and gives back the bytes it laid.
"""
import os
import re
import shutil
import subprocess
import tempfile

from harness import ConsoleCase

# Console helpers: macros cannot be typed, so a callable c@ and a byte printer.
BYTES = ": c@ c@ ; : b. 0 more for dup c@ . 1 + loop drop ;; then 2drop ; variable start"


def hexbytes(text):
    """'89 46 FC' -> [0x89, 0x46, 0xfc]"""
    return [int(b, 16) for b in text.split()]


def cell(n):
    """A 32-bit value as four little-endian bytes."""
    return list((n & 0xFFFFFFFF).to_bytes(4, "little"))


def lit(n):
    """The twelve bytes of a compiled literal."""
    return hexbytes("89 46 FC 8D 76 FC C7 C0") + cell(n)


def objdump(code):
    """Intel-syntax instructions of the bytes, as objdump reads them."""
    with tempfile.NamedTemporaryFile(suffix=".bin") as f:
        f.write(bytes(code))
        f.flush()
        listing = subprocess.run(
            ["objdump", "-D", "-b", "binary", "-m", "i386", "-M", "intel", f.name],
            stdout=subprocess.PIPE, text=True, check=True).stdout
    out = []
    for line in listing.splitlines():
        m = re.match(r"\s*[0-9a-f]+:\s+(?:[0-9a-f]{2} )+\s*(\S.*)", line)
        if m:
            out.append(re.sub(r"\s+", " ", m.group(1)).strip())
    return out


class Console(ConsoleCase):
    """Sessions with the built-in bootstrap; start-up must print STARTUP."""

    STARTUP = ""

    def session(self, lines, **kw):
        out = super().session(lines, **kw)
        self.assertTrue(out.startswith(self.STARTUP), out[:200])
        return out[len(self.STARTUP):]

    def workdir(self, files=None):
        """A working directory holding the given files, removed after the test."""
        d = tempfile.mkdtemp(prefix="qv-")
        self.addCleanup(shutil.rmtree, d, True)
        for name, content in (files or {}).items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(content)
        return d

    def replies(self, lines, prelude=(), **kw):
        """What each line printed after its prompt (none may print '>')."""
        given = list(prelude) + list(lines)
        out = self.session("".join(line + "\n" for line in given), **kw)
        parts = out.split(">")
        self.assertEqual(len(parts), len(given) + 2, out)
        return parts[1 + len(prelude):-1]

    def laid(self, codes):
        """The bytes that each code laid when compiled at here."""
        lines = [f"here start ! ] {code} [ reset start @ here over - + b." for code in codes]
        return [[int(n) for n in out.split()] for out in self.replies(lines, prelude=[BYTES])]

    def stack_after(self, cases):
        """cases: (code, inputs) pairs; code is compiled into a word that runs
        on the inputs. Gives what .s shows afterwards, for each case."""
        lines = [f": t {code} ; {inputs} t .s reset" for code, inputs in cases]
        return [out.split() for out in self.replies(lines)]
