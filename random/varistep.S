/* varistep: MT19937 with a four-wide SSE2 path, for 32-bit x86.
 *
 * One process-wide generator record (state.h) in .data.  The exports are
 * stdcall; every routine here keeps EBX, ESI, EDI and EBP (or saves and
 * restores the ones it uses), never touches XMM7, the direction flag or the
 * x87 control word, and needs no libc: the library has no imports and no
 * start-up code.  Position independent: each export finds the record
 * relative to its own address (LOAD_RECORD).
 *
 * Internal routines take ECX = address of the record and keep it; they may
 * change EAX, EDX, the arithmetic flags and XMM0..XMM6 unless said otherwise.
 */
#include "state.h"

/* Symbol types, sizes and visibility, and the stack note, are ELF's; a PE
 * build (varistep.dll) leaves them out and names its exports in
 * varistep.def. */
#ifdef _WIN32
#define ELF(...)
#else
#define ELF(...) __VA_ARGS__
#endif

        .intel_syntax noprefix

/* Fields of the record, ECX-relative. */
#define F(off) [ecx + (off)]
#define STATE_AT(reg, off) [ecx + reg + VS_STATE + (off)]

/* Distance of m from word i in the two halves of a regeneration. */
#define M_AHEAD (VS_SHIFT*4)
#define M_BEHIND (-(VS_WORDS-VS_SHIFT)*4)

/* Test pattern for the operating-system check of TDetectLevel: mixed set and
 * clear bits, so a register stuck at either value fails. */
#define OS_TEST_PATTERN 0xA55AC33C
/* Offset of bytes 12..15 of XMM6 in the FXSAVE image (XMM0 at 160). */
#define FX_XMM6_HIGH (160 + 6 * 16 + 12)

/* ---------------------------------------------------------------- record */

        .data
        .balign 16
        .globl varistep_state
        ELF(.hidden varistep_state)
        ELF(.type varistep_state, @object)
varistep_state:
/* Each field at its offset from state.h; a field that overruns the next
 * one stops the assembly (.org cannot move backwards). */
#define AT(off) .org varistep_state + (off);
        AT(VS_LOWER_MASK)  .long 0x7FFFFFFF
        AT(VS_UPPER_MASK)  .long 0x80000000
        AT(VS_MATRIX)      .long 0x9908B0DF
        AT(VS_PREP1)       .quad 0
        AT(VS_PREP2)       .quad 0
        AT(VS_PREP3)       .quad 0
                           .short 0x3FFF        /* sign and exponent of 1.0 */
        AT(VS_PRIMED)      .byte 0
        AT(VS_LEVEL)       .byte 0
        AT(VS_ONE)         .float 1.0
        AT(VS_MASK_B)      .long 0x9D2C5680, 0x9D2C5680, 0x9D2C5680, 0x9D2C5680
        AT(VS_MASK_C)      .long 0xEFC60000, 0xEFC60000, 0xEFC60000, 0xEFC60000
        AT(VS_BUFFER)      .long 0, 0, 0, 0
        AT(VS_BUFPOS)      .long 16
        AT(VS_INDEX)       .long 0
        AT(VS_LOW_WRAP)    .long 0, 0, 0, 0
        AT(VS_STATE)       .fill VS_WORDS, 4, 0
        AT(VS_HIGH_WRAP)   .long 0, 0, 0, 0
        AT(VS_SIZE)
        ELF(.size varistep_state, VS_SIZE)

        .text

/* ECX = address of the record, from the address of the pop.  Changes the
 * arithmetic flags only.  A call to the next instruction does not unbalance
 * the return predictor on current processors; measured against a call to a
 * "mov ecx, [esp]; ret" thunk plus a GOT-relative lea, it takes TBRandom's
 * four-wide path from 3.3 to 2.2 ns a call. */
.macro LOAD_RECORD
        call 9f
9:      pop ecx
        .att_syntax
        addl $varistep_state - 9b, %ecx
        .intel_syntax noprefix
.endm

/* ---------------------------------------------------------------- detection */

/* TDetectLevel: returns the instruction-set level (0..5) in EAX.
 * cdecl, no arguments; changes ECX, EDX and the arithmetic flags only.
 * The XMM6 probe puts XMM6 back as it was. */
        .balign 16
        .globl TDetectLevel
        ELF(.hidden TDetectLevel)
        ELF(.type TDetectLevel, @function)
TDetectLevel:
        /* CPUID exists if bit 21 (ID) of EFLAGS can be flipped. */
        pushfd
        pop eax
        mov ecx, eax
        xor eax, 1 << 21
        push eax
        popfd
        pushfd
        pop eax
        push ecx                        /* the caller's flags, unchanged */
        popfd
        xor eax, ecx
        test eax, 1 << 21
        jz .Lno_level

        push ebx                        /* CPUID writes EBX */
        xor eax, eax
        cpuid
        test eax, eax
        jz .Lno_level_ebx
        mov eax, 1
        cpuid
        pop ebx

        xor eax, eax
        test edx, 1 << 23               /* MMX */
        jz .Ldetected
        inc eax
        test edx, 1 << 15               /* CMOV */
        jz .Ldetected
        inc eax
        test edx, 1 << 24               /* FXSR */
        jz .Ldetected
        test edx, 1 << 25               /* SSE */
        jz .Ldetected
        inc eax
        test edx, 1 << 26               /* SSE2 */
        jz .Los_test
        inc eax
        test ecx, 1                     /* SSE3 */
        jz .Los_test
        inc eax

.Los_test:
        /* Does the operating system save XMM registers?  Change bytes 12..15
         * of XMM6 through FXRSTOR, read them back through FXSAVE, then put
         * the old value back. */
        push ebp
        mov ebp, esp
        sub esp, 512
        and esp, -16
        fxsave [esp]
        mov ecx, [esp + FX_XMM6_HIGH]           /* w */
        xor dword ptr [esp + FX_XMM6_HIGH], OS_TEST_PATTERN
        fxrstor [esp]
        mov [esp + FX_XMM6_HIGH], ecx
        fxsave [esp]
        mov edx, [esp + FX_XMM6_HIGH]           /* v */
        mov [esp + FX_XMM6_HIGH], ecx
        fxrstor [esp]
        mov esp, ebp
        pop ebp
        xor edx, ecx
        cmp edx, OS_TEST_PATTERN
        je .Ldetected
        mov eax, 2                              /* SSE without OS support */
.Ldetected:
        ret
.Lno_level_ebx:
        pop ebx
.Lno_level:
        xor eax, eax
        ret
        ELF(.size TDetectLevel, . - TDetectLevel)

/* ---------------------------------------------------------------- seeding */

/* TRandomSeed: MT19937's seeding by one word.  EAX = seed. */
        .balign 16
TRandomSeed:
        push ebx
        mov STATE_AT(0, 0), eax
        mov ebx, 1
.Lseed_word:
        mov edx, eax
        shr edx, 30
        xor eax, edx
        imul eax, eax, 1812433253
        add eax, ebx
        mov STATE_AT(ebx*4, 0), eax
        inc ebx
        cmp ebx, VS_WORDS
        jb .Lseed_word
        pop ebx
        mov dword ptr F(VS_INDEX), VS_STATE_BYTES       /* all words used */
        cmp byte ptr F(VS_LEVEL), 0
        jne 1f
        push ecx
        call TDetectLevel
        pop ecx
        mov F(VS_LEVEL), al
1:      ret

/* First generation and buffer fill of the four-wide path; nothing below it. */
        .balign 16
start_stream:
        cmp byte ptr F(VS_LEVEL), VS_LEVEL_SSE2
        jb 1f
        call TGenerate4
        jmp TFill4
1:      ret

/* void TRandomInit(u32 seed) */
        .balign 16
        .globl TRandomInit
        ELF(.type TRandomInit, @function)
TRandomInit:
        LOAD_RECORD
        mov eax, [esp + 4]
        call TRandomSeed
        call start_stream
        ret 4
        ELF(.size TRandomInit, . - TRandomInit)

/* void TRandomInitByArray(const u32 *seeds, i32 length) */
        .balign 16
        .globl TRandomInitByArray
        ELF(.type TRandomInitByArray, @function)
TRandomInitByArray:
        LOAD_RECORD
        mov eax, [esp + 8]
        mov F(VS_LOW_WRAP), eax                 /* length, kept while seeding */
        mov eax, 19650218
        call TRandomSeed
        cmp dword ptr F(VS_LOW_WRAP), 0
        jle .Lkey_done

        push ebx
        push esi
        push edi
        push ebp
        mov ebx, [esp + 16 + 4]                 /* seeds */
        mov esi, 1                              /* i */
        xor edi, edi                            /* j */
        mov ebp, F(VS_LOW_WRAP)                 /* k = max(624, length) */
        cmp ebp, VS_WORDS
        jae .Lkey_mix
        mov ebp, VS_WORDS
.Lkey_mix:
        mov eax, STATE_AT(esi*4, -4)
        mov edx, eax
        shr edx, 30
        xor eax, edx
        imul eax, eax, 1664525
        xor eax, STATE_AT(esi*4, 0)
        add eax, [ebx + edi*4]
        add eax, edi
        mov STATE_AT(esi*4, 0), eax
        inc esi
        cmp esi, VS_WORDS
        jb 1f
        mov eax, STATE_AT(0, (VS_WORDS - 1) * 4)
        mov STATE_AT(0, 0), eax
        mov esi, 1
1:      inc edi
        cmp edi, F(VS_LOW_WRAP)
        jb 2f
        xor edi, edi
2:      dec ebp
        jnz .Lkey_mix

        mov ebp, VS_WORDS - 1
.Lkey_spread:
        mov eax, STATE_AT(esi*4, -4)
        mov edx, eax
        shr edx, 30
        xor eax, edx
        imul eax, eax, 1566083941
        xor eax, STATE_AT(esi*4, 0)
        sub eax, esi
        mov STATE_AT(esi*4, 0), eax
        inc esi
        cmp esi, VS_WORDS
        jb 1f
        mov eax, STATE_AT(0, (VS_WORDS - 1) * 4)
        mov STATE_AT(0, 0), eax
        mov esi, 1
1:      dec ebp
        jnz .Lkey_spread

        mov dword ptr STATE_AT(0, 0), 0x80000000
        pop ebp
        pop edi
        pop esi
        pop ebx
.Lkey_done:
        call start_stream
        ret 8
        ELF(.size TRandomInitByArray, . - TRandomInitByArray)

/* ---------------------------------------------------------------- regeneration */

/* TGenerate: MT19937's regeneration, one word at a time.  Saves the EBX it
 * uses; changes EAX. */
        .balign 16
TGenerate:
        push ebx
        xor edx, edx                            /* byte offset of word i */
.Lgen_low:                                      /* i = 0..226, j = i + 397 */
        mov eax, STATE_AT(edx, 0)
        and eax, F(VS_UPPER_MASK)
        mov ebx, STATE_AT(edx, 4)
        and ebx, F(VS_LOWER_MASK)
        or eax, ebx
        shr eax, 1
        sbb ebx, ebx                            /* odd: all ones */
        and ebx, F(VS_MATRIX)
        xor eax, ebx
        xor eax, STATE_AT(edx, M_AHEAD)
        mov STATE_AT(edx, 0), eax
        add edx, 4
        cmp edx, (VS_WORDS - VS_SHIFT) * 4
        jb .Lgen_low
        mov eax, STATE_AT(0, 0)                 /* word 624 = new word 0 */
        mov STATE_AT(0, VS_STATE_BYTES), eax
.Lgen_high:                                     /* i = 227..623, j = i - 227 */
        mov eax, STATE_AT(edx, 0)
        and eax, F(VS_UPPER_MASK)
        mov ebx, STATE_AT(edx, 4)
        and ebx, F(VS_LOWER_MASK)
        or eax, ebx
        shr eax, 1
        sbb ebx, ebx
        and ebx, F(VS_MATRIX)
        xor eax, ebx
        xor eax, STATE_AT(edx, M_BEHIND)
        mov STATE_AT(edx, 0), eax
        add edx, 4
        cmp edx, VS_STATE_BYTES
        jb .Lgen_high
        mov dword ptr F(VS_INDEX), 0
        pop ebx
        ret

/* One four-wide step: state words i..i+3 (EDX = 4 * i) from m at MOFF bytes
 * from word i.  XMM4 = matrix, XMM5 = upper, XMM6 = lower in every lane. */
.macro TWIST4 moff
        movdqa xmm0, STATE_AT(edx, 0)           /* x  = s[i..i+3] */
        movd xmm1, STATE_AT(edx, 16)            /*      s[i+4] */
        movdqa xmm2, xmm0
        movss xmm2, xmm1
        pshufd xmm2, xmm2, 0x39                 /* x1 = s[i+1..i+4] */
        pand xmm0, xmm5
        pand xmm2, xmm6
        por xmm0, xmm2                          /* y */
        movdqa xmm1, xmm0
        pslld xmm1, 31
        psrad xmm1, 31
        pand xmm1, xmm4                         /* matrix where y is odd */
        psrld xmm0, 1
        pxor xmm0, xmm1
        movq xmm2, qword ptr STATE_AT(edx, \moff)       /* m, not 16-aligned */
        movhps xmm2, qword ptr STATE_AT(edx, \moff + 8)
        pxor xmm0, xmm2
        movdqa STATE_AT(edx, 0), xmm0
.endm

/* TGenerate4: the same regeneration four words per step.  Keeps EAX. */
        .balign 16
TGenerate4:
        movd xmm5, F(VS_UPPER_MASK)
        pshufd xmm5, xmm5, 0
        movd xmm6, F(VS_LOWER_MASK)
        pshufd xmm6, xmm6, 0
        movd xmm4, F(VS_MATRIX)
        pshufd xmm4, xmm4, 0
        xor edx, edx
        .balign 16
.Lgen4_low:                                     /* i = 0..220, j = i + 397 */
        TWIST4 M_AHEAD
        add edx, 16
        cmp edx, 224 * 4
        jb .Lgen4_low
        /* j would pass 620: from here m reads j = i - 227, starting at -3.
         * Words -4..-1 are the old 620..623, words 624..627 the new 0..3. */
        movdqa xmm0, STATE_AT(0, (VS_WORDS - 4) * 4)
        movdqa F(VS_LOW_WRAP), xmm0
        movdqa xmm0, STATE_AT(0, 0)
        movdqa F(VS_HIGH_WRAP), xmm0
        .balign 16
.Lgen4_high:                                    /* i = 224..620 */
        TWIST4 M_BEHIND
        add edx, 16
        cmp edx, VS_STATE_BYTES
        jb .Lgen4_high
        mov dword ptr F(VS_INDEX), 0
        ret

/* TFill4: temper the four words at the state index into the buffer.  Keeps EAX.
 * Hidden: not exported, but reachable from a static link (the benchmark). */
        .balign 16
        .globl TFill4
        ELF(.hidden TFill4)
        ELF(.type TFill4, @function)
TFill4:
        mov edx, F(VS_INDEX)
        movdqa xmm0, STATE_AT(edx, 0)
        movdqa xmm1, xmm0
        psrld xmm1, 11
        pxor xmm0, xmm1
        movdqa xmm1, xmm0
        pslld xmm1, 7
        pand xmm1, F(VS_MASK_B)
        pxor xmm0, xmm1
        movdqa xmm1, xmm0
        pslld xmm1, 15
        pand xmm1, F(VS_MASK_C)
        pxor xmm0, xmm1
        movdqa xmm1, xmm0
        psrld xmm1, 18
        pxor xmm0, xmm1
        movdqa F(VS_BUFFER), xmm0
        mov dword ptr F(VS_BUFPOS), 0
        add edx, 16
        mov F(VS_INDEX), edx
        cmp edx, VS_STATE_BYTES
        jae TGenerate4
        ret
        ELF(.size TFill4, . - TFill4)

/* ---------------------------------------------------------------- drawing */

/* u32 TBRandom(void).  The four-wide path, from here to its ret, lies in
 * one 64-byte line: measured 2.45 ns a call when it crossed one, 2.21 ns
 * when it does not. */
        .balign 64
        .globl TBRandom
        ELF(.type TBRandom, @function)
TBRandom:
        LOAD_RECORD
/* draw: the next output in EAX. */
draw:
        cmp byte ptr F(VS_LEVEL), VS_LEVEL_SSE2
        jb .Ldraw_word
        mov edx, F(VS_BUFPOS)
        mov eax, [ecx + edx + VS_BUFFER]
        add edx, 4
        mov F(VS_BUFPOS), edx
        cmp edx, 16
        jae TFill4                              /* refill as soon as emptied */
        ret
.Ldraw_word:
        mov edx, F(VS_INDEX)
        cmp edx, VS_STATE_BYTES
        jb 1f
        call TGenerate
        xor edx, edx
1:      mov eax, STATE_AT(edx, 0)
        add edx, 4
        mov F(VS_INDEX), edx
        mov edx, eax                            /* temper */
        shr edx, 11
        xor eax, edx
        mov edx, eax
        shl edx, 7
        and edx, F(VS_MASK_B)
        xor eax, edx
        mov edx, eax
        shl edx, 15
        and edx, F(VS_MASK_C)
        xor eax, edx
        mov edx, eax
        shr edx, 18
        xor eax, edx
        ret
        ELF(.size TBRandom, . - TBRandom)

/* i32 TIRandom(i32 min, i32 max): min + high word of r * (max - min + 1).
 * A range with max below min, or wider than 2^31 values, gives 0x80000000
 * (max - min alone would wrap for max far below min and pass as a width).
 * Always draws one word. */
        .balign 16
        .globl TIRandom
        ELF(.type TIRandom, @function)
TIRandom:
        LOAD_RECORD
        call draw
        mov ecx, [esp + 8]                      /* max */
        cmp ecx, [esp + 4]
        jl .Lbad_range
        sub ecx, [esp + 4]                      /* d = max - min */
        js .Lbad_range
        inc ecx
        mul ecx
        mov eax, edx
        add eax, [esp + 4]
        ret 8
.Lbad_range:
        mov eax, 0x80000000
        ret 8
        ELF(.size TIRandom, . - TIRandom)

/* TPrepare: next TRandom value, 1 + a * 2^-32. */
        .balign 16
TPrepare:
        call draw
        mov edx, eax
        shl eax, 20
        mov F(VS_PREP1), eax
        shr edx, 12
        or edx, 0x3FF00000
        mov F(VS_PREP1 + 4), edx
        ret

/* TPrepare2: next TRandom2 value, 1 + (a >> 12) * 2^-20 + b * 2^-52. */
        .balign 16
TPrepare2:
        call draw
        shr eax, 12
        or eax, 0x3FF00000
        mov F(VS_PREP2 + 4), eax
        call draw
        mov F(VS_PREP2), eax
        ret

/* TPrepare3: next TRandom3 significand, 1 + (a >> 1) * 2^-31 + b * 2^-63.
 * The sign and exponent stay 0x3FFF. */
        .balign 16
TPrepare3:
        call draw
        shr eax, 1
        or eax, 0x80000000
        mov F(VS_PREP3 + 4), eax
        call draw
        mov F(VS_PREP3), eax
        ret

/* The floating-point exports: return the value prepared at the previous call
 * minus 1.0 in ST0 (the subtraction under the caller's precision control),
 * then prepare the next one.  The first call prepares one more. */
.macro FLOAT_EXPORT name, prepare, bit, size, field
        .balign 16
        .globl \name
        ELF(.type \name, @function)
\name:
        LOAD_RECORD
        test byte ptr F(VS_PRIMED), \bit
        jnz 1f
        call \prepare
        or byte ptr F(VS_PRIMED), \bit
1:      fld \size ptr [ecx + \field]
        fsub dword ptr F(VS_ONE)
        jmp \prepare
        ELF(.size \name, . - \name)
.endm

        FLOAT_EXPORT TRandom,  TPrepare,  1, qword, VS_PREP1
        FLOAT_EXPORT TRandom2, TPrepare2, 2, qword, VS_PREP2
        FLOAT_EXPORT TRandom3, TPrepare3, 4, tbyte, VS_PREP3

        ELF(.section .note.GNU-stack, "", @progbits)
