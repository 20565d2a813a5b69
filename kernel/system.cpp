// Foreign calls and the words that expose the machine model.
#include "host.h"
#include "kernel.h"
#include "faults.h"
#include "messages.h"

namespace kernel {

void Kernel::lay_system() {
    Cells& k = *cells_;

    forth_word(pick_);  // ( n-x ) the item n places below n
    mov(eax, ptr[esi + eax * 4]);
    ret();

    forth_word(depth_);  // ( -n ) the number of items on the data stack: (base - ESI) / 4, keeping the sign
    mov(ebx, cell(k.ds_base));
    sub(ebx, esi);
    sar(ebx, 2);
    push_value(ebx);
    ret();

    // bye is laid as a variable word is: a call, then its cell, the exit
    // vector. ' bye 5 + is that cell: the xt of a word, taking and leaving
    // nothing, that (end) runs once before the process ends, whatever ends
    // it; 0 for none.
    forth_word(bye_);  // ( - ) ends the process with exit code 0, once the word in its cell (' bye 5 +) has run
    call(bye_entry_);
    exit_vec_ = image::addr(getCurr());
    dd(0);
    routine("(bye)", bye_entry_);
    mov(cell(k.end_reason), static_cast<uint32_t>(kEndExit));
    jmp(end_, T_NEAR);

    forth_word(loadlibrary_);  // ( z-h ) the handle of the library named by z, a zero-terminated name; 0 when it cannot be loaded
    host_call(&LoadLibraryA, {eax});
    ret();

    forth_word(getprocaddress_);  // ( zh-a ) the address of the export named by z in the library h; 0 when there is none
    host_call(&GetProcAddress, {eax, dword[esi]});
    nip();
    ret();

    // pascal_invoke c_invoke ( x1 .. xk a k -- n ) call the function at a with
    // the k items x1 to xk as its arguments, and leave its result: pascal_invoke
    // for a function that removes its arguments, c_invoke for one whose caller
    // does. x1 becomes the first parameter. The machine stack is aligned to 16 bytes for the call and its pointer is
    // restored from EDI (kept by every host-convention function): that
    // removes the arguments whichever side cleans them, so the two bridges
    // are the same code, a function reached through the wrong bridge cannot
    // unbalance the stack, and a callback may enter either bridge again. A
    // target of 0 is never called.
    //
    // A count that the data stack does not hold is refused before anything
    // is copied, as an underflow: more than the items under a and k on the
    // data stack, or, on a stack of a word's own (a callback's), more than
    // the data stack could hold. A wild count would otherwise take the
    // machine stack pointer far below the stack, where on Windows not even
    // the fault it meets can be delivered.
    auto bridge = [&](Xbyak::Label& word) {
        Xbyak::Label next, call_it, own, counted, refused;
        forth_word(word);
        const uint32_t check = image::addr(getCurr());
        mov(edx, cell(k.ds_base));
        sub(edx, esi);  // 4 x depth, a and k among them
        lea(ecx, ptr[edx + image::kGap]);
        cmp(ecx, image::kGap + image::kLineAndStack + image::kPadding);
        ja(own);  // ESI is not on the data stack, nor in its gap
        sar(edx, 2);
        sub(edx, 2);
        jl(refused, T_NEAR);
        cmp(eax, edx);
        ja(refused, T_NEAR);
        jmp(counted);
        L(own);
        cmp(eax, image::kLineAndStack / 4);
        ja(refused, T_NEAR);
        L(counted);
        mov(ecx, eax);  // k
        pop_tos();
        mov(cell(k.call_target), eax);
        pop_tos();  // xk, or the item under the arguments when k = 0
        lea(edx, ptr[ecx * 4]);
        mov(edi, esp);
        sub(esp, edx);
        and_(esp, -16);
        test(ecx, ecx);
        jz(call_it);
        L(next);  // xk goes highest, x1 lowest
        mov(ptr[esp + ecx * 4 - 4], eax);
        pop_tos();
        dec(ecx);
        jnz(next);
        L(call_it);
        push_tos();  // the item under the arguments stays under the result
        mov(eax, cell(k.call_target));
        test(eax, eax);
        jz(missing_call_, T_NEAR);
        call(eax);
        mov(esp, edi);
        // A signal that came during the call waits for this moment.
        cmp(cell(k.waiting), 0);
        jne(back_, T_NEAR);
        ret();
        L(refused);
        host_call(&message_count_underflow, {check});
        jmp(compile_error_, T_NEAR);
    };
    bridge(pascal_invoke_);
    bridge(c_invoke_);

    // (back): a bridge's call is back with an interrupt or an end waiting
    // for it (faults.h): go on with the result, or to (end) or (abort).
    routine("(back)", back_);
    push(eax);
    host_call(&back_in_image, {});
    mov(ecx, eax);
    pop(eax);
    cmp(ecx, 1);
    je(end_, T_NEAR);
    cmp(ecx, 2);
    je(abort_, T_NEAR);
    ret();

    // A call of address 0: report it in one line and leave 0 as the result.
    // EDI holds the bridge's entry stack pointer; [EDI] is who called it.
    routine("(missing-call)", missing_call_);
    push(edi);
    host_call(&message_missing_call, {dword[edi]});
    call(report_);
    push_value(0u);
    pop(edi);
    mov(esp, edi);
    ret();

    // (report) ( c- ) sends the first c bytes of the message text through
    // htype and a line feed through hemit. c stands in place of the top
    // item, which is dropped.
    routine("(report)", report_);
    mov(ecx, eax);
    mov(eax, image::addr(message_text()));
    push_tos();
    mov(eax, ecx);
    call(htype_);
    push_value(10u);
    jmp(hemit_, T_NEAR);

    forth_word(reset_);  // ( - ) empties the data stack; EAX untouched
    mov(esi, cell(k.ds_base));
    ret();

    // cmove ( a1 a2 c -- ) copies c bytes from a1 to a2 upward, one at a time as far as the
    // result goes: overlapping areas repeat the first bytes. A count of 0
    // copies nothing.
    forth_word(cmove_);
    mov(ecx, eax);
    mov(edx, esi);
    mov(edi, ptr[esi]);
    mov(esi, ptr[esi + 4]);
    rep();
    movsb();
    mov(esi, edx);
    mov(eax, ptr[esi + 8]);
    add(esi, 12);
    ret();

    forth_word(sp_fetch_);  // ( -a ) the cell holding sp@'s return address
    push_value(esp);
    ret();

    forth_word(dp_fetch_);  // ( -a ) the cell now holding the item under a
    push_value(esi);
    ret();

    forth_word(system_);  // ( -a ) tib, the buffer of the console's line
    push_value(cell(k.tib));
    ret();

    forth_word(tessmir_);  // ( -a ) the embedded application image
    push_value(cell(k.tessmir));
    ret();

    // (floor): a return came past the console's own word (kernel.h).
    routine("(floor)", floor_);
    host_call(&message_return_underflow, {});
    jmp(compile_error_, T_NEAR);

    // A header or code that would not fit is a compile error: nothing is
    // laid past the end of its space.
    routine("(header-full)", header_full_);
    host_call(&message_full, {0u});
    jmp(compile_error_, T_NEAR);
    routine("(code-full)", code_full_);
    host_call(&message_full, {1u});
    // fall through

    // (compile-error): a report of EAX bytes is in the message text; it
    // ends the evaluation as a fault does.
    routine("(compile-error)", compile_error_);
    mov(cell(k.fault_length), eax);
    // fall through

    // (abort): where a fault resumes. The handler has left its report in
    // the message cells. An open definition is taken back (hp, here and
    // both list heads as before its header), the forth list becomes
    // current, hemit and htype write to the console again, every
    // evaluation in progress is dropped and the console loop starts again
    // on an empty data stack.
    routine("(abort)", abort_);
    {
        Xbyak::Label closed;
        cld();
        mov(esp, cell(k.rp0));
        lay_floor();
        mov(esi, cell(k.ds_base));
        cmp(cell(k.def_open), 0);
        je(closed);
        mov(eax, cell(k.undo_hp));
        mov(cell(k.hp), eax);
        mov(eax, cell(k.undo_here));
        mov(dword[here_], eax);
        mov(eax, cell(k.undo_forth));
        mov(cell(k.forth_last), eax);
        mov(eax, cell(k.undo_macro));
        mov(cell(k.macro_last), eax);
        L(closed);
        xor_(eax, eax);
        mov(cell(k.def_open), eax);
        mov(cell(k.def_pending), eax);
        mov(cell(k.prompting), eax);
        mov(cell(k.reading), eax);
        mov(cell(k.interrupted), eax);
        mov(cell(k.source_end), eax);
        mov(cell(k.wordlist), image::addr(&k.forth_last));
        // The session goes on at the console: the prompt and the report go
        // there, wherever the words that ran had sent them (the editor
        // sends them into its edited string, and a broken vector would
        // fault again while reporting).
        mov(cell(k.hemit_vec), addr(cemit_));
        mov(cell(k.htype_vec), addr(ctype_));
        mov(eax, cell(k.fault_length));
        call(report_);
        // A fault in the exit vector ends the process all the same.
        cmp(cell(k.ending), 0);
        jne(end_, T_NEAR);
        mov(esi, cell(k.ds_base));
        jmp(interpret_, T_NEAR);
    }

    // (end): every way the process ends comes here, with the reason in
    // (end-reason): bye and the end of the input by a jump, a signal that
    // ends the process and a lost window or display by the signal handlers,
    // which resume the main thread here. On the outermost loop's return
    // stack, an empty data stack and the console's writers, it says why
    // (for a lost window or display) and runs the exit vector once; a
    // fault there comes back through (abort), and the process then ends
    // without it.
    routine("(end)", end_);
    {
        Xbyak::Label said, finish;
        cld();
        mov(esp, cell(k.rp0));
        mov(esi, cell(k.ds_base));
        mov(cell(k.hemit_vec), addr(cemit_));
        mov(cell(k.htype_vec), addr(ctype_));
        xor_(eax, eax);
        mov(cell(k.source_end), eax);
        mov(cell(k.prompting), eax);
        mov(cell(k.reading), eax);
        cmp(cell(k.ending), eax);
        jne(finish, T_NEAR);
        mov(cell(k.ending), 1);
        host_call(&begin_end, {cell(k.end_reason)});
        test(eax, eax);
        jz(said);
        call(report_);
        mov(esi, cell(k.ds_base));
        L(said);
        mov(eax, dword[exit_vec_]);
        test(eax, eax);
        jz(finish, T_NEAR);
        call(eax);
        L(finish);
        host_call(&finish_process, {cell(k.end_reason)});
    }
}

}  // namespace kernel
