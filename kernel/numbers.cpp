// Number conversion: >number reads a word as a number, # writes digits.
#include "kernel.h"

namespace kernel {

void Kernel::lay_numbers() {
    Cells& k = *cells_;
    const Xbyak::Address radix = dword[radix_];

    // (digit): folds the byte in DL into the number in EDI, in the radix of
    // the radix cell. Carry set when the byte is not a digit. EAX is kept.
    routine("(digit)", digit_);
    {
        Xbyak::Label normal, alpha, check, bad;
        cmp(radix, 255);
        jne(normal);
        imul(edi, edi, 255);  // character mode: every byte is a digit
        movzx(edx, dl);
        add(edi, edx);
        clc();
        ret();
        L(normal);
        cmp(dl, 57);
        ja(alpha);
        sub(dl, 48);  // bytes below '0' wrap to 208 and more
        jmp(check);
        L(alpha);
        and_(dl, 0x5F);  // folds lower case onto upper case
        cmp(dl, 65);
        jb(bad);
        sub(dl, 55);
        L(check);
        movzx(edx, dl);
        cmp(edx, radix);
        jae(bad);
        imul(edi, radix);
        add(edi, edx);
        clc();
        ret();
        L(bad);
        stc();
        ret();
    }

    // >number ( ac-n ) or ( ac-ac ): the number that the string spells, carry
    // clear; the string again, carry set, when it is no number. Input is decimal
    // unless a prefix says otherwise; the radix cell is given back.
    forth_word(to_number_);
    {
        Xbyak::Label unsigned_part, digits, next, positive, fail;
        push(radix);
        mov(radix, 10);
        push(0);  // [esp]: 1 when the number is negative
        mov(ebx, ptr[esi]);
        mov(ecx, eax);
        test(ecx, ecx);
        jz(fail, T_NEAR);
        cmp(byte[ebx], '-');
        jne(unsigned_part);
        mov(dword[esp], 1);
        inc(ebx);
        dec(ecx);
        jz(fail, T_NEAR);
        L(unsigned_part);
        movzx(edx, byte[ebx]);
        sub(edx, 36);  // $ % & ' are 36 to 39
        cmp(edx, 3);
        ja(digits);
        movzx(edx, byte[image::addr(k.prefixes) + edx]);
        mov(radix, edx);
        inc(ebx);
        dec(ecx);
        L(digits);
        test(ecx, ecx);
        jz(fail);
        xor_(edi, edi);
        L(next);
        movzx(edx, byte[ebx]);
        call(digit_);
        jc(fail);
        inc(ebx);
        dec(ecx);
        jnz(next);
        pop(edx);
        test(edx, edx);
        jz(positive);
        neg(edi);
        L(positive);
        pop(radix);
        mov(eax, edi);
        nip();
        clc();
        ret();
        L(fail);
        pop(edx);
        pop(radix);
        stc();
        ret();
    }

    // # ( n-ac ) the digits of n, unsigned, in the radix of base, ending one
    // byte below the image's last byte. A radix below 2 cannot end (1) or
    // cannot divide (0): such a radix writes decimal.
    forth_word(number_);
    {
        Xbyak::Label ok, next, digit;
        mov(ecx, radix);
        cmp(ecx, 2);
        jae(ok);
        mov(ecx, 10);
        L(ok);
        mov(edi, cell(k.numbuf));
        L(next);
        xor_(edx, edx);
        div(ecx);
        cmp(edx, 9);
        jbe(digit);
        add(edx, 87 - 48);  // 10 is a
        L(digit);
        add(edx, 48);
        dec(edi);
        mov(ptr[edi], dl);
        test(eax, eax);
        jnz(next);
        mov(eax, edi);
        push_tos();
        mov(eax, cell(k.numbuf));
        sub(eax, edi);
        ret();
    }
}

}  // namespace kernel
