#!/usr/bin/env python3
"""Takes docs/editor.png: the template's editor on block 2 under Xvfb.

    scripts/screenshot.py [--out FILE]

It starts its own Xvfb (the tests' fixture, tests/display.py), runs the
built system from build/run/ in a fresh folder, moves the cursor a few
tokens on, types a word and takes the editor's 1024 by 768 window.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUN = os.path.join(ROOT, "build", "run")
sys.path.insert(0, os.path.join(ROOT, "tests"))
from display import Display  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=os.path.join(ROOT, "docs", "editor.png"))
    args = ap.parse_args()
    folder = tempfile.mkdtemp(prefix="qv-shot-")
    for name in ("tessmir_03.otl", "ascii.gly", "template"):
        shutil.copy(os.path.join(RUN, name), folder)
    d = Display(1280, 1024)
    try:
        p = d.spawn([os.path.join(RUN, "quorvadine")], cwd=folder, stdin=subprocess.PIPE,
                    stdout=subprocess.DEVNULL)
        d.focus("template")
        time.sleep(0.5)
        for key in ["Down", "Down", "Right", "Right"]:
            d.key(key, hold=0.08)
        d.type("square")
        time.sleep(0.5)
        shot = d.screenshot()
        subprocess.run(["convert", shot.path, "-crop", "1024x768+0+0", "+repage", args.out],
                       check=True)
        p.stdin.close()
    finally:
        d.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
