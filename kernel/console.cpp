// Console input and the four output vectors.
#include "faults.h"
#include "host.h"
#include "kernel.h"

namespace kernel {

void Kernel::lay_console() {
    Cells& k = *cells_;

    // key ( -n ) one byte from standard input. At the end of the input the
    // process ends with exit code 0, through (end).
    forth_word(key_);
    {
        Xbyak::Label eof;
        push_tos();
        pushad();
        mov(cell(k.reading), 1);  // Ctrl-C now abandons the read
        host_call(&ReadFile,
                  {cell(k.stdin_handle), image::addr(&k.io_byte), 1u, image::addr(&k.io_count), 0u});
        mov(cell(k.reading), 0);
        mov(cell(k.after_cr), 0);
        cmp(cell(k.io_count), 0);
        je(eof);
        popad();
        mov(eax, cell(k.io_byte));
        ret();
        L(eof);
        mov(cell(k.end_reason), static_cast<uint32_t>(kEndExit));
        jmp(end_, T_NEAR);
    }

    // emit type hemit htype: call through the vector, keeping EBX and ECX.
    // emit ( n- ) writes the byte n through the vector in (emit).
    // (emit) ( -a ) the cell of emit's vector, the xt that emit calls.
    // type ( ac- ) writes the c bytes at a through the vector in (type).
    // (type) ( -a ) the cell of type's vector.
    // hemit ( n- ) writes the byte n through the vector in (hemit), as reports and the prompt do.
    // (hemit) ( -a ) the cell of hemit's vector.
    // htype ( ac- ) writes the c bytes at a through the vector in (htype), as reports do.
    // (htype) ( -a ) the cell of htype's vector.
    auto vectored = [&](Xbyak::Label& word, Xbyak::Label& cell_word, uint32_t& vec) {
        forth_word(word);  // ( n- ) or ( ac- )
        push(ebx);
        push(ecx);
        call(cell(vec));
        pop(ecx);
        pop(ebx);
        ret();
        forth_word(cell_word);  // ( -a )
        push_value(image::addr(&vec));
        ret();
    };
    vectored(emit_, emit_vec_, k.emit_vec);
    vectored(type_, type_vec_, k.type_vec);
    vectored(hemit_, hemit_vec_, k.hemit_vec);
    vectored(htype_, htype_vec_, k.htype_vec);

    // ctype ( ac- ) writes the c bytes at a to standard output, the console's
    // writer that the vectors start with; EBX holds a afterwards.
    forth_word(ctype_);
    pushad();
    host_call(&WriteFile,
              {cell(k.stdout_handle), dword[esi], eax, image::addr(&k.io_count), 0u});
    popad();
    mov(ebx, ptr[esi]);
    pop_tos();
    pop_tos();
    ret();

    // cemit ( n- ) one byte through the (io-byte) cell.
    routine("cemit", cemit_);
    mov(cell(k.io_byte), eax);
    pushad();
    host_call(&WriteFile,
              {cell(k.stdout_handle), image::addr(&k.io_byte), 1u, image::addr(&k.io_count), 0u});
    popad();
    pop_tos();
    ret();
}

}  // namespace kernel
