// The kernel's headed words, one row each: X(name, list, routine). Their
// headers are linked in the order of these rows, oldest first in each list;
// the routine is the label that the word's code starts at (kernel.h
// declares one for every row). Everything that counts or lists the kernel's
// words (the header table, the test of the laid lists, the README's count)
// follows from these rows.
#pragma once

#define KERNEL_WORDS(X) \
    X("key", forth, key_) \
    X("emit", forth, emit_) \
    X("(emit)", forth, emit_vec_) \
    X("type", forth, type_) \
    X("(type)", forth, type_vec_) \
    X("hemit", forth, hemit_) \
    X("(hemit)", forth, hemit_vec_) \
    X("htype", forth, htype_) \
    X("(htype)", forth, htype_vec_) \
    X("ctype", forth, ctype_) \
    X("pick", forth, pick_) \
    X("depth", forth, depth_) \
    X("bye", forth, bye_) \
    X("LoadLibrary", forth, loadlibrary_) \
    X("GetProcAddress", forth, getprocaddress_) \
    X("pascal_invoke", forth, pascal_invoke_) \
    X("c_invoke", forth, c_invoke_) \
    X("mfind", forth, mfind_) \
    X("find", forth, find_) \
    X(">number", forth, to_number_) \
    X("eval", forth, eval_) \
    X(",", forth, comma_) \
    X("1,", forth, comma1_) \
    X("2,", forth, comma2_) \
    X("3,", forth, comma3_) \
    X("dolit", forth, dolit_) \
    X("create", forth, create_) \
    X("(create)", forth, paren_create_) \
    X("]", forth, rbracket_) \
    X("compile", forth, compile_) \
    X(":", forth, colon_) \
    X("forth", forth, forth_) \
    X("macro", forth, macro_) \
    X("#", forth, number_) \
    X("parse", forth, parse_) \
    X("reset", forth, reset_) \
    X("cmove", forth, cmove_) \
    X("unknown", forth, unknown_) \
    X("last", forth, last_) \
    X("sp@", forth, sp_fetch_) \
    X("dp@", forth, dp_fetch_) \
    X("?lit", forth, qlit_) \
    X("here", forth, here_word_) \
    X("system", forth, system_) \
    X("tessmir", forth, tessmir_) \
    X("jump", forth, jump_) \
    X("h0", forth, h0_) \
    X("base", forth, base_) \
    X("lastc", forth, lastc_word_) \
    X("does>", macro, does_macro_) \
    X("[", macro, lbracket_) \
    X(";;", macro, semisemi_) \
    X(";", macro, semi_) \
    X("dup", macro, dup_) \
    X("literal", macro, literal_) \
    X("drop", macro, drop_) \
    X("if", macro, if_) \
    X("then", macro, then_)
