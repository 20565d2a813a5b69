// Input sources, parsing and the interpreter loop.
#include "kernel.h"
#include "messages.h"

namespace kernel {

void Kernel::lay_interpreter() {
    Cells& k = *cells_;

    // parse ( n-ac ) the next word of the current line, delimited by the low
    // byte of n; ZF set when it is empty.
    forth_word(parse_);
    {
        Xbyak::Label skip, start, scan, at_end, done, empty;
        mov(edx, eax);
        mov(ebx, cell(k.in));
        mov(ecx, cell(k.line_end));
        L(skip);
        cmp(ebx, ecx);
        jae(empty);
        cmp(byte[ebx], dl);
        jne(start);
        inc(ebx);
        jmp(skip);
        L(start);
        mov(edi, ebx);
        L(scan);
        inc(ebx);
        cmp(ebx, ecx);
        jae(at_end);
        cmp(byte[ebx], dl);
        jne(scan);
        lea(edx, ptr[ebx + 1]);  // past the delimiter that ended the word
        mov(cell(k.in), edx);
        jmp(done);
        L(at_end);
        lea(edx, ptr[ecx + 1]);
        mov(cell(k.in), edx);
        L(done);
        mov(eax, edi);
        push_tos();
        mov(eax, ebx);
        sub(eax, edi);
        ret();
        L(empty);
        lea(edx, ptr[ecx + 1]);
        mov(cell(k.in), edx);
        mov(eax, ecx);
        push_tos();
        xor_(eax, eax);
        ret();
    }

    // (refill): makes the next line current. At the end of an evaluated text
    // it restores the outer input cells that eval saved and returns to
    // eval's caller, dropping the return into the loop that asked.
    //
    //   return stack at the end of a text:
    //     [eval's caller] [source-end] [in] [line-end] [into the loop]  <- esp
    routine("(refill)", refill_);
    {
        Xbyak::Label text, next, cr, store, skip_store, done, look, scan, lf, set, no_lf, used_up, room,
            deep;
        mov(ebx, cell(k.source_end));
        test(ebx, ebx);
        jnz(text, T_NEAR);

        // The console: a prompt, then bytes up to CR or LF. The line keeps
        // what fits below the data stack; the rest of a longer line is read
        // and dropped. A stack that leaves less than a line's room is
        // reported, and (abort) empties it, before anything is read.
        mov(edx, esi);
        cmp(edx, cell(k.ds_base));
        jbe(room);
        mov(edx, cell(k.ds_base));
        L(room);
        sub(edx, 16);  // edx: first byte the line may not take
        mov(ecx, cell(k.tib));
        add(ecx, image::kLineRoom);
        cmp(edx, ecx);
        jb(deep, T_NEAR);
        push(edx);
        mov(ecx, cell(k.tib));
        mov(cell(k.line_end), ecx);
        mov(cell(k.in), ecx);
        // Idle from the prompt on: Ctrl-C now ends the process, also while
        // the prompt is being written, and one still waiting for a library
        // call is void, since the word it would stop has ended.
        mov(cell(k.prompting), 1);
        mov(cell(k.interrupted), 0);
        push_value(62u);
        call(hemit_);
        // A line ends at CR or LF; the LF of a CR LF is no line of its own.
        L(next);
        mov(ecx, cell(k.after_cr));  // key keeps ECX and clears the cell
        call(key_);
        cmp(al, 13);
        je(cr);
        cmp(al, 10);
        jne(store);
        test(ecx, ecx);
        jz(done);
        pop_tos();
        jmp(next);
        L(cr);
        mov(cell(k.after_cr), 1);
        jmp(done);
        L(store);
        mov(ebx, cell(k.line_end));
        cmp(ebx, dword[esp]);
        jae(skip_store);
        mov(ptr[ebx], al);
        inc(cell(k.line_end));
        L(skip_store);
        pop_tos();
        jmp(next);
        L(done);
        mov(cell(k.prompting), 0);
        pop_tos();
        add(esp, 4);
        ret();
        L(deep);
        host_call(&message_deep_stack, {});
        jmp(compile_error_, T_NEAR);

        // An evaluated text: EBX is its end.
        L(text);
        mov(ecx, cell(k.in));
        cmp(ecx, ebx);
        jae(used_up);
        cmp(byte[ecx], 10);
        jne(look);
        inc(ecx);
        mov(cell(k.in), ecx);
        cmp(ecx, ebx);
        jae(used_up);
        L(look);
        mov(edx, ecx);
        L(scan);
        cmp(edx, ebx);
        jae(no_lf);
        cmp(byte[edx], 10);
        je(lf);
        inc(edx);
        jmp(scan);
        L(lf);
        cmp(edx, ecx);  // an empty line has no CR before its LF
        jbe(set);
        cmp(byte[edx - 1], 13);
        jne(set);
        dec(edx);
        L(set);
        mov(cell(k.line_end), edx);
        ret();
        L(no_lf);
        mov(cell(k.line_end), ebx);
        ret();
        L(used_up);
        pop(edx);
        pop(cell(k.line_end));
        pop(cell(k.in));
        pop(cell(k.source_end));
        ret();
    }

    // (interpret): the interpreter loop. It ends only when (refill) finds
    // an evaluated text used up.
    routine("(interpret)", interpret_);
    {
        Xbyak::Label line, word, found, empty, refill;
        L(line);
        // Back at the console prompt, nothing is being compiled: a
        // definition left open by a [ without its ] stays as it is, and a
        // later fault does not take it back with everything made since.
        cmp(cell(k.source_end), 0);
        jne(refill);
        mov(cell(k.def_open), 0);
        L(refill);
        call(refill_);
        L(word);
        push_value(32u);
        call(parse_);
        jz(empty);
        call(find_);
        jnc(found);
        call(to_number_);
        jnc(word);
        call(unknown_);
        mov(ebx, cell(k.line_end));  // the rest of the line is dropped
        inc(ebx);
        mov(cell(k.in), ebx);
        jmp(line);
        L(found);
        mov(ebx, eax);
        pop_tos();
        mov(cell(k.def_pending), 0);  // only the word now run may open a definition
        call(ebx);
        jmp(word);
        L(empty);
        pop_tos();
        pop_tos();
        jmp(line);
    }

    // eval ( ac- ) interprets the text, then returns to the caller with the
    // outer input cells as they were. Saved on the return stack, in order:
    // (source-end), (in), (line-end).
    forth_word(eval_);
    {
        Xbyak::Label nothing;
        test(eax, eax);
        jz(nothing);
        push(cell(k.source_end));
        push(cell(k.in));
        push(cell(k.line_end));
        mov(ebx, ptr[esi]);
        mov(cell(k.in), ebx);
        add(eax, ebx);
        mov(cell(k.source_end), eax);
        pop_tos();
        pop_tos();
        jmp(interpret_);
        L(nothing);
        pop_tos();
        pop_tos();
        ret();
    }

    // unknown ( ac- ) reports the string as an unknown word: the word, then
    // "? ", through htype and hemit.
    forth_word(unknown_);
    call(htype_);
    push_value(63u);
    call(hemit_);
    push_value(32u);
    jmp(hemit_, T_NEAR);
}

}  // namespace kernel
