"""Whole files, fload, and .z files checked against Python's zlib."""
import fcntl
import os
import random
import struct
import subprocess
import unittest
import zlib

from bootstrap.support import Console
from harness import EXE, NO_DISPLAY, WINDOWS, run
from harness import OUTLINE as OUTLINE_FILE

BLOCK = 2098176
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
with open(os.path.join(SOURCE, "editor", "tessmir_03.otl"), "rb") as f:
    OUTLINE = f.read()          # the embedded image expands to it


def dotz(data, level=9):
    stream = zlib.compress(data, level)
    return struct.pack("<I", len(stream)) + stream


class FileCase(Console):

    def contents(self, d, name):
        with open(os.path.join(d, name), "rb") as f:
            return f.read()



class Files(FileCase):

    def test_read_and_write_whole_files(self):
        data = bytes(range(256)) * 3
        d = self.workdir({"ten.txt": b"0123456789", "bin": data, "empty": b""})
        out = self.session(
            '" ten.txt read type " bin read . free " empty read . free\n'
            '" abc " ten.txt write " ten.txt read type\n'
            '" missing.txt read . free\n'
            '" bin read " copy write\n', keep=d)
        self.assertEqual(out, f">0123456789{len(data)} 0 >abc>0 >>")
        self.assertEqual(self.contents(d, "ten.txt"), b"abc")        # cut to 3 bytes
        self.assertEqual(self.contents(d, "missing.txt"), b"")       # created empty
        self.assertEqual(self.contents(d, "copy"), data)

    def test_files_that_cannot_be_opened(self):
        d = self.workdir({"held.txt": b"keep me"})
        os.mkdir(os.path.join(d, "sub"))
        with open(os.path.join(d, "held.txt"), "rb") as held:
            # Another opener holds it: another process on Linux. Wine keeps
            # Windows' sharing rules to itself, so there the session holds
            # it, through a handle opened without sharing and left open.
            fcntl.flock(held, fcntl.LOCK_EX)
            hold = '" held.txt file drop drop ' if WINDOWS else ""
            out = self.session(
                hold + '" held.txt read . . 1 .\n'
                '" new " held.txt write 2 .\n'
                '" sub read . . " nodir/x.txt file . .\n'
                'fload held.txt 3 .\n'
                '" held.txt here inflate 4 .\n'
                '" abc " sub compress 5 .\n', keep=d)
        self.assertEqual(out, ">cannot open held.txt\n0 0 1 "
                              ">cannot open held.txt\n2 "
                              ">cannot open sub\n0 0 cannot open nodir/x.txt\n0 -1 "
                              ">cannot open held.txt\n3 "
                              ">cannot open held.txt\n4 "
                              ">cannot open sub\n5 >")
        self.assertEqual(self.contents(d, "held.txt"), b"keep me")

    def test_a_write_that_fails_says_so(self):
        # /dev/full takes no byte: a full disk. The stack effects stay.
        full = "cannot write all of /dev/full\n"
        out = self.session('7 " abc " /dev/full write depth .\n'
                           '" abc " /dev/full compress depth .\n'
                           '0 0 " /dev/full write " abc " fine write depth .\n')
        self.assertEqual(out, f">{full}1 >{full}1 >1 >")

    @unittest.skipIf(WINDOWS, "a file-size limit (RLIMIT_FSIZE) is Linux's")
    def test_a_file_size_limit(self):
        # Under a limit of 10240 bytes the process lives on: the start-up's
        # tessmir.z and a longer write stop at the limit and say so.
        data = bytes(range(256)) * 100
        d = self.workdir({"in": data, "tessmir_03.otl": OUTLINE})
        r = run('" in read " out write depth . 3 4 + .\n', keep=d, fsize=10240)
        self.assertEqual((r.raw, r.returncode), (b"cannot write all of tessmir.z\n" + NO_DISPLAY +
                                                 b">cannot write all of out\n0 7 >", 0))
        self.assertEqual(os.path.getsize(os.path.join(d, "out")), 10240)
        self.assertEqual(os.path.getsize(os.path.join(d, "tessmir.z")), 10240)

    def test_files_of_4_gib_or_more_are_refused(self):
        # Sparse: 4 GiB and 11 bytes, of which the first 11 are source.
        d = self.workdir({"big.fth": b"7 . 8 . 9 ."})
        with open(os.path.join(d, "big.fth"), "r+b") as f:
            f.truncate(2**32 + 11)
        out = self.session('" big.fth read . . 1 .\nfload big.fth 2 .\n'
                           '" big.fth here inflate 3 .\n', keep=d)
        said = "too large to read big.fth\n"
        self.assertEqual(out, f">{said}0 0 1 >{said}2 >{said}3 >")

    def test_a_block_that_cannot_be_allocated(self):
        d = self.workdir()
        with open(os.path.join(d, "huge"), "wb") as f:
            f.truncate(0xFFFFFF00)                    # sparse: no 32-bit block holds it
        out = self.session('" huge read . . 1 .\nfload huge 2 .\n', keep=d)
        self.assertEqual(out, ">not enough memory to read huge\n0 0 1 "
                              ">not enough memory to read huge\n2 >")

    def test_fload_evaluates_the_whole_file(self):
        d = self.workdir({
            "a.fth": b"1 .\r\n: sq dup * ;\r\nfload b.fth\n7 sq .",   # no line end at the end
            "b.fth": b": cube dup sq * ;\n2 .",
            "s.fth": b": hi [ \" hello $compile ] ;",
        })
        out = self.session("fload a.fth 3 cube .\nfload s.fth hi type\nfload none.fth 4 .\n",
                           keep=d)
        self.assertEqual(out, ">1 2 49 27 >hello>4 >")
        self.assertTrue(os.path.exists(os.path.join(d, "none.fth")))


@unittest.skipIf(WINDOWS, "a mount namespace of its own cannot reach the wine server")
class ReadOnly(FileCase):
    """A working directory on a read-only mount (a bind mount in a mount
    namespace of its own): the reading words open for reading only."""

    def run_read_only(self, d, lines):
        script = 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" "$1" && cd "$1" && exec "$2"'
        for flags in (["-m"], ["-rm"]) if os.geteuid() == 0 else (["-rm"],):
            probe = subprocess.run(["unshare"] + flags + ["sh", "-c", script, "sh", d, "true"],
                                   stderr=subprocess.DEVNULL)
            if probe.returncode == 0:
                break
        else:
            self.skipTest("no mount namespace for a read-only mount")
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        p = subprocess.run(["unshare"] + flags + ["sh", "-c", script, "sh", d, EXE],
                           input=lines.encode(), stdout=subprocess.PIPE, env=env, timeout=30)
        self.assertEqual(p.returncode, 0)
        return p.stdout.decode("latin-1")

    def test_reading_words_on_a_read_only_mount(self):
        files = {"a.fth": b": sq dup * ;\n5 sq .", "p.z": dotz(b"hello"), "w": b"old"}
        if OUTLINE_FILE:
            with open(OUTLINE_FILE, "rb") as f:
                files["tessmir_03.otl"] = f.read()
        d = self.workdir(files)
        out = self.run_read_only(d, 'fload a.fth 3 sq .\n" a.fth read type\n'
                                    '" p.z here inflate here 5 type\n'
                                    '" none read . . " a.fth file . .\n" x 1 " w write 7 .\n')
        # The outline compiles, and only tessmir.z cannot be written; with
        # none, the start-up cannot make an empty one.
        start = ("cannot open tessmir.z\n" + NO_DISPLAY.decode() if OUTLINE_FILE
                 else "cannot open tessmir_03.otl\n")
        self.assertEqual(out, start + ">25 9 >: sq dup * ;\n5 sq .>hello>cannot open none\n0 0 "
                                      "cannot open a.fth\n0 -1 >cannot open w\n7 >")
        self.assertEqual(self.contents(d, "w"), b"old")
        self.assertEqual(sorted(os.listdir(d)), sorted(files))


class Compressed(FileCase):

    def test_compress_writes_the_z_format(self):
        rnd = random.Random(7)
        data = bytes(rnd.choice(b"abcdefgh \n") for _ in range(100000))
        d = self.workdir({"in.txt": data})
        out = self.session('" in.txt read " out.z compress " hello " h.z compress 1 .\n'
                           '" in.txt read over over " twice.z compress " twice.z compress\n',
                           keep=d)
        self.assertEqual(out, ">1 >>")
        for name, expected in [("out.z", data), ("h.z", b"hello"), ("twice.z", data)]:
            with self.subTest(name=name):
                z = self.contents(d, name)
                count, = struct.unpack("<I", z[:4])
                self.assertEqual(count, len(z) - 4)
                self.assertEqual(zlib.decompress(z[4:]), expected)

    def test_python_z_files_are_read_back(self):
        rnd = random.Random(8)
        data = bytes(rnd.randrange(256) for _ in range(5000)) + b"x" * 300000
        d = self.workdir({"p.z": dotz(data), "e.z": dotz(b"")})
        out = self.session(
            f'" p.z here inflate here {len(data)} " back write\n'
            '" p.z read drop here 8 + uncompress . here 8 + - + .\n'
            '" e.z here inflate 5 . " e.z read drop here uncompress . drop\n'
            'tessmir here uncompress . drop\n', keep=d)
        self.assertEqual(out, f">>{len(data)} 0 >5 0 >{len(OUTLINE)} >")
        self.assertEqual(self.contents(d, "back"), data)

    def test_damaged_and_oversized_images(self):
        big = dotz(b"\0" * (BLOCK + 1000))                 # expands past the block
        good = dotz(b"hello world")
        d = self.workdir({
            "short.z": b"\x05\x00",                          # less than a header
            "claims.z": struct.pack("<I", len(good) + 96) + good[4:],   # more than it holds
            "huge.z": b"\xff\xff\xff\xff" + good[4:],        # a count above 2^31
            "junk.z": struct.pack("<I", 6) + b"junk!!",
            "big.z": big,
        })
        guard = f"here {BLOCK} + "                           # 16 bytes past the block
        out = self.session(
            f"{guard} 16 85 cfill here 4 170 cfill\n"
            '" short.z here inflate " claims.z here inflate " huge.z here inflate\n'
            "here @ . \" junk.z here inflate\n"
            f'" big.z here inflate {guard} 4 dump\n'
            '" big.z read drop here uncompress . drop 1 .\n', keep=d)
        untouched = str(struct.unpack("<i", b"\xaa" * 4)[0])
        guard_cells = " ".join([str(struct.unpack("<i", b"\x55" * 4)[0])] * 4)
        damaged = "uncompress: the data is damaged or expands past 2098176 bytes\n"
        self.assertEqual(out, ">>no whole compressed stream in short.z\n"
                              "no whole compressed stream in claims.z\n"
                              "no whole compressed stream in huge.z\n"
                              f">{untouched} {damaged}"
                              f">{damaged}{guard_cells} "
                              f">{damaged}{BLOCK} 1 >")

    def test_a_stream_that_does_not_fit_is_not_written(self):
        noise = random.Random(9).randbytes(BLOCK)             # incompressible
        d = self.workdir({"noise": noise, "out.z": b"old"})
        out = self.session('" noise read " out.z compress 1 .\n', keep=d)
        self.assertEqual(out, ">cannot compress into out.z: the stream does not fit\n1 >")
        self.assertEqual(self.contents(d, "out.z"), b"old")


if __name__ == "__main__":
    unittest.main()
