"""The README's first console session, fed to the system as a user would
type it, prints the same bytes as the README shows (on either build), and
the count of kernel words it gives is the word table's."""
import os
import re
import unittest

from harness import run

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def first_session():
    """The lines typed and the bytes written of the README's first indented
    block that starts with a prompt: each line is what the system wrote,
    up to its last prompt, then what was typed there."""
    with open(os.path.join(ROOT, "README.md")) as f:
        text = f.read()
    block = re.search(r"\n\n((?:    .*\n)+)", text[text.index("\n    >") - 1:]).group(1)
    typed, written = [], ""
    for line in block.splitlines():
        line = line[4:]
        at = line.rindex(">") + 1
        written += line[:at]
        typed.append(line[at:])
    return typed, written


class Readme(unittest.TestCase):

    def test_the_first_session_prints_what_the_readme_shows(self):
        typed, written = first_session()
        self.assertEqual(typed[-1], "bye")
        r = run("".join(line + "\n" for line in typed))
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, written.encode())

    def test_the_count_of_kernel_words_is_the_word_tables(self):
        with open(os.path.join(ROOT, "kernel", "words.h")) as f:
            rows = len(re.findall(r"^    X\(", f.read(), re.M))
        with open(os.path.join(ROOT, "README.md")) as f:
            said = int(re.search(r"kernel of (\d+) native\s+words", f.read()).group(1))
        self.assertEqual(said, rows)


if __name__ == "__main__":
    unittest.main()
