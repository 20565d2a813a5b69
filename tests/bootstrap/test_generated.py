"""Generated programs compiled in the exact and in the optimising mode must
print the same results and leave the same stacks."""
import os
import tempfile
import unittest

import generated
from harness import run

# Programs per session, and sessions: every program is taken back with
# empty before the next, so the sessions stay small.
PROGRAMS = int(os.environ.get("GENERATED_PROGRAMS", 60))
SESSIONS = int(os.environ.get("GENERATED_SESSIONS", 8))


def session(seeds, args):
    lines = [generated.PRELUDE, "mark"]
    for seed in seeds:
        lines += generated.program(seed) + ["empty"]
    with tempfile.TemporaryDirectory() as cwd:
        r = run("\n".join(lines) + "\n", args=args, keep=cwd, timeout=120)
    return r.returncode, r.text.split(">")


class BothModes(unittest.TestCase):
    maxDiff = None

    def test_same_output_in_both_modes(self):
        for s in range(SESSIONS):
            seeds = range(s * PROGRAMS, (s + 1) * PROGRAMS)
            with self.subTest(seeds="%d-%d" % (seeds[0], seeds[-1])):
                exact_rc, exact = session(seeds, [])
                fast_rc, fast = session(seeds, ["--optimize"])
                self.assertEqual(exact_rc, 0)
                if fast != exact or fast_rc != exact_rc:
                    # Name the first program whose replies differ.
                    at = next((i for i, (a, b) in enumerate(zip(exact, fast)) if a != b),
                              min(len(exact), len(fast)))
                    lines = 2
                    for seed in seeds:
                        src = generated.program(seed) + ["empty"]
                        if at < lines + len(src):
                            break
                        lines += len(src)
                    self.fail("seed %d differs at reply %d:\n  exact %r\n  optimized %r\n%s" % (
                        seed, at, exact[at] if at < len(exact) else None,
                        fast[at] if at < len(fast) else None, "\n".join(src)))


if __name__ == "__main__":
    unittest.main()
