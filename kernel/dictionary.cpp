// The dictionary: run-times of created words, the searches, the defining
// words and the current-list words.
#include "kernel.h"
#include "templates.h"

namespace kernel {

void Kernel::lay_runtimes() {
    // (dovar): the return address, which is the data after the caller's
    // call, becomes the top item; return to the created word's caller.
    routine("(dovar)", dovar_);
    for (uint8_t b : {0x83, 0xEE, 0x04, 0x89, 0x06, 0x58, 0xC3}) db(b);  // push eax; pop eax; ret

    // (dodoes): the child's data address becomes the top item, and control
    // goes to the child code that follows the call of (dodoes).
    routine("(dodoes)", dodoes_);
    for (uint8_t b : {0x83, 0xEE, 0x04, 0x89, 0x06, 0x58, 0x87, 0x04, 0x24, 0xC3}) db(b);
}

// ECX := the length in EAX, kept to the 255 bytes a header can name.
void Kernel::name_length() {
    Xbyak::Label fits;
    mov(ecx, eax);
    cmp(ecx, kMaxName);
    jbe(fits);
    mov(ecx, kMaxName);
    L(fits);
}

void Kernel::lay_dictionary() {
    Cells& k = *cells_;
    Xbyak::Label search;

    // (does): re-targets the call of (dovar) in the newest word of the
    // current list to the call of (dodoes) that follows the call of (does),
    // then returns to the defining word's caller.
    routine("(does)", does_);
    mov(ebx, dword[image::addr(&cells_->wordlist)]);
    mov(ebx, ptr[ebx]);
    mov(ecx, ptr[ebx + kXt]);
    pop(edx);  // D0 + 5, the call of (dodoes)
    sub(edx, ecx);
    sub(edx, templates::kCallSize);
    mov(ptr[ecx + templates::kRel], edx);
    ret();


    // mfind find ( ac-x ) or ( ac-ac ): the xt of the newest word named by the
    // string in the macro or the forth list, carry clear; the string again,
    // carry set, when there is none.
    forth_word(mfind_);
    mov(edx, image::addr(&k.macro_last));
    jmp(search);
    forth_word(find_);
    mov(edx, image::addr(&k.forth_last));
    routine("(search)", search);
    {
        Xbyak::Label next, fail;
        name_length();
        mov(ebx, edx);  // the head cell serves as the first link
        L(next);
        mov(ebx, ptr[ebx + kLink]);
        test(ebx, ebx);
        jz(fail);
        movzx(edx, byte[ebx + kLength]);
        cmp(edx, ecx);
        jne(next);
        // Equal lengths: compare the bytes. With a length of 0 cmpsb does
        // nothing and ZF stays set from the length test: an empty name matches.
        push(esi);
        push(ecx);
        mov(esi, ptr[esi]);
        lea(edi, ptr[ebx + kName]);
        repe();
        cmpsb();
        pop(ecx);
        pop(esi);
        jne(next);
        mov(eax, ptr[ebx + kXt]);
        nip();
        clc();
        ret();
        L(fail);
        stc();
        ret();
    }

    // create ( - ) parses a name and makes a variable-style header: the word
    // will push the address of what is laid after it.
    forth_word(create_);
    push_value(32u);
    call(parse_);
    // fall through

    // (create) ( ac- ) a header at hp in the current list, then a call of
    // (dovar) at here. Names are kept to their first 255 bytes, the most the
    // length byte holds, and the searches compare the same 255 bytes. The
    // header joins its list only once it is complete, so a fault on the way
    // leaves both lists as they were.
    forth_word(paren_create_);
    {
        Xbyak::Label noted;
        // Unless a definition is open (an entry point made inside it), note
        // what taking this word back must restore.
        cmp(cell(k.def_open), 0);
        jne(noted);
        mov(edx, cell(k.hp));
        mov(cell(k.undo_hp), edx);
        mov(edx, dword[here_]);
        mov(cell(k.undo_here), edx);
        mov(edx, cell(k.forth_last));
        mov(cell(k.undo_forth), edx);
        mov(edx, cell(k.macro_last));
        mov(cell(k.undo_macro), edx);
        mov(cell(k.def_pending), 1);
        // In the optimising mode every new word starts on a 64-byte line of
        // its own, so that data a program writes never shares a line with
        // code (the processor takes such a store for code being changed).
        mov(ebx, cell(k.opt_mode));
        cmp(dword[ebx], 0);
        je(noted);
        mov(ebx, dword[here_]);
        add(ebx, 63);
        and_(ebx, -64);
        cmp(ebx, cell(k.code_end));
        ja(code_full_, T_NEAR);
        mov(dword[here_], ebx);
        L(noted);
        name_length();
        mov(edx, cell(k.hp));
        lea(ebx, ptr[edx + ecx + kName]);
        cmp(ebx, cell(k.header_end));
        ja(header_full_, T_NEAR);
        mov(ebx, cell(k.wordlist));
        mov(edi, ptr[ebx]);
        mov(ptr[edx + kLink], edi);
        mov(edi, dword[here_]);
        mov(ptr[edx + kXt], edi);
        mov(byte[edx + kLength], cl);
        push(esi);
        mov(esi, ptr[esi]);
        lea(edi, ptr[edx + kName]);
        rep();
        movsb();
        pop(esi);
        mov(cell(k.hp), edi);
        mov(ptr[ebx], edx);  // complete: link it
        mov(edi, dword[here_]);
        mov(cell(k.def_xt), edi);
        // A new word is an entry point: a literal laid before it is no
        // longer the last thing laid, so no macro after it folds it away.
        mov(cell(k.lit_end), 0);
        pop_tos();
        mov(eax, addr(dovar_));
        jmp(compile_, T_NEAR);
    }

    forth_word(forth_);  // ( - ) makes the forth list current: new headers join it
    mov(cell(k.wordlist), image::addr(&k.forth_last));
    ret();

    forth_word(macro_);  // ( - ) makes the macro list current: new headers join it
    mov(cell(k.wordlist), image::addr(&k.macro_last));
    ret();

    forth_word(last_);  // ( -a ) the current list's head cell, which holds its newest header
    push_value(cell(k.wordlist));
    ret();

    // does> ( - ) ends the defining part of a defining word; the code after it
    // runs for each child with the child's data address on top: lays a call of
    // (does) and a call of (dodoes), E8 rel32 E8 rel32.
    macro_word(does_macro_);
    push_value(addr(does_));
    call(compile_);
    push_value(addr(dodoes_));
    jmp(compile_, T_NEAR);
}

}  // namespace kernel
