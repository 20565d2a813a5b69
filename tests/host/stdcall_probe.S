// uint32_t stdcall_probe(const void* fn, const uint32_t* args, uint32_t n,
//                        int32_t* removed)   -- cdecl
// Calls fn with the n cells of args on the stack (args[0] at the lowest
// address, as a stdcall caller pushes them), the stack 16-byte aligned at
// the call, and stores in *removed how many bytes the callee took off the
// stack on its way out. Returns what fn returned in EAX.
    .text
    .globl stdcall_probe
    .type stdcall_probe, @function
stdcall_probe:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 16(%ebp), %ecx
    leal 0(,%ecx,4), %eax
    subl %eax, %esp
    andl $-16, %esp
    movl %esp, %ebx          // the stack pointer at the call; callee-saved
    movl 12(%ebp), %esi
    movl %esp, %edi
    cld
    rep movsl
    call *8(%ebp)
    movl %esp, %ecx
    subl %ebx, %ecx
    movl 20(%ebp), %edx
    movl %ecx, (%edx)
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
    .size stdcall_probe, .-stdcall_probe
    .section .note.GNU-stack,"",@progbits
