/* varistep_fill(record, buffer, groups), cdecl: copies the four numbers in
 * the record's output buffer to buffer, lets TFill4 temper the next four, and
 * so on, groups times: 4 * groups numbers of the stream.  A cdecl function
 * may change EAX, ECX, EDX and every XMM register; TFill4 needs ECX = the
 * record and changes EDX and XMM0..XMM6. */
#include "state.h"

        .intel_syntax noprefix
        .text
        .balign 16
        .globl varistep_fill
        .type varistep_fill, @function
varistep_fill:
        push esi
        push edi
        mov ecx, [esp + 12]                     /* record */
        mov edi, [esp + 16]                     /* buffer */
        mov esi, [esp + 20]                     /* groups */
        test esi, esi
        jle 2f
1:      movdqa xmm0, [ecx + VS_BUFFER]
        movdqu [edi], xmm0
        add edi, 16
        call TFill4
        dec esi
        jnz 1b
2:      pop edi
        pop esi
        ret
        .size varistep_fill, . - varistep_fill

        .section .note.GNU-stack, "", @progbits
