"""Allegro's install_allegro, bound at the console with and without a
display: it replaces the process's signal handlers, and the host puts the
kernel's back, so every kind of fault is still reported in one line."""
import os
import select
import signal
import socket
import subprocess
import time
import unittest

import display
from display import Display
from harness import COMMAND, LIBC, WINDOWS, in_mode

# The error cell after install_allegro: Allegro for Windows leaves the
# errno of its search for allegro.cfg there (2, ENOENT).
ERR = "2" if WINDOWS else "0"
INSTALL = ('" alleg42.dll from : install_allegro() [ " install_allegro 3 cimport ] ;\n'
           "variable e\n"
           "0 e 0 install_allegro() . e @ .\n")
FAULTS = [
    ("0 @", r"invalid memory access to \$00000000"),
    (": dz [ $c931 2, $99 1, $f9f7 2, ] ; 1 2 dz", "division by zero or overflow"),  # idiv 0
    (": bad [ $0b0f 2, ] ; bad", "illegal instruction"),                          # ud2
    (f'" {LIBC} from : ab [ " abort 0 cimport ] ; ab', "abort raised by a library"),
    (": deep deep deep ; deep", "invalid memory access to"),   # the return stack runs out
]


def refused_display():
    """A DISPLAY naming a TCP port on this machine where nothing listens."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    return f"127.0.0.1:{port - 6000}"


def read_until(stream, end, timeout=10):
    """What the process wrote up to and including `end`."""
    got = b""
    deadline = time.monotonic() + timeout
    while not got.endswith(end):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([stream], [], [], left)[0]:
            break
        chunk = os.read(stream.fileno(), 256)
        if not chunk:
            break
        got += chunk
    return got


class InstallAllegro(unittest.TestCase):

    def replies(self, lines, kind):
        """What each line printed after its prompt, in a session with a
        display, with DISPLAY unset, or with a display that refuses."""
        if kind == "Xvfb":
            r = Display.for_test(self, 320, 200).run("".join(l + "\n" for l in lines))
        else:
            r = display.run("".join(l + "\n" for l in lines),
                            None if kind == "unset" else refused_display())
        self.assertEqual(r.returncode, 0, r.text)
        parts = r.text.split(">")
        self.assertEqual(len(parts), len(lines) + 2, r.text)
        return parts[1:-1]

    def test_faults_after_install_allegro_are_reported(self):
        lines = INSTALL.splitlines() + [line for line, _ in FAULTS] + ["3 4 + ."]
        for kind, result in (("Xvfb", f"0 {ERR} "), ("unset", f"-1 {ERR} "),
                             ("refused", f"-1 {ERR} ")):
            with self.subTest(display=kind):
                out = self.replies(lines, kind)
                self.assertEqual(out[:3], ["", "", result])
                for (line, message), got in zip(FAULTS, out[3:]):
                    self.assertRegex(got, "^" + message + r".* at \$[0-9a-f]{8}\n$", line)
                self.assertEqual(out[-1], "7 ")

    def test_ctrl_c_after_install_allegro(self):
        d = Display.for_test(self, 320, 200)
        p = d.spawn(in_mode(COMMAND), stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=d.folder)
        p.stdin.write(INSTALL.encode())
        p.stdin.flush()
        said = f"0 {ERR} >".encode()
        self.assertEqual(read_until(p.stdout, said), b">>>" + said)
        p.stdin.write(b": spin begin again ; spin\n")
        p.stdin.flush()
        time.sleep(0.3)
        p.send_signal(signal.SIGINT)
        out, _ = p.communicate(b"3 4 + .\n", timeout=10)
        self.assertEqual(out.decode(), "interrupted\n>7 >")
        self.assertEqual(p.returncode, 0)


if __name__ == "__main__":
    unittest.main()
