// The words the optimising mode lays itself, a row each, found by name once
// the bootstrap is compiled. Each row is all that the optimiser knows of
// its word besides its rule (the case of handle() named by the Op; a row
// without one is a compile error):
//   Op      the rule's name
//   name    the word as the source writes it
//   list    macro or forth
//   inline  whether a definition made of such words may be laid again in
//           place of its call (nothing that uses the return stack, loops,
//           or reads what follows it)
//   opens   whether it opens a conditional that then closes
//   loop    whether a counted loop that keeps its top two items in
//           registers may hold it: yes, no, or opens/closes for for/loop
//   size    bytes the exact mode lays for it at most, roughly: the
//           generated-program test keeps a conditional's body within its
//           one-byte branch with these (tests/bootstrap/generated.py)
#pragma once

#define OPTIMIZER_WORDS(X) \
    X(Dup,         "dup",      macro, yes, no,  yes,    8) \
    X(Drop,        "drop",     macro, yes, no,  yes,    8) \
    X(Swap,        "swap",     macro, yes, no,  yes,    8) \
    X(Over,        "over",     macro, yes, no,  yes,    8) \
    X(Nip,         "nip",      macro, yes, no,  yes,    8) \
    X(TwoDrop,     "2drop",    macro, yes, no,  yes,    8) \
    X(TwoDup,      "2dup",     macro, yes, no,  yes,    18) \
    X(Add,         "+",        macro, yes, no,  yes,    8) \
    X(Neg,         "-",        macro, yes, no,  yes,    8) \
    X(Fetch,       "@",        macro, yes, no,  yes,    8) \
    X(Store,       "!",        macro, yes, no,  yes,    8) \
    X(PlusStore,   "+!",       macro, yes, no,  yes,    8) \
    X(Xor,         "xor",      macro, yes, no,  yes,    8) \
    X(And,         "and",      macro, yes, no,  yes,    8) \
    X(Or,          "or",       macro, yes, no,  yes,    8) \
    X(CFetch,      "c@",       macro, yes, no,  yes,    8) \
    X(CStore,      "c!",       macro, yes, no,  yes,    8) \
    X(UPlus,       "u+",       macro, yes, no,  yes,    8) \
    X(Mul,         "*",        macro, yes, no,  yes,    8) \
    X(Push,        "push",     macro, no,  no,  yes,    8) \
    X(Pop,         "pop",      macro, no,  no,  yes,    8) \
    X(TwoMul,      "2*",       macro, yes, no,  yes,    8) \
    X(TwoDiv,      "2/",       macro, yes, no,  yes,    8) \
    X(Not,         "not",      macro, yes, no,  yes,    8) \
    X(R,           "r",        macro, no,  no,  yes,    8) \
    X(I,           "i",        macro, no,  no,  yes,    8) \
    X(Nop,         "nop",      macro, yes, no,  yes,    8) \
    X(ASet,        "a!",       macro, yes, no,  yes,    8) \
    X(FetchPlus,   "@+",       macro, yes, no,  yes,    8) \
    X(A,           "a",        macro, yes, no,  yes,    8) \
    X(StorePlus,   "!+",       macro, yes, no,  yes,    8) \
    X(PlusA,       "+a",       macro, yes, no,  yes,    8) \
    X(Cells,       "cells",    macro, yes, no,  yes,    8) \
    X(NonZero,     "-zero",    macro, yes, yes, no,     8) \
    X(Zero,        "zero",     macro, yes, yes, no,     8) \
    X(Negative,    "negative", macro, yes, yes, no,     8) \
    X(Less,        "less",     macro, yes, yes, no,     8) \
    X(More,        "more",     macro, yes, yes, no,     8) \
    X(LessEq,      "less=",    macro, yes, yes, no,     8) \
    X(MoreEq,      "more=",    macro, yes, yes, no,     8) \
    X(Eq,          "=",        macro, yes, no,  yes,    26) \
    X(Gt,          ">",        macro, yes, no,  yes,    26) \
    X(Lt,          "<",        macro, yes, no,  yes,    26) \
    X(Min,         "min",      macro, yes, no,  yes,    8) \
    X(Max,         "max",      macro, yes, no,  yes,    8) \
    X(For,         "for",      macro, no,  no,  opens,  2) \
    X(Loop,        "loop",     macro, no,  no,  closes, 18) \
    X(Begin,       "begin",    macro, no,  no,  no,     8) \
    X(Until,       "until",    macro, no,  no,  no,     9) \
    X(Again,       "again",    macro, no,  no,  no,     8) \
    X(Literal,     "literal",  macro, no,  no,  no,     8) \
    X(If,          "if",       macro, yes, yes, no,     8) \
    X(Then,        "then",     macro, yes, no,  no,     1) \
    X(Comment,     "(",        macro, no,  no,  no,     8) \
    X(LineComment, "//",       macro, no,  no,  no,     8) \
    X(Rot,         "rot",      forth, yes, no,  yes,    5) \
    X(MinusRot,    "-rot",     forth, yes, no,  yes,    5)
