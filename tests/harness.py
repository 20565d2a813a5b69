"""Runs quorvadine as a user would: console input in, exact console output out.

Each run starts in a fresh temporary working directory (so the start-up's
outline file and any files a test writes stay out of the tree). The
executable comes from $QUORVADINE, set by CTest, and runs under
$QUORVADINE_EMULATOR when that is set (wine, for the Windows build: then
WINEPREFIX names the build tree's prefix and tests/wine.py gives the rest of
wine's settings). COMMAND is what starts it, environment() the environment
it gets, and NAMES the few names that differ between the two platforms. When $QUORVADINE_OUTLINE
names an outline file, it is copied into the working directory as
tessmir_03.otl, so the session starts with that outline compiled, unless the
test supplies its own or hands in an empty directory of its own (a first
start in an empty directory). DISPLAY is never passed on: console sessions
run without a display. When $QUORVADINE_MODE is "optimize", every session
runs with --optimize: the same transcripts then check the optimising
compile mode, except those marked exact_only (laid bytes, code addresses
and sizes, which that mode does not promise).
"""
import os
import resource
import shlex
import shutil
import subprocess
import tempfile
import unittest

import wine

EXE = os.environ.get("QUORVADINE", "quorvadine")
EMULATOR = shlex.split(os.environ.get("QUORVADINE_EMULATOR", ""))
COMMAND = EMULATOR + [EXE]
WINDOWS = EXE.lower().endswith(".exe")
WINE = bool(EMULATOR) and os.path.basename(EMULATOR[0]) == "wine"


def environment():
    """The environment a started system gets: this process's as it is now,
    DISPLAY left out, and wine's settings under wine."""
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    if WINE:
        env = wine.env(os.environ["WINEPREFIX"], env)
    return env


# Names that differ by platform: the C library a test binds functions of,
# and the exit status of a process that Ctrl-C ended at the prompt (the
# signal on Linux; STATUS_CONTROL_C_EXIT, 0xC000013A, of which wine passes
# on the low byte).
NAMES = {
    "libc": "msvcrt.dll" if WINDOWS else "libc.so.6",
    "interrupted": 0x3A if WINDOWS else -2,
    # msvcrt names the C library's data export of the environment _environ.
    "environ": "_environ" if WINDOWS else "environ",
}
LIBC = NAMES["libc"]
OUTLINE = os.environ.get("QUORVADINE_OUTLINE")
STARTUP_OUTLINE = "tessmir_03.otl"
OPTIMIZE = os.environ.get("QUORVADINE_MODE") == "optimize"
HERE = os.path.dirname(os.path.abspath(__file__))
# A bootstrap of a few raw-byte helpers, for testing the bare kernel.
PRELUDE = os.path.join(HERE, "kernel", "prelude.fth")


# What the editor's outline says at start-up when there is no display (the
# console sessions of the tests never have one). Run.stdout leaves it out;
# Run.raw keeps everything the process wrote.
NO_DISPLAY = b"no display: the editor's window stays closed, the console goes on\n"


def in_mode(cmd):
    """The command line cmd in the test's compile mode: with --optimize in
    the optimising mode."""
    cmd = list(cmd)
    if OPTIMIZE and "--optimize" not in cmd:
        cmd.append("--optimize")
    return cmd


# For a test of laid bytes, code addresses or code sizes.
exact_only = unittest.skipIf(OPTIMIZE, "laid bytes and code addresses: the exact mode only")


class Run:
    def __init__(self, stdout, returncode, cwd):
        self.raw = stdout
        self.stdout = stdout[len(NO_DISPLAY):] if stdout.startswith(NO_DISPLAY) else stdout
        self.returncode = returncode
        self.cwd = cwd

    @property
    def text(self):
        return self.stdout.decode("latin-1")


def run(lines, bootstrap=None, files=None, args=(), timeout=30, keep=None, display=None,
        fsize=None):
    """Feeds `lines` (str or bytes) to a new quorvadine process.

    bootstrap: None for the built-in text, or a path (PRELUDE for the bare
    kernel). files: {name: bytes} written into the working directory first.
    keep: a directory to run in instead of a temporary one.
    display: the DISPLAY to give the process; none by default.
    fsize: a limit in bytes on the size of the files the process writes.
    """
    data = lines.encode("latin-1") if isinstance(lines, str) else lines
    cwd = keep or tempfile.mkdtemp(prefix="qv-")
    try:
        # An empty directory of the test's own stands for a first start.
        with_outline = OUTLINE and (keep is None or os.listdir(cwd))
        for name, content in (files or {}).items():
            with open(os.path.join(cwd, name), "wb") as f:
                f.write(content)
        outline = os.path.join(cwd, STARTUP_OUTLINE)
        if with_outline and not os.path.exists(outline):
            shutil.copyfile(OUTLINE, outline)
        cmd = list(COMMAND)
        if bootstrap:
            cmd += ["--bootstrap", bootstrap]
        cmd = in_mode(cmd + list(args))
        env = environment()
        if display:
            env["DISPLAY"] = display
        limit = None
        if fsize is not None:
            def limit():
                resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, fsize))
        p = subprocess.run(cmd, input=data, stdout=subprocess.PIPE, cwd=cwd, timeout=timeout,
                           env=env, preexec_fn=limit)
        return Run(p.stdout, p.returncode, cwd)
    finally:
        if keep is None:
            shutil.rmtree(cwd, ignore_errors=True)


class ConsoleCase(unittest.TestCase):
    """Base for transcript tests. Subclasses set BOOTSTRAP and SKIP, the text
    that start-up prints before the first prompt is expected."""

    BOOTSTRAP = None
    maxDiff = None

    def session(self, lines, **kw):
        kw.setdefault("bootstrap", self.BOOTSTRAP)
        r = run(lines, **kw)
        self.assertEqual(r.returncode, 0, r.text)
        return r.text

    def transcript(self, cases):
        """cases: (input, expected output) pairs; output is everything the
        session prints, prompts included."""
        for given, expected in cases:
            with self.subTest(given=given):
                self.assertEqual(self.session(given), expected)
