"""Random programs over the stack, arithmetic, comparison, flow-control, loop
and memory words, for comparing the exact and the optimising compile modes.

Every definition takes two items and leaves one, ( a b -- c ); the
generator tracks the depth of the stack through every construct, so a body
never reaches below its inputs, both paths of a conditional leave the same
depth, and every loop ends (a for count of 1 to 3, a begin loop counted down
in a variable of its own). `program(seed)` gives the source of one program:
its definitions, then lines that run each of them on a few inputs and print
what they leave, the cells they wrote and the stack.
"""
import os
import random
import re

VALUES = [0, 1, 2, 3, 5, 7, -1, -2, 100, 255, 256, 1000, 65535, -100000, 2147483647,
          -2147483648, 123456789]
UNARY = ["-", "not", "2*", "2/", "cells"]
BINARY = ["+", "and", "or", "xor", "*", "=", "<", ">", "min", "max"]
TESTS_KEEP1 = ["-zero", "zero", "negative"]
TESTS_KEEP2 = ["less", "more", "less=", "more="]
VARIABLES = ["gv0", "gv1", "gv2"]
MAX_DEPTH = 7
# Steps that leave the stack as it was and that the optimising mode folds
# away entirely.
CODE_FREE = [["1", "drop"], ["dup", "drop"], ["0", "+"], ["swap", "swap"], ["7", "drop", "0", "xor"]]
# Macros that fold a literal laid just before them.
FOLDING = ["+", "xor", "and", "or"]

PRELUDE = ("variable gv0 variable gv1 variable gv2 variable gc0 variable gc1 "
           "create gbuf 132 allot")


# Rough sizes of what the exact mode lays, to keep a conditional's body
# within its one-byte branch: the size column of the optimiser's word table.
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
with open(os.path.join(ROOT, "kernel", "optimizer_words.h")) as _f:
    SIZES = {name: int(size) for name, size in
             re.findall(r'^    X\(\w+,\s+"((?:[^"\\]|\\.)*)",.*?(\d+)\)', _f.read(), re.M)}


def cost(toks):
    return sum(12 if t.lstrip("-").isdigit() else SIZES.get(t, 8) for t in toks)


class Gen:
    def __init__(self, rnd, words):
        self.r = rnd
        self.words = words  # earlier definitions, each ( a b -- c )

    def lit(self):
        return str(self.r.choice(VALUES))

    def seq(self, d, out, budget, ctx):
        """Tokens that take the stack from depth d to depth out."""
        toks = []
        for _ in range(self.r.randint(0, budget)):
            toks += self.step(d, budget, ctx)
            d = ctx["d"]
        toks += self.settle(d, out)
        return toks

    def settle(self, d, out):
        toks = []
        while d > out:
            toks.append(self.r.choice(["+", "drop", "nip", "xor", "*", "min", "or"]) if d >= 2
                        else "drop")
            d -= 1
        while d < out:
            toks.append(self.r.choice([self.lit(), "dup"] if d else [self.lit()]))
            d += 1
        return toks

    def step(self, d, budget, ctx):
        r = self.r
        choices = ["lit"]
        if d >= 1:
            choices += ["unary", "dup", "drop", "mem1", "test1", "if", "for"]
        if d >= 2:
            choices += ["binary", "binary", "swap", "over", "nip", "mem2", "test2", "testlit",
                        "2dup", "2drop", "cmpif", "exit", "alutest", "litu+"]
            if not ctx["loop"]:
                choices.append("exit0")
            if self.words and not ctx["loop"]:
                choices.append("call")
        if d >= 3:
            choices += ["rot", "-rot", "u+"]
        if ctx["nest"] < 2:
            choices.append("begin")
        if d >= MAX_DEPTH - 1:
            choices = [c for c in choices if c in ("binary", "drop", "nip", "2drop", "mem2", "u+")]
        c = r.choice(choices)
        delta = 0
        if c == "lit":
            toks, delta = [self.lit()], 1
        elif c == "unary":
            toks = [r.choice(UNARY)]
        elif c == "binary":
            toks, delta = [r.choice(BINARY)], -1
        elif c in ("dup", "over"):
            toks, delta = [c], 1
        elif c in ("drop", "nip"):
            toks, delta = [c], -1
        elif c in ("swap", "rot", "-rot"):
            toks = [c]
        elif c == "2dup":
            toks, delta = ["2dup"], 2
        elif c == "2drop":
            toks, delta = ["2drop"], -2
        elif c == "u+":
            toks, delta = ["u+"], -1
        elif c == "litu+":
            toks = [self.lit(), "u+"]
        elif c == "mem1":
            v = r.choice(VARIABLES)
            toks, delta = r.choice([
                ([v, "!"], -1), ([v, "+!"], -1), ([v, "@", "+"], 0),
                (["63", "and", "gbuf", "+", "c@"], 0), (["63", "and", "gbuf", "+", "@"], 0),
                (["gbuf", str(r.randint(0, 127)), "+", "c!"], -1),
                (["dup", v, "!", v, "@", "+"], 0), (["a!", "a"], 0),
                # the address is still needed after the fetch
                (["63", "and", "gbuf", "+", "dup", "@", "swap", "c@", "xor"], 0),
            ])
        elif c == "mem2":
            toks, delta = r.choice([
                (["63", "and", "gbuf", "+", "c!"], -2), (["127", "and", "gbuf", "+", "!"], -2),
                (["127", "and", "gbuf", "+", "+!"], -2), (["swap", r.choice(VARIABLES), "!"], -1),
            ])
        elif c in ("test1", "test2", "testlit", "if", "cmpif", "alutest"):
            if c == "test1":
                head, inner = [r.choice(TESTS_KEEP1)], d
            elif c == "test2":
                # dup drop: a literal just before would be folded into the test.
                head, inner = ["dup", "drop", r.choice(TESTS_KEEP2)], d
            elif c == "testlit":
                head, inner = [self.lit(), r.choice(TESTS_KEEP2)], d
            elif c == "if":
                head, inner = ["if"], d - 1
            elif c == "alutest":
                # tested straight after the arithmetic that made it
                op = r.choice(["+", "and", "or", "xor"])
                if r.random() < 0.5:
                    head, inner = [op, "if"], d - 2
                else:
                    head, inner = [op, r.choice(TESTS_KEEP1)], d - 1
            else:
                head, inner = [r.choice(["=", "<", ">"]), "if"], d - 2
            sub = dict(ctx, d=inner)
            body = self.seq(inner, inner, max(1, budget // 2), sub)
            if r.random() < 0.3 and not ctx["loop"]:
                body = self.settle(inner, 1) + [";;"]
            # The exact mode's branch reaches 127 bytes.
            if cost(body) > 90:
                body = []
            toks = head + body + ["then"]
            delta = inner - d
        elif c == "exit":
            # An early exit when the top two compare so: ( x y -- x y ) or the word ends.
            if ctx["loop"] or ctx["nest"]:
                toks = ["swap"]
            else:
                toks = ["dup", "drop", r.choice(TESTS_KEEP2)] + self.settle(d, 1) + [";;", "then"]
        elif c == "exit0":
            # 0; leaves the word when the top is 0, with one item left on
            # either path; what follows it lays no code in the optimising
            # mode, and must not make 0; a jump.
            toks = self.settle(d, 1) + ["dup", "0;"] + r.choice(CODE_FREE)
            delta = 1 - d
        elif c == "for":
            sub = dict(ctx, loop=True, nest=ctx["nest"] + 1, d=d, counted=True)
            body = self.loop_body(d, budget, sub)
            toks = [str(r.randint(1, 3)), "for"] + body + ["loop"]
        elif c == "begin":
            var = "gc%d" % ctx["nest"]
            sub = dict(ctx, loop=True, nest=ctx["nest"] + 1, d=d)
            body = self.loop_body(d, budget, sub)
            toks = [str(r.randint(1, 3)), var, "!", "begin"] + body + \
                ["-1", var, "+!", var, "@", "0", "=", "until"]
        elif c == "call":
            toks, delta = [r.choice(self.words)], -1
        ctx["d"] = d + delta
        return toks

    def loop_body(self, d, budget, sub):
        r = self.r
        body = self.seq(d, d, max(1, budget // 2), sub)
        # i and r read the count of the innermost for loop.
        if r.random() < 0.6 and d >= 1 and sub.get("counted"):
            body = body + [r.choice(["i", "r"]), r.choice(["+", "xor", "*", "max"])]
        return body


def program(seed, count=8):
    """The source of one generated program, as console lines."""
    r = random.Random(seed)
    words = []
    lines = []
    for k in range(count):
        g = Gen(r, list(words))
        ctx = {"d": 2, "loop": False, "nest": 0}
        body = g.seq(2, 1, r.randint(2, 12), ctx)
        name = "g%d" % k
        if r.random() < 0.2:
            # A second entry point right after a literal: the word runs on
            # into it, and it is called on its own too.
            inner = "%se" % name
            ctx = {"d": 2, "loop": False, "nest": 0}
            rest = [r.choice(FOLDING)] + g.seq(1, 1, r.randint(0, 6), ctx)
            lines.append(": %s %s %s : %s %s ;" % (name, " ".join(body), g.lit(), inner,
                                                   " ".join(rest)))
            words.append(inner)
        else:
            lines.append(": %s %s ;" % (name, " ".join(body)))
        words.append(name)
    for name in words:
        a, b = r.choice(VALUES), r.choice(VALUES)
        # Items below the inputs, so that a word that took more than it
        # should shows the same values in both modes.
        lines.append("11 22 33 44 %d %d %s .s reset" % (a, b, name))
    lines.append("gv0 @ . gv1 @ . gv2 @ . gbuf 33 dump")
    return lines
