#include "faults.h"

#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdlib>

#include "kernel.h"
#include "messages.h"

namespace kernel {

namespace {
Cells* cells = nullptr;
uint32_t abort_xt = 0, cemit_xt = 0, ctype_xt = 0;
pid_t main_thread = 0;

void on_fault(int sig, siginfo_t* info, void* context) {
    // Faults on other threads (the graphics library's, for one) keep their
    // default action: restore it and let the instruction fault again.
    if (static_cast<pid_t>(syscall(SYS_gettid)) != main_thread) {
        signal(sig, SIG_DFL);
        return;
    }
    auto* uc = static_cast<ucontext_t*>(context);
    greg_t* regs = uc->uc_mcontext.gregs;
    const uint32_t ip = static_cast<uint32_t>(regs[REG_EIP]);
    const uint32_t address =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->si_addr));
    // A fault while the last one was being reported comes from a broken
    // output vector: report through the console instead.
    if (cells->reporting) {
        cells->emit_vec = cells->hemit_vec = cemit_xt;
        cells->type_vec = cells->htype_vec = ctype_xt;
    }
    cells->fault_text = image::addr(message_text());
    cells->fault_length = message_fault(sig, info->si_code, address, ip);
    regs[REG_EIP] = static_cast<greg_t>(abort_xt);
    regs[REG_EFL] &= ~static_cast<greg_t>(0x400);  // direction flag clear
}
}  // namespace

void install_fault_handlers(const Kernel& k) {
    cells = k.cells();
    abort_xt = k.abort_xt();
    cemit_xt = k.cemit_xt();
    ctype_xt = k.ctype_xt();
    main_thread = static_cast<pid_t>(syscall(SYS_gettid));

    // The handler runs on its own stack, so a return stack that ran out
    // still gets reported.
    static constexpr size_t kAltStack = 64 * 1024;
    stack_t ss{};
    ss.ss_sp = malloc(kAltStack);
    ss.ss_size = kAltStack;
    sigaltstack(&ss, nullptr);

    struct sigaction sa{};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP}) sigaction(sig, &sa, nullptr);
}

}  // namespace kernel
