/* probe_call(fn, args, nargs, probe), cdecl: see probe.h.
 * A callee that removes the wrong number of argument bytes must not wreck
 * the probe, so the probe's frame sits above a 256-byte gap and is found
 * again through a static, not through ESP. */
#include "probe.h"

/* ELF: position independent, `current` reached through the GOT in EDX.
 * PE: an executable at its fixed address, `current` reached directly; C
 * names take an underscore. */
#ifdef _WIN32
#define PROBE_CALL _probe_call
#define FIND_CURRENT
#define CURRENT dword ptr [current]
#define ELF(...)
#else
#define PROBE_CALL probe_call
#define FIND_CURRENT call get_got_edx; add edx, offset _GLOBAL_OFFSET_TABLE_
#define CURRENT [edx + current@GOTOFF]
#define ELF(...) __VA_ARGS__
#endif

        .intel_syntax noprefix

        .bss
        .balign 4
current:        .long 0         /* the Probe of the call in progress */

        .text
#ifndef _WIN32
get_got_edx:
        mov edx, [esp]
        ret
#endif

        .globl PROBE_CALL
        ELF(.type probe_call, @function)
PROBE_CALL:
        push ebp
        push ebx
        push esi
        push edi
        mov eax, [esp + 16 + 16]                /* probe */
        FIND_CURRENT
        mov CURRENT, eax
        mov [eax + PR_FRAME], esp
        fnstcw [eax + PR_CW_SAVED]
        mov ecx, [esp + 16 + 4]                 /* fn, kept in PR_EAX */
        mov [eax + PR_EAX], ecx
        sub esp, 256

        mov ecx, [esp + 256 + 16 + 12]          /* nargs */
        mov edx, [esp + 256 + 16 + 8]           /* args */
        mov [eax + PR_ESP_BEFORE], esp
1:      test ecx, ecx
        jz 2f
        push dword ptr [edx + ecx*4 - 4]
        dec ecx
        jmp 1b
2:
        fldcw [eax + PR_CW_IN]
        fnstsw [eax + PR_SW_BEFORE]
        movdqu xmm6, [eax + PR_XMM6]
        movdqu xmm7, [eax + PR_XMM7]
        mov ebx, [eax + PR_EBX]
        mov esi, [eax + PR_ESI]
        mov edi, [eax + PR_EDI]
        mov ebp, [eax + PR_EBP]
        mov edx, [eax + PR_EAX]                 /* fn */
        cmp word ptr [eax + PR_SET_DF], 0
        je 3f
        std
3:      call edx

        pushfd
        cld
        mov ecx, esp
        FIND_CURRENT
        mov edx, CURRENT
        mov [edx + PR_EAX], eax
        mov [edx + PR_EBX], ebx
        mov [edx + PR_ESI], esi
        mov [edx + PR_EDI], edi
        mov [edx + PR_EBP], ebp
        movdqu [edx + PR_XMM6], xmm6
        movdqu [edx + PR_XMM7], xmm7
        mov eax, [ecx]
        mov [edx + PR_EFLAGS], eax
        add ecx, 4
        mov [edx + PR_ESP_AFTER], ecx
        fnstsw [edx + PR_SW_AFTER]
        fnstcw [edx + PR_CW_OUT]
        cmp word ptr [edx + PR_POP_ST0], 0
        je 4f
        fstp tbyte ptr [edx + PR_ST0]
4:      fldcw [edx + PR_CW_SAVED]
        mov esp, [edx + PR_FRAME]
        pop edi
        pop esi
        pop ebx
        pop ebp
        ret
        ELF(.size probe_call, . - probe_call)

        ELF(.section .note.GNU-stack, "", @progbits)
