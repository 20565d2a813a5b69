"""Generated hostile input: damaged blocks edited with hostile arguments,
damaged system images, and saves under a file size limit.

Every case is drawn from one seeded generator (QV_HOSTILE_SEED, 18 by
default; QV_HOSTILE_CASES sets the number of edit cases), so a failure
names a case that the same seed brings back. Around every edit the session
sums the memory the edit must not touch (the block area outside the block
being edited and outside the editor's cells of block 99, and the colour
interpreter's code, which lies after the block area), and the sums must
agree; a fault is allowed, a change outside the block is not. Each session
ends with the console's answer to 3 4 + . and the whole run is bounded by
the sessions' timeouts.
"""
import os
import random
import shutil
import tempfile
import unittest
import zlib

from harness import WINDOWS, run
from support import OUTLINE, tokens

BLOCK = 1024
AREA = 32768
IMAGE = 2000 * BLOCK
SEED = int(os.environ.get("QV_HOSTILE_SEED", "18"))
CASES = int(os.environ.get("QV_HOSTILE_CASES", "300"))
TIMEOUT = 120
MAGENTA = 5

# sum ( a n -- h ): a hash of the n bytes at a, a cell at a time; span
# ( f t -- h ): of the bytes f to t of the block area; code ( -h ): of the
# colour interpreter's words; mix ( h h -- h ).
PRELUDE = [
    ": sum ( an-h ) 2/ 2/ 0 less= 2drop 0 ;; then swap a! 0 swap "
    "for @+ + dup 2* 2* 2* 2* 2* + loop ;",
    ": span ( ft-h ) over - + swap (blocks) + swap sum ;",
    ": mix ( hh-h ) swap dup 2* 2* 2* + xor ;",
    ": code ( -h ) [ ' wlen ] literal [ ' act ] literal over - + sum ;",
    "variable before variable cases",
    "create nm 64 allot nm 64 97 cfill",
]


def cell(n):
    return (n & 0xFFFFFFFF).to_bytes(4, "little")


def token(rnd, colour=None, length=None):
    colour = rnd.randrange(8) if colour is None else colour
    length = rnd.randrange(1, 32) if length is None else length
    out = bytes([colour << 5 | length]) + bytes(rnd.randrange(33, 127) for _ in range(length))
    return out + cell(rnd.randrange(2**32)) if colour == MAGENTA else out


def tokens_up_to(rnd, limit):
    out = b""
    while True:
        t = token(rnd)
        if len(out) + len(t) > limit:
            return out
        out += t


def damaged_block(rnd):
    """1024 bytes of one of several kinds of damaged or odd token text; the
    bytes past 1024 a last token would take are cut off."""
    kind = rnd.randrange(7)
    if kind == 0:                                  # noise
        return rnd.randbytes(BLOCK)
    if kind == 1:                                  # well formed, some room left
        text = tokens_up_to(rnd, rnd.randrange(0, 1000))
    elif kind == 2:                                # full to offset 1022 or 1023
        text = tokens_up_to(rnd, 1023)
        text += bytes([6 << 5 | 31]) + b"w" * 31
    elif kind == 3:                                # a last token past the block's end
        text = tokens_up_to(rnd, rnd.randrange(990, 1020))
        text += token(rnd, rnd.choice([MAGENTA, rnd.randrange(8)]), rnd.randrange(1, 32))
    elif kind == 4:                                # a magenta value cell from 1023 on
        length = rnd.randrange(1, 20)
        text = tokens_up_to(rnd, 1022 - length)
        text += bytes(1022 - length - len(text)) + token(rnd, MAGENTA, length)
    elif kind == 5:                                # text after a gap of zero bytes
        text = tokens_up_to(rnd, 300) + bytes(rnd.randrange(1, 40)) + tokens_up_to(rnd, 300)
    else:                                          # nameless tokens of every colour
        text = bytes(rnd.choice([0x20, 0x40, 0x60, 0x80, 0xA0, 0xC0, 0xE0, 0x41, 0x61])
                     for _ in range(rnd.randrange(1, 200)))
    text = text[:BLOCK]
    return text + bytes(BLOCK - len(text))


NUMBERS = [-2**31, -1000, -5, -1, 0, 1, 2, 5, 31, 32, 36, 40, 255, 256, 1023, 1024, 2**31 - 1]
ADDRESSES = ["nm", "0", "5", "-4", "here", "(blocks)", "4 block 1000 +"]


def number(rnd):
    return rnd.choice(NUMBERS) if rnd.random() < 0.8 else rnd.randrange(-2**31, 2**31)


def address(rnd, b):
    if rnd.random() < 0.15:
        return f"{b} block {rnd.randrange(-40, 1064)} +"
    return rnd.choice(ADDRESSES)


def edit(rnd, b):
    """One editing word with hostile arguments, for block b."""
    choice = rnd.randrange(12)
    if choice == 0:
        return f"{address(rnd, b)} {number(rnd)} insert"
    if choice == 1:
        return f"{rnd.randrange(-10, 20)} ecolor ! recolor"
    if choice == 2:
        return "cut"
    if choice == 3:
        return "paste"
    if choice == 4:
        return f"{address(rnd, b)} {number(rnd)} cpush"
    if choice == 5:
        return "cpop 2drop"
    if choice == 6:
        return f"findcur {number(rnd)} room"
    if choice == 7:
        return rnd.choice([f"{number(rnd)} ecur !", f"{number(rnd)} +cur", "end", "top",
                           "back", "forward", "findcur"])
    if choice == 8:        # refused ranges, or the block being edited itself
        n, m = rnd.choice([(number(rnd), number(rnd)), (0, 100000), (-1, 1), (32767, 2),
                           (b, 1), (b, 0)])
        if 0 <= n <= 32767 and 0 <= m <= 32768 - n and (n, m) not in ((b, 1), (b, 0)):
            n = -1
        return f"{n} {m} erase"
    if choice == 9:        # blocks outside the area
        return f"{rnd.choice([-1700, -1, 32768, 2**31 - 1, -2**31])} load"
    if choice == 10:
        return f"{rnd.randrange(-10, 20)} ecolor ! nm {rnd.randrange(1, 40)} insert"
    return f"{rnd.randrange(0, 40)} ecur ! cut paste"


def regions(b):
    """( from to ) byte ranges of the block area that editing block b must
    not change: every block but b, without the editor's six cells of block
    99, up to block 2200, and the last eight blocks."""
    cut = sorted([(b * BLOCK, (b + 1) * BLOCK), (99 * BLOCK, 99 * BLOCK + 24)])
    out, at = [], 0
    for f, t in cut:
        out.append((at, f))
        at = t
    out.append((at, 2200 * BLOCK))
    out.append(((AREA - 8) * BLOCK, AREA * BLOCK))
    return out


def outside(b):
    """Forth that leaves the hash of what editing block b must not change."""
    parts = [f"{f} {t} span" for f, t in regions(b)]
    return " ".join([parts[0]] + [p + " mix" for p in parts[1:]] + ["code mix"])


def outside_of(cuts):
    """Forth that leaves the hash of blocks 0 to 2199 and the last eight,
    without the byte ranges cut (sorted, within the first 2200 blocks),
    and of the colour interpreter's code."""
    out, at = [], 0
    for f, t in cuts:
        out.append((at, f))
        at = t
    out += [(at, 2200 * BLOCK), ((AREA - 8) * BLOCK, AREA * BLOCK)]
    parts = [f"{f} {t} span" for f, t in out]
    return " ".join([parts[0]] + [p + " mix" for p in parts[1:]] + ["code mix"])


def edit_failures(replies, cases, seed):
    """The cases of a session of edits whose first line said something or
    whose last line did not end with -1 (every check held): one line each."""
    at, bad = 1, []
    for i, b, ecur, edits in cases:
        said = replies[at:at + len(edits) + 2]
        at += len(edits) + 2
        if said[0] != "" or not said[-1].endswith("-1 "):
            bad.append(f"seed {seed} case {i}: block {b}, cursor {ecur}, "
                       f"{' / '.join(edits)}: {said!r}")
    return bad


class Hostile(unittest.TestCase):
    maxDiff = None

    def session(self, lines, files, check):
        """Runs the lines after the prelude; check(replies) gives the cases
        that went wrong, from what each line printed. Then the session must
        have ended well, with the console's answer to 3 4 + . """
        r = run("".join(line + "\n" for line in PRELUDE + lines + ["3 4 + ."]),
                files={"tessmir_03.otl": OUTLINE, **files}, timeout=TIMEOUT)
        replies = r.text.split(">")[1 + len(PRELUDE):]
        self.assertEqual(check(replies + [""] * len(lines))[:10], [])
        self.assertEqual((r.returncode, replies[len(lines):]), (0, ["7 ", ""]), r.text[-400:])

    def test_edits_stay_inside_their_block(self):
        rnd = random.Random(SEED)
        data, lines, cases = b"", [], []
        for i in range(CASES):
            b = rnd.choice([n for n in range(2, 1999) if n not in (98, 99)])
            data += damaged_block(rnd) + rnd.randbytes(BLOCK)      # block b, then b + 1
            ecur = rnd.choice([0, 1, 5, 31, 200, 2**31 - 1, -1, rnd.randrange(60)])
            edits = [edit(rnd, b) for _ in range(rnd.randrange(1, 4))]
            lines.append(f"cases @ {i * 2 * BLOCK} + {2 * BLOCK} {b} block cmove "
                         f"{b} eblk ! {ecur} ecur ! {rnd.randrange(8)} ecolor ! "
                         f"{outside(b)} before !")
            lines += edits
            lines.append(f"{outside(b)} before @ = . reset")
            cases.append((i, b, ecur, edits))

        self.session(['" cases read drop cases !'] + lines, {"cases": data},
                     lambda replies: edit_failures(replies, cases, SEED))

    def test_block_99_and_block_numbers_out_of_range(self):
        # Block 99 holds the editor's own cells: the editing words leave it
        # as it is, and every other block too; only the colour and the
        # cursor among its cells may change. A block number outside 0 to
        # 1999 edits the block it is kept to, and nothing else changes.
        rnd = random.Random(SEED + 3)
        cells = 99 * BLOCK
        data, lines, cases = b"", [], []
        for i in range(max(CASES // 3, 1)):
            given = rnd.choice([99, 99, 99, -1, -2**31, 2000, 5000, 2**31 - 1])
            b = min(max(given, 0), 1999)
            if b == 99:
                cuts = [(cells + 12, cells + 20)]          # ecolor, ecur
            else:                                          # the block, ecolor, ecur, eblk
                cuts = sorted([(b * BLOCK, (b + 1) * BLOCK), (cells + 12, cells + 24)])
            data += damaged_block(rnd)
            ecur = rnd.choice([0, 1, 5, 31, 200, 2**31 - 1, -1, rnd.randrange(60)])
            edits = []
            while len(edits) < rnd.randrange(1, 5):
                e = edit(rnd, b)
                if not e.endswith(("erase", "load")):     # not editing words
                    edits.append(e)
            lines.append(f"cases @ {i * BLOCK} + {BLOCK} {b} block cmove "
                         f"2 smode ! 640 vw ! 480 vh ! {given} eblk ! {ecur} ecur ! "
                         f"{rnd.randrange(8)} ecolor ! {outside_of(cuts)} before !")
            lines += edits
            lines.append(f"{outside_of(cuts)} before @ = blk @ {b} = and . reset")
            cases.append((i, given, ecur, edits))

        self.session(['" cases read drop cases !'] + lines, {"cases": data},
                     lambda replies: edit_failures(replies, cases, SEED + 3))

    def test_damaged_images_leave_the_blocks(self):
        # Every damaged copy either loads the same 2000 blocks or is refused:
        # blocks 0 to 4095 keep their hash. Block 4096 on is where an image
        # expands before it is copied in; the bytes past that room must stay.
        rnd = random.Random(SEED + 1)
        source = "white good\ngreen x\nblock 5\nred five\nblock 99\ncells 2 640 480 6 3 5\n"
        good = tokens.compressed(tokens.image(tokens.parse(source), 2000))
        room = 4096 * BLOCK + 2049 * BLOCK
        keep = f"0 {4096 * BLOCK} span {room} {room + 64 * BLOCK} span mix " \
               f"{(AREA - 8) * BLOCK} {AREA * BLOCK} span mix code mix"
        files, lines = {"good": good}, ['" good loadsys']
        for i in range(40):
            damaged = bytearray(good)
            kind = i % 5
            if kind == 0:
                for _ in range(rnd.randrange(1, 8)):
                    damaged[rnd.randrange(len(damaged))] ^= 1 << rnd.randrange(8)
            elif kind == 1:
                damaged = damaged[:rnd.randrange(len(damaged))]
            elif kind == 2:
                damaged[:4] = cell(rnd.choice([0, 1, len(good) - 5, len(good), 2**31, 2**32 - 1,
                                               rnd.randrange(2**32)]))
            elif kind == 3:
                damaged += rnd.randbytes(rnd.randrange(1, 3000))
            else:
                at = rnd.randrange(4, len(damaged))
                damaged[at:at + 64] = rnd.randbytes(64)
            files[f"d{i}"] = bytes(damaged)
            lines.append(f'{keep} before ! " d{i} loadsys {keep} before @ = .')

        def check(replies):
            bad = [f"the good image: {replies[0]!r}"] if replies[0] else []
            return bad + [f"seed {SEED + 1} image d{i}: {r!r}"
                          for i, r in enumerate(replies[1:len(lines)]) if not r.endswith("-1 ")]
        self.session(lines, files, check)

    @unittest.skipIf(WINDOWS, "a file-size limit (RLIMIT_FSIZE) is Linux's")
    def test_saves_under_a_file_size_limit(self):
        # The image on disk is either the old one or the whole new one (the
        # old one below its size, the new one with room to spare), no
        # NAME.new stays, and the session goes on.
        rnd = random.Random(SEED + 2)
        source = "white img\ngreen x\nblock 99\ncells 2 640 480 6 0 0\n"
        old = tokens.compressed(tokens.image(tokens.parse(source), 2000))
        for limit, saved in ((0, False), (512, False), (rnd.randrange(len(old)), False),
                             (rnd.randrange(len(old), 3 * len(old)), None), (2**24, True)):
            with self.subTest(limit=limit):
                d = tempfile.mkdtemp(prefix="qv-")
                self.addCleanup(shutil.rmtree, d, True)
                r = run('" img loadsys 2 block 4000 77 cfill save 3 4 + .\n',
                        files={"tessmir_03.otl": OUTLINE, "img": old}, keep=d, fsize=limit)
                self.assertEqual(r.returncode, 0, r.text)
                # Blocks left unsaved go to the recovery image at the end,
                # which the limit stops in the same way.
                text = r.text
                for tail in ("the blocks not saved could not be written to img.recover\n",
                             "the blocks not saved are in img.recover\n"):
                    text = text[:-len(tail)] if text.endswith(tail) else text
                self.assertTrue(text.endswith("7 >"), r.text)
                with open(os.path.join(d, "img"), "rb") as f:
                    now = f.read()
                self.assertNotIn("img.new", os.listdir(d))
                self.assertNotIn("img.recover.new", os.listdir(d))
                if saved is not None:
                    self.assertEqual(now != old, saved)
                if now != old:
                    content = zlib.decompress(now[4:])
                    self.assertEqual(int.from_bytes(now[:4], "little"), len(now) - 4)
                    self.assertEqual(content[2 * BLOCK:6 * BLOCK], b"\x4d" * 4000 + bytes(96))


if __name__ == "__main__":
    unittest.main()
