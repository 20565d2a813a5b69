"""Generated console sessions of wild returns and bad foreign-call counts:
each is reported (or, for a count the stack holds, made), and the console
goes on, on both platforms and in both compile modes. Every case is
followed by a line whose answer shows the console alive; a session ends
with one more. The sessions are seeded, so a failure names the seed and
the case that killed or garbled the console. Uses the whole bootstrap.

Returns go to addresses that are mapped on neither platform (the first
64 KiB, the data stack's lower guard page), so that nothing but the
kernel's own code runs after them."""
import random
import unittest

from bootstrap.support import Console

SESSIONS = 150
CASES = 5
ALIVE = "reset 11 22 + ."
ANSWER = "33 "


def target(rng):
    """An address a return may go to that nothing maps."""
    return rng.choice([0, rng.randrange(1, 65536), "system 5000 -"])


def items(rng, n):
    return " ".join(str(rng.randrange(-9, 99)) for _ in range(n))


def case(rng, n):
    """One console line of the kind the generator makes; n names its words."""
    kind = rng.randrange(6)
    if kind == 0:  # returns out of the console at the prompt
        return " ".join(["0 0;"] * rng.randrange(1, 4))
    if kind == 1:  # a word that pops its way past the console
        pops = " ".join(["pop"] * rng.randrange(1, 12))
        return f": w{n} {pops} ; w{n}"
    if kind == 2:  # a word that returns to a wild address
        pops = " ".join(["pop"] * rng.randrange(0, 6))
        return f": w{n} {pops} {target(rng)} push ; w{n}"
    bridge = rng.choice(["c_invoke", "pascal_invoke"])
    depth = rng.randrange(0, 7)
    if kind == 3:  # more arguments than the stack holds
        count = rng.choice([depth + 1, depth + rng.randrange(2, 9), rng.randrange(1, 1 << 31),
                            -rng.randrange(1, 1000), -1, 500000, 700000])
        return f"{items(rng, depth)} 0 {count} {bridge}"
    if kind == 4:  # an empty stack: the stale top is the count
        return f"reset {bridge}"
    # as many as there are, to an address of nothing, from inside a word
    count = rng.randrange(0, depth + 1)
    return f": w{n} {items(rng, depth)} {target(rng)} {count} {bridge} ; w{n}"


class Wild(Console):

    def test_generated_sessions_keep_a_living_console(self):
        for seed in range(SESSIONS):
            rng = random.Random(seed)
            lines = [case(rng, i) for i in range(CASES)]
            with self.subTest(seed=seed):
                given = "".join(f"{line}\n{ALIVE}\n" for line in lines) + "1 2 + .\n"
                out = self.session(given)
                # Each prompt's reply: a case's is its report or nothing, a
                # live line's is the answer.
                replies = out.split(">")[1:]
                for i, line in enumerate(lines):
                    alive = replies[2 * i + 1] if 2 * i + 1 < len(replies) else None
                    self.assertEqual(alive, ANSWER, f"after {line!r}: {out!r}")
                self.assertTrue(out.endswith(">3 >"), out)


if __name__ == "__main__":
    unittest.main()
