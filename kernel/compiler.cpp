// The compiler loop, the words that lay bytes, and the kernel's macros.
#include "kernel.h"
#include "messages.h"
#include "optimizer.h"
#include "templates.h"

namespace kernel {

using namespace templates;

// Calls into the optimiser with the data stack in opt_tos and opt_dsp, where
// it may change it; its answer comes back in ECX.
void Kernel::optimizer_call(uint32_t (*fn)()) {
    mov(cell(cells_->opt_tos), eax);
    mov(cell(cells_->opt_dsp), esi);
    host_call(fn, {});
    mov(ecx, eax);
    mov(eax, cell(cells_->opt_tos));
    mov(esi, cell(cells_->opt_dsp));
}

void Kernel::lay_compiler() {
    Cells& k = *cells_;
    const Xbyak::Address here = dword[here_];
    const Xbyak::Address tail = cell(k.tail);

    // , 1, 2, 3, ( n- ) lay the low 4, 1, 2 or 3 bytes of n at here.
    forth_word(comma_);
    mov(ebx, here);
    room(4);
    mov(ptr[ebx], eax);
    add(here, 4);
    mov(tail, -1);
    pop_tos();
    ret();
    forth_word(comma1_);
    mov(ebx, here);
    room(1);
    mov(ptr[ebx], al);
    inc(here);
    mov(tail, -1);
    pop_tos();
    ret();
    forth_word(comma2_);
    mov(ebx, here);
    room(2);
    mov(ptr[ebx], ax);
    add(here, 2);
    mov(tail, -1);
    pop_tos();
    ret();
    forth_word(comma3_);
    mov(ebx, here);
    room(3);
    mov(ptr[ebx], ax);
    shr(eax, 16);
    mov(ptr[ebx + 2], al);
    add(here, 3);
    mov(tail, -1);
    pop_tos();
    ret();

    // dolit ( -n ) the cell after the call that reached it; returns past it.
    forth_word(dolit_);
    pop(ebx);
    push_value(ptr[ebx]);
    add(ebx, 4);
    jmp(ebx);

    // compile ( x- ) compiles a call of x at here: lays E8 rel32.
    forth_word(compile_);
    mov(ebx, here);
    room(kCallSize);
    mov(byte[ebx], kCall);
    sub(eax, ebx);
    sub(eax, kCallSize);
    mov(ptr[ebx + kRel], eax);
    add(here, kCallSize);
    mov(tail, 0);
    pop_tos();
    ret();

    // ] ( - ) the compiler loop: macros run, forth words are called, numbers
    // become literals. An unknown word is reported and replaced by C3, and
    // the rest of its line is still compiled. When an evaluated text ends
    // inside a definition, the definition is closed with C3 and the loop
    // returns to whatever entered it, which finds the text used up.
    forth_word(rbracket_);
    setDefaultJmpNEAR(true);  // the loop outgrows short jumps
    {
        Xbyak::Label loop, line_end, refill, open_end, run_macro, call_word, number, was_open;
        Xbyak::Label optimize, exact, opt_number, opt_unknown, closed;
        // A header that the running word made (: or a word like it) becomes
        // the open definition.
        cmp(cell(k.def_pending), 0);
        je(was_open);
        mov(cell(k.def_open), 1);
        mov(cell(k.def_pending), 0);
        L(was_open);
        L(loop);
        push_value(32u);
        call(parse_);
        jz(line_end);
        mov(ebx, cell(k.opt_mode));
        cmp(dword[ebx], 0);
        jne(optimize, T_NEAR);
        L(exact);
        call(mfind_);
        jnc(run_macro);
        call(find_);
        jnc(call_word);
        call(to_number_);
        jnc(number);
        L(opt_unknown);
        call(unknown_);
        push_value(uint32_t{kReturn});
        call(comma1_);
        jmp(loop);
        L(run_macro);
        mov(ebx, eax);
        pop_tos();
        call(ebx);
        jmp(loop);
        L(call_word);
        call(compile_);
        jmp(loop);
        L(number);
        call(literal_);
        jmp(loop);

        // The optimising mode: the optimiser lays the word, or says what
        // the loop is to do with it (optimizer.h).
        L(optimize);
        optimizer_call(&optimizer::word);
        cmp(ecx, optimizer::kHandled);
        je(loop, T_NEAR);
        cmp(ecx, optimizer::kRunMacro);
        je(run_macro, T_NEAR);
        cmp(ecx, optimizer::kFull);
        je(code_full_, T_NEAR);
        cmp(ecx, optimizer::kExact);
        je(exact, T_NEAR);
        call(to_number_);
        jnc(opt_number);
        optimizer_call(&optimizer::flush);
        cmp(ecx, optimizer::kFull);
        je(code_full_, T_NEAR);
        jmp(opt_unknown, T_NEAR);
        L(opt_number);
        optimizer_call(&optimizer::number);
        cmp(ecx, optimizer::kFull);
        je(code_full_, T_NEAR);
        jmp(loop, T_NEAR);

        L(line_end);
        pop_tos();
        pop_tos();
        mov(ebx, cell(k.source_end));
        test(ebx, ebx);
        jz(refill);
        mov(ecx, cell(k.in));
        cmp(ecx, ebx);
        jae(open_end);
        cmp(byte[ecx], 10);
        jne(refill);
        inc(ecx);
        cmp(ecx, ebx);
        jae(open_end);
        L(refill);
        call(refill_);
        jmp(loop);
        L(open_end);
        mov(ebx, cell(k.opt_mode));
        cmp(dword[ebx], 0);
        je(closed);
        optimizer_call(&optimizer::flush);
        cmp(ecx, optimizer::kFull);
        je(code_full_, T_NEAR);
        L(closed);
        mov(ebx, here);
        room(1);
        mov(byte[ebx], kReturn);
        inc(here);
        mov(tail, -1);
        mov(cell(k.def_open), 0);
        ret();
    }
    setDefaultJmpNEAR(false);

    // : ( - ) starts a definition named by the next word: create, take back
    // the call of (dovar), compile.
    forth_word(colon_);
    call(create_);
    sub(here, kCallSize);
    jmp(rbracket_);

    // ?lit ( -nf ) or ( -f ): takes back the literal that `literal` laid as
    // the last thing at here, folding its value into the caller's code.
    // Only such a literal is taken: a mov eax, imm32 that ends other code
    // (the 0 of a flag comparison) has the same last bytes and stays put.
    forth_word(qlit_);
    {
        Xbyak::Label no;
        mov(ebx, here);
        cmp(ebx, cell(k.lit_end));
        jne(no);
        cmp(word[ebx - (kLiteralSize - kLiteralMov)], static_cast<int16_t>(kMovEaxImm));
        jne(no);
        push_value(ptr[ebx - (kLiteralSize - kLiteralValue)]);
        sub(here, kLiteralSize);
        mov(cell(k.lit_end), 0);
        push_value(-1);
        ret();
        L(no);
        push_value(0u);
        ret();
    }

    forth_word(here_word_);  // ( -a ) the code pointer: where the next byte is laid
    push_value(here);
    ret();

    // jump ( n- ) runs entry n of the table of 5-byte calls or jumps that
    // follows the call of jump, in place of the rest of the caller.
    forth_word(jump_);
    pop(ebx);  // T, the table
    lea(ecx, ptr[eax + eax * 4]);
    add(ebx, ecx);
    add(ebx, ptr[ebx + 1]);
    add(ebx, 5);
    pop_tos();
    jmp(ebx);

    // --- the kernel's macros -------------------------------------------

    // [ ( - ) leaves the compiler loop and returns to whatever entered ]; lays nothing.
    macro_word(lbracket_);
    add(esp, 4);
    ret();

    // ;; ( - ) ends a path: lays C3, or makes the call just laid (E8) a jump (E9).
    // A call that began before the definition's own code is never touched,
    // so an empty definition ends with C3. Nor is the call of (dodoes) that
    // ends an empty does> body: its child code is that C3, so a child
    // leaves its data address as a created word does.
    macro_word(semisemi_);
    {
        Xbyak::Label lay_ret;
        mov(ebx, here);
        lea(ecx, ptr[ebx - kCallSize]);
        cmp(ecx, cell(k.def_xt));
        jb(lay_ret);
        cmp(byte[ecx], kCall);
        jne(lay_ret);
        cmp(tail, 0);
        jne(lay_ret);
        mov(edx, ptr[ecx + kRel]);
        add(edx, ebx);
        cmp(edx, addr(dodoes_));
        je(lay_ret);
        inc(byte[ecx]);  // kCall + 1 is kJump
        ret();
        L(lay_ret);
        room(1);
        mov(byte[ebx], kReturn);
        inc(here);
        ret();
    }

    macro_word(semi_);  // ( - ) ends the definition, which is then complete: lays what ;; lays, then [
    call(semisemi_);
    mov(cell(k.def_open), 0);
    add(esp, 4);
    ret();

    macro_word(dup_);  // ( x-xx ) a copy of the top item: lays 89 46 FC 8D 76 FC
    lay_bytes(kPush);
    ret();

    // literal ( n- ) compiles n, which the code pushes when it runs: lays
    // 89 46 FC 8D 76 FC C7 C0 n, the compiled push and mov eax, n.
    macro_word(literal_);
    mov(ebx, here);
    room(kLiteralSize);
    mov(dword[ebx], cell_at(kLiteral, 0));
    mov(dword[ebx + 4], cell_at(kLiteral, 4));
    mov(ptr[ebx + kLiteralValue], eax);
    add(ebx, kLiteralSize);
    mov(here, ebx);
    mov(cell(k.lit_end), ebx);
    mov(tail, -1);
    pop_tos();
    ret();

    macro_word(drop_);  // ( x- ) drops the top item: lays AD
    lay_bytes({kPop});
    ret();

    // if ( n- ) the code up to then runs when n is not 0; n is dropped: lays
    // 85 C0 AD 74 00, and leaves a, the address after the displacement.
    macro_word(if_);
    lay_bytes(kIf);
    push_value(here);
    ret();

    // then ( - ) ends a conditional's body: fills in the displacement at a and
    // lays the landing 90. A body
    // longer than the one-byte branch can skip is a compile error.
    macro_word(then_);
    {
        Xbyak::Label short_branch;
        mov(ecx, here);
        sub(ecx, eax);
        // A near branch that the optimising mode laid (0F 8x and a rel32
        // still 0; a short one has its opcode where this has 00): a
        // definition switched to the exact mode inside a conditional.
        cmp(byte[eax - 2], 0);
        jne(short_branch);
        cmp(byte[eax - 6], 0x0F);
        jne(short_branch);
        mov(ptr[eax - 4], ecx);
        pop_tos();
        lay_bytes({kNop});
        ret();
        L(short_branch);
        cmp(ecx, kBranchReach);
        jg(long_branch_, T_NEAR);
        mov(ptr[eax - kBranchBack], cl);
        pop_tos();
        lay_bytes({kNop});
        ret();
    }

    // (long-branch): the conditional body of ECX bytes is reported and the
    // evaluation ends, taking the definition back.
    routine("(long-branch)", long_branch_);
    host_call(&message_long_branch, {ecx});
    jmp(compile_error_, T_NEAR);
}

}  // namespace kernel
