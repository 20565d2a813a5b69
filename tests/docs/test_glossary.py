"""docs/glossary.md: what scripts/glossary.py makes of the sources, with an
entry for every word of the running system's dictionary, the editor
outline's included."""
import os
import re
import subprocess
import sys
import unittest

from editor.support import ROOT, Editor

GLOSSARY = os.path.join(ROOT, "docs", "glossary.md")
SCRIPT = os.path.join(ROOT, "scripts", "glossary.py")
ROW = re.compile(r"^\| `(.+?)` \| (forth|macro) \| (.*?) \| (.*?) \| (.*?) \|$")
# Walks a list from its head cell: a header is link, xt, length byte, name.
WALK = ": gw begin @ dup 0; dup 8 + count type 10 emit again ;"


def entries(text):
    """{(name, list): group} of the glossary's rows."""
    out, group = {}, None
    for line in text.split("\n"):
        if line.startswith("## "):
            group = line[3:]
        m = ROW.match(line)
        if m:
            out.setdefault((m.group(1).replace("\\|", "|"), m.group(2)), group)
    return out


class Glossary(Editor):

    def test_the_glossary_is_what_the_sources_give(self):
        # Fails on a stale glossary, and on a word whose source comment
        # gives no stack effect or no line on what it does.
        p = subprocess.run([sys.executable, SCRIPT, "--check"], capture_output=True, text=True)
        self.assertEqual((p.returncode, p.stderr), (0, ""))

    def dictionary(self, lst):
        """The names of a list, newest first, as the running system has them."""
        out = self.session(f"{WALK} {lst} last gw forth\n")
        self.assertTrue(out.startswith(">") and out.endswith("\n>"), out[-200:])
        names = out[1:-2].split("\n")
        return names[1:] if lst == "forth" else names      # gw itself is the newest

    def test_every_word_of_the_dictionary_has_an_entry(self):
        with open(GLOSSARY) as f:
            glossary = entries(f.read())
        words = {(n, lst) for lst in ("forth", "macro") for n in self.dictionary(lst)}
        self.assertGreater(len(words), 400)
        self.assertIn(("then", "macro"), words)
        self.assertIn(("$edit", "forth"), words)
        self.assertEqual(sorted(words - set(glossary)), [])
        # Nor does the glossary hold a word the system lacks, the optional
        # tools aside.
        system = {k for k, g in glossary.items() if not g.startswith("Tools")}
        self.assertEqual(sorted(system - words), [])


if __name__ == "__main__":
    unittest.main()
