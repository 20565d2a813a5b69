"""rnd over many draws, and the seeding at start-up, checked against an
MT19937 written here from the published algorithm."""
import time
import unittest

from bootstrap.support import Console


def mt19937(seed, count):
    """The first outputs of MT19937 seeded with init_genrand(seed)."""
    mt = [seed & 0xFFFFFFFF]
    for i in range(1, 624):
        mt.append((1812433253 * (mt[-1] ^ (mt[-1] >> 30)) + i) & 0xFFFFFFFF)
    out, index = [], 624
    while len(out) < count:
        if index == 624:
            for k in range(624):
                y = (mt[k] & 0x80000000) | (mt[(k + 1) % 624] & 0x7FFFFFFF)
                mt[k] = mt[(k + 397) % 624] ^ (y >> 1) ^ (0x9908B0DF if y & 1 else 0)
            index = 0
        y = mt[index]
        index += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        y ^= y >> 18
        out.append(y)
    return out


DRAWS = ": draws ( n k- ) for dup rnd . loop drop ;"


class Random(Console):

    def test_rnd_stays_in_range(self):
        out = self.replies([f"{n} 2000 draws" for n in (10, -10, 1, -1, 0, 3, -2147483648)],
                           prelude=[DRAWS])
        ten, minus_ten, one, minus_one, zero, three, lowest = [
            [int(v) for v in line.split()] for line in out]
        self.assertEqual(set(ten), set(range(10)))              # every value comes up
        self.assertEqual(set(minus_ten), set(range(-9, 1)))
        self.assertEqual(set(one) | set(minus_one) | set(zero), {0})
        self.assertEqual(set(three), {0, 1, 2})
        self.assertTrue(all(-2147483648 < v <= 0 for v in lowest))
        self.assertGreater(len(set(lowest)), 1900)

    def test_seeded_once_at_start_from_the_local_time(self):
        fields = ": w@ @ 65535 and ; : fields 8 for t 7 i - + 2* + w@ . loop ;"
        before = time.localtime()
        out = self.replies(["fields tbrnd() u. tbrnd() u. tbrnd() u."], prelude=[fields])
        after = time.localtime()
        values = [int(v) for v in out[0].split()]
        year, month, _, day, hour, minute, second, ms = values[:8]
        self.assertIn((year, month, day, hour, minute),
                      [(t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min)
                       for t in (before, after)])
        self.assertLess(second, 60)
        self.assertLess(ms, 1000)
        # The first draws are MT19937's for the seed second + 65536 ms.
        self.assertEqual(values[8:], mt19937(second + 65536 * ms, 3))

    def test_reseeding(self):
        out = self.replies([
            "5489 rndinit() tbrnd() u. tbrnd() u.",
            "t 3 cells + @ rndinit() tbrnd() u. t 3 cells + @ .",
            "5489 rndinit() skip tbrnd() u.",
        ], prelude=[": skip 20 for tbrnd() drop loop ;"])
        self.assertEqual(out[0].split(), [str(v) for v in mt19937(5489, 2)])
        first, seed = map(int, out[1].split())
        self.assertEqual(first, mt19937(seed, 1)[0])
        self.assertEqual(int(out[2]), mt19937(5489, 21)[20])


if __name__ == "__main__":
    unittest.main()
