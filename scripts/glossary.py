#!/usr/bin/env python3
"""Writes docs/glossary.md from the stack-effect comments of the sources.

    scripts/glossary.py [--out FILE] [--check]

Every word that the kernel's word table (kernel/words.h), the bootstrap files, the editor
outline and tools.fth define gets an entry: its list, its stack effect, one
line on what it does and, for a macro, the bytes it lays. --check writes
nothing and fails when the glossary on disk differs from what the sources
give. Either way the script fails, naming each word, when a word lacks a
stack effect or a line on what it does (or a macro the bytes it lays): the
remedy is a comment in the source, never an edit of the glossary.

Where the script looks:

Kernel (kernel/*.cpp). A comment line `// NAMES ( effect ) text` describes
the words NAMES (the names of the word table); the lines of the same
comment that follow it continue the text. A comment without NAMES, trailing
the line of forth_word(label), macro_word(label) or variable_word(label),
or directly above it, describes that label's word.

Forth sources (bootstrap/*.fth, editor/tessmir_03.otl, tools/tools.fth). A
definition is `: NAME` (also a second entry point inside a definition),
`create NAME`, `variable NAME`, or `" export " NAME cvar`. Its comments:
the ( ... ) right after NAME; the ( ... ) after its closing ; on that line,
or on the lines after it that hold nothing but such comments; for create
and variable, the ( ... ) on the rest of its line. The first of them that
starts with an effect gives the effect: compact, ( ac-n ), or spelled out,
( a n -- x ), ended by a comma or colon when text follows. Text after the
effect, or a comment without one, is what the word does; a part "lays
BYTES" is what a macro lays. Failing such text, the first sentence of the
// comment directly above the definition's line serves, when the
definition starts that line. Some entries follow from the code: a variable
or a created word pushes its address ( -a ); `: X X ;` is the compiled
copy of macro X; a binding `[ " FUNCTION k import ]` or cimport calls the
library's function.
"""
import argparse
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KERNEL = os.path.join(ROOT, "kernel")
BOOTSTRAP = os.path.join(ROOT, "bootstrap")
OUTLINE = os.path.join(ROOT, "editor", "tessmir_03.otl")
TOOLS = os.path.join(ROOT, "tools", "tools.fth")
GLOSSARY = os.path.join(ROOT, "docs", "glossary.md")

COMPACT = re.compile(r"^[A-Za-z0-9$]*-[A-Za-z0-9$]*$")
# "// NAMES ( effect ) text": a comment line that describes the words NAMES.
NAMED = re.compile(r"^((?:\S+ )+)\( ([^()]*?) \)\s*(.*)$")


class Entry:
    def __init__(self, name, lst, where):
        self.name, self.list, self.where = name, lst, where
        self.effect = None      # the text between ( and ), or None
        self.text = None        # one line on what it does
        self.lays = None        # for a macro: what it lays

    def missing(self):
        gaps = []
        if not self.effect:
            gaps.append("stack effect")
        if not self.text:
            gaps.append("what it does")
        if self.list == "macro" and not self.lays:
            gaps.append("the bytes it lays")
        return gaps


def is_effect(s):
    s = s.strip()
    return bool(COMPACT.match(s)) or s == "--" or s.startswith("-- ") or s.endswith(" --") \
        or " -- " in s


def split_effect(comment):
    """( effect, rest ) of a comment's text; effect None when it has none."""
    c = " ".join(comment.split())
    first = c.split(" ", 1)[0].rstrip(",:;")
    if COMPACT.match(first):
        rest = c[len(first):].lstrip(",:; ")
        return first, rest
    if "--" in c:
        at = c.index("--")
        m = re.search(r"[,:;] ", c[at:])
        effect = c[:at + m.start()] if m else c
        if is_effect(effect):
            return effect.strip(), c[len(effect):].lstrip(",:; ")
    return None, c


def split_lays(text):
    """( what it does, what it lays ) of a comment's text after the effect."""
    m = re.search(r"(?:^|[,:;] |\band )lays\b ?", text)
    if not m:
        return text.strip(" .") or None, None
    does = text[:m.start()].strip(" ,:;.") or None
    return does, text[m.end():].strip(" .") or "nothing"


def first_sentence(lines):
    text = " ".join(" ".join(lines).split())
    m = re.search(r"\.(\s|$)", text)
    return (text[:m.start()] if m else text).strip() or None


# --- the kernel ---------------------------------------------------------------

def kernel_entries():
    with open(os.path.join(KERNEL, "words.h")) as f:
        table = re.findall(r'^    X\("([^"]*)", (forth|macro), (\w+)\)', f.read(), re.M)
    by_name, by_label = {}, {}
    definer = re.compile(r"\b(?:forth_word|macro_word|variable_word)\((\w+)")
    pattern = re.compile(r"^((?:\S+ )*?)\( ([^()]*?) \)((?: or \( [^()]*? \))*)(.*)$")

    def parse(text):
        m = pattern.match(text)
        if not m or not is_effect(m.group(2)):
            return None
        names = m.group(1).split()
        # ( a ) or ( b ) keeps both: the effect is "a ) or ( b".
        effect = m.group(2) + (" )" + m.group(3)[:-2] if m.group(3) else "")
        return names, effect, re.sub(r"^[:,]", "", m.group(4).strip()).strip()

    for fname in sorted(os.listdir(KERNEL)):
        if not fname.endswith(".cpp"):
            continue
        with open(os.path.join(KERNEL, fname)) as f:
            lines = f.read().split("\n")
        current = None          # [names, effect, text lines, line number]
        found = []
        for i, line in enumerate(lines):
            stripped = line.strip()
            code, _, trailing = line.partition("//")
            if stripped.startswith("//"):
                body = stripped[2:].strip()
                p = parse(body)
                if p:
                    current = [p[0], p[1], [p[2]], i]
                    found.append(current)
                elif current is not None and body:
                    current[2].append(body)
                else:
                    current = None
                continue
            # The line after a comment: an unnamed entry there describes it.
            m = definer.search(code)
            if current is not None and not current[0] and m:
                current[0] = ["@" + m.group(1)]
            current = None
            if trailing and m:
                p = parse(trailing.strip())
                if p and not p[0]:
                    found.append([["@" + m.group(1)], p[1], [p[2]], i])
        for names, effect, text, i in found:
            where = f"kernel/{fname}:{i + 1}"
            for n in names:
                target = by_label if n.startswith("@") else by_name
                target.setdefault(n.lstrip("@"), (effect, " ".join(text), where))
    out = []
    for name, lst, label in table:
        e = Entry(name, lst, "kernel/words.h")
        found = by_name.get(name) or by_label.get(label)
        if found:
            e.effect, text, e.where = found
            e.text, e.lays = split_lays(first_sentence([text]) or "")
        out.append(e)
    return out


# --- Forth sources ------------------------------------------------------------

class Def(Entry):
    def __init__(self, name, lst, where, kind, first_on_line, above):
        super().__init__(name, lst, where)
        self.kind = kind                # ":" "create" "variable" "cvar"
        self.first_on_line = first_on_line
        self.above = above              # the // comment directly above its line
        self.own = []                   # the comment right after the name
        self.after = []                 # comments after it ends
        self.body = []                  # the words of a colon definition
        self.binding = None             # (function, k, import|cimport, library)
        self.export = None              # cvar: the export's name


def words_of(line):
    """(kind, text) items of a source line: 'word', 'paren' (a ( ... )
    comment's text), 'rest' (a // or heading comment's text)."""
    items, i, n = [], 0, len(line)
    expect_name = False
    while i < n:
        while i < n and line[i] in " \t":
            i += 1
        if i >= n:
            break
        j = i
        while j < n and line[j] not in " \t":
            j += 1
        w = line[i:j]
        if expect_name:
            items.append(("word", w))
            expect_name = False
        elif w == "(":
            k = line.find(")", j)
            k = n if k < 0 else k
            items.append(("paren", line[j + 1:k].strip()))
            j = k + 1
        elif w == "//" or w == 'H="(':
            items.append(("rest", line[j:].strip()))
            break
        elif w == '(")':
            k = line.find(")", j)
            items.append(("word", w))
            j = n if k < 0 else k + 1
        else:
            items.append(("word", w))
            expect_name = w in (":", "create", "variable", '"', "'", "m:", "f:")
        i = j
    return items


def forth_entries(path, group_of):
    """Definitions of a Forth source, with the group each belongs to:
    group_of(line, number) gives the group a line starts, or None."""
    with open(path, encoding="latin-1") as f:
        lines = f.read().replace("\r\n", "\n").split("\n")
    rel = os.path.relpath(path, ROOT)
    defs = []
    lst, group = "forth", None
    in_def = bracket = False
    current = None              # the colon definition being read
    trailing = None             # the definition whose after-comments come now
    strings, library = [], None
    above = []                  # the // comment lines just read

    named_docs = []             # (NAMES, effect, text) of "// NAMES ( effect ) text" lines

    def define(name, kind, first, number):
        d = Def(name, lst, f"{rel}:{number}", kind, first, list(above))
        d.group = group
        defs.append(d)
        return d

    for number, line in enumerate(lines, 1):
        group = group_of(line, number) or group
        items = words_of(line)
        if not items:
            above, trailing = [], None
            continue
        if all(k != "word" for k, _ in items):
            if line.lstrip().startswith("//"):
                above.append(items[0][1])
                doc = NAMED.match(items[0][1])
                if doc and is_effect(doc.group(2)):
                    named_docs.append((doc.group(1).split(), doc.group(2), doc.group(3)))
                trailing = None
            elif trailing is not None and line[:1] in " \t":
                trailing.after += [t for k, t in items if k == "paren"]
            continue
        trailing = None
        words = 0               # word items read so far on this line
        pending = first = None  # a word that takes the next word, and where it stood
        named = None            # the definition whose name was the last item
        for kind, text in items:
            if kind == "rest":
                break
            if kind == "paren":
                if named is not None:
                    named.own.append(text)
                elif trailing is not None:
                    trailing.after.append(text)
                named = None
                continue
            named = None
            words += 1
            if pending:
                if pending == '"':
                    strings.append(text)
                elif pending in (":", "create", "variable"):
                    named = define(text, pending, first, number)
                    if pending == ":":
                        current, in_def = named, True
                    else:
                        trailing = named
                elif in_def:
                    current.body.append(text)
                pending = None
                continue
            if text in ('"', "'", "m:", "f:"):
                pending = text
                if in_def and text != '"':
                    current.body.append(text)
                continue
            if in_def and not bracket:
                if text == ";":
                    in_def, trailing, current = False, current, None
                elif text == ":":
                    pending, first = ":", words == 1
                else:
                    bracket = text == "["
                    current.body.append(text)
                continue
            if in_def:
                if text in ("]", "]#"):
                    bracket = False
                elif text in ("import", "cimport") and strings:
                    current.binding = (strings[-1], current.body[-1], text, library)
                current.body.append(text)
                continue
            if text in (":", "create", "variable"):
                pending, first = text, words == 1
            elif text in ("macro", "forth"):
                lst = text
            elif text == "cvar" and len(strings) >= 2:
                trailing = define(strings[-1], "cvar", False, number)
                trailing.export, trailing.library = strings[-2], library
            elif text == "from" and strings:
                library = strings[-1]
        above = []
    # Such a line counts only when every one of its NAMES is defined here.
    defined = {d.name for d in defs}
    docs = {}
    for names, effect, text in named_docs:
        if all(n in defined for n in names):
            for n in names:
                docs.setdefault(n, (effect, text))
    for d in defs:
        d.named = docs.get(d.name)
    return [(d.group, d) for d in defs]


def resolve(d, macros):
    """Fills in effect, text and lays from a definition's comments and code."""
    comments = d.own + d.after
    for c in comments:
        effect, rest = split_effect(c)
        does, lays = split_lays(rest)
        if effect and not d.effect:
            d.effect = effect
        if does and not d.text:
            d.text = does
        if lays and not d.lays:
            d.lays = lays
    if getattr(d, "named", None):
        effect, text = d.named
        does, lays = split_lays(text)
        d.effect = d.effect or effect
        d.text = d.text or does
        d.lays = d.lays or lays
    if d.kind in ("create", "variable", "cvar") and not d.effect:
        d.effect = "-a"
    if d.kind == "cvar" and not d.text:
        d.text = f"the address of {d.export}, a data export of {d.library}"
    if d.binding and not d.text and d.body[0] == "[" and d.body[3:] in (["]"], ["]", "drop"]):
        function, k, how, library = d.binding
        k = {"0": "no arguments", "1": "1 argument"}.get(k, f"{k} arguments")
        side = "the function" if how == "import" else "the caller"
        d.text = f"calls {function} of {library} with {k}; {side} removes them"
    body = [w for w in d.body]
    if d.kind == ":" and d.list == "forth" and body == [d.name] and d.name in macros:
        m = macros[d.name]
        d.effect = d.effect or m.effect
        d.text = d.text or f"the macro {d.name} as a word to call: {m.text}"
    if not d.text and d.first_on_line and d.above:
        d.text = first_sentence(d.above)
        first = d.text.split(" ", 1)[0] if d.text else ""
        if first and not (len(first) > 1 and first.isupper()):
            d.text = d.text[0].lower() + d.text[1:]


# --- the glossary -------------------------------------------------------------

def bootstrap_groups():
    out = []
    for fname in sorted(os.listdir(BOOTSTRAP)):
        if not fname.endswith(".fth"):
            continue
        path = os.path.join(BOOTSTRAP, fname)
        with open(path) as f:
            title = next((l.strip()[2:].strip() for l in f if l.strip().startswith("//")), fname)
        out.append((title, path))
    return out


def heading(line, number):
    m = re.match(r'^H="\( (.*) \)"', line)
    return "Editor: " + m.group(1) if m else None


def collect():
    """[(group title, [Entry])] in the order the system compiles them."""
    groups = [("Kernel", kernel_entries())]
    macros = {}
    sources = []
    for title, path in bootstrap_groups():
        sources.append((path, lambda line, number, t=title: t if number == 1 else None))
    sources.append((OUTLINE, heading))
    if os.path.exists(TOOLS):
        sources.append((TOOLS, lambda line, number: "Tools (tools.fth)" if number == 1 else None))
    for e in groups[0][1]:
        if e.list == "macro":
            macros[e.name] = e
    for path, group_of in sources:
        for g, d in forth_entries(path, group_of):
            resolve(d, macros)
            if d.list == "macro":
                macros[d.name] = d
            if not groups or groups[-1][0] != g:
                groups.append((g, []))
            groups[-1][1].append(d)
    return groups


def cell(s):
    return s.replace("|", "\\|")


def render(groups):
    out = [
        "# Glossary",
        "",
        "Every word of the kernel, the bootstrap and the editor outline, and of",
        "the optional tools.fth, grouped by where it is defined, in the order the",
        "system compiles them. Generated by `scripts/glossary.py` from the stack-",
        "effect comments of the sources: change a comment there, not this file.",
        "",
        "Stack effects are written with the top item rightmost, in the sources'",
        "compact form ( ac-n ) with one letter an item (a address, c count or",
        "character, n number, f flag, x any item or an execution token, $ a",
        "string pair; in the editor and the bindings also z a zero-terminated",
        "name, h a handle, b a bitmap, p a pen, s a slot, e an event), or",
        "spelled out ( a n -- x ). A macro runs while a",
        "definition is compiled and lays code; its effect is that of the code it",
        "lays, and its last column says which bytes it lays (n: the form laid",
        "after a literal n, which it folds in). A word defined again shadows the",
        "earlier one for code compiled afterwards: both entries stay.",
        "",
    ]
    for title, entries in groups:
        out += [f"## {title}", "", "| word | list | stack effect | what it does | lays |",
                "|---|---|---|---|---|"]
        for e in entries:
            effect = f"( {e.effect} )" if e.effect else ""
            out.append(f"| `{cell(e.name)}` | {e.list} | {cell(effect)} | {cell(e.text or '')} "
                       f"| {cell(e.lays or '') if e.list == 'macro' else ''} |")
        out.append("")
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--out", default=GLOSSARY)
    ap.add_argument("--check", action="store_true",
                    help="fail when the glossary on disk is not what the sources give")
    args = ap.parse_args()
    groups = collect()
    text = render(groups)
    gaps = [f"{e.where}: {e.name} ({e.list}): no {', no '.join(e.missing())}"
            for _, entries in groups for e in entries if e.missing()]
    if args.check:
        with open(args.out) as f:
            if f.read() != text:
                gaps.insert(0, f"{os.path.relpath(args.out, ROOT)} is not what the sources give:"
                               " run scripts/glossary.py")
    else:
        with open(args.out, "w") as f:
            f.write(text)
    for g in gaps:
        print(g, file=sys.stderr)
    return 1 if gaps else 0


if __name__ == "__main__":
    sys.exit(main())
