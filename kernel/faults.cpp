#include "faults.h"

#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "kernel.h"
#include "messages.h"

namespace kernel {

namespace {
Cells* cells = nullptr;
image::Layout layout;
uint32_t abort_xt = 0;
pid_t main_thread = 0;

// Ctrl-C that arrived while the main thread was inside a library waits in
// the interrupted cell: the poll timer looks every 10 ms for the moment the
// thread is back in the image.
int poll_signal = 0;
timer_t poll_timer;

constexpr uint32_t kPollNanoseconds = 10 * 1000 * 1000;

bool on_main_thread() { return static_cast<pid_t>(syscall(SYS_gettid)) == main_thread; }

bool in_image(uint32_t ip) {
    const uint32_t base = image::addr(layout.base);
    return ip >= base && ip - base < layout.size;
}

bool in_page(uint32_t address, uint32_t page) { return address - page < image::kPage; }

void arm_poll(bool on) {
    itimerspec t{};
    if (on) t.it_value.tv_nsec = t.it_interval.tv_nsec = kPollNanoseconds;
    timer_settime(poll_timer, 0, &t, nullptr);
}

// Resumes the main thread at (abort) with a report of `length` bytes.
void resume_at_abort(ucontext_t* uc, uint32_t length) {
    greg_t* regs = uc->uc_mcontext.gregs;
    cells->fault_length = length;
    regs[REG_EIP] = static_cast<greg_t>(abort_xt);
    regs[REG_EFL] &= ~static_cast<greg_t>(0x400);  // direction flag clear
}

Fault kind_of(int sig, int code) {
    switch (sig) {
        case SIGSEGV:
        case SIGBUS: return Fault::memory;
        case SIGFPE: return code == FPE_INTOVF ? Fault::overflow : Fault::division;
        case SIGILL: return Fault::illegal;
        case SIGTRAP: return Fault::breakpoint;
        case SIGABRT: return Fault::abort;
        default: return Fault::other;
    }
}

void on_fault(int sig, siginfo_t* info, void* context) {
    // Faults on other threads (the graphics library's, for one) keep their
    // default action: restore it and let the instruction fault again (or,
    // for an abort, raise it again).
    if (!on_main_thread()) {
        signal(sig, SIG_DFL);
        if (sig == SIGABRT) raise(sig);
        return;
    }
    auto* uc = static_cast<ucontext_t*>(context);
    const uint32_t ip = static_cast<uint32_t>(uc->uc_mcontext.gregs[REG_EIP]);
    const uint32_t address = image::addr(info->si_addr);
    uint32_t length;
    if (sig == SIGSEGV && in_page(address, layout.low_guard)) {
        length = message_stack_fault(true, ip);
    } else if (sig == SIGSEGV && in_page(address, layout.high_guard)) {
        length = message_stack_fault(false, ip);
    } else {
        length = message_fault(kind_of(sig, info->si_code), address, ip);
    }
    resume_at_abort(uc, length);
}

// Ctrl-C stops the running word. At an idle prompt, or pressed again while
// the first one still waits for a library call to return, it ends the
// process as usual.
void on_interrupt(int sig, siginfo_t*, void* context) {
    if (!on_main_thread()) {
        // The signal went to some other thread of the process: pass it on.
        syscall(SYS_tgkill, getpid(), main_thread, sig);
        return;
    }
    if (cells->prompting || cells->interrupted) {
        signal(SIGINT, SIG_DFL);
        raise(SIGINT);  // delivered when this handler returns
        return;
    }
    auto* uc = static_cast<ucontext_t*>(context);
    const uint32_t ip = static_cast<uint32_t>(uc->uc_mcontext.gregs[REG_EIP]);
    // A word waiting in key is abandoned at once: the read holds nothing.
    if (in_image(ip) || cells->reading) {
        resume_at_abort(uc, message_interrupted());
        return;
    }
    cells->interrupted = 1;
    arm_poll(true);
}

void on_poll(int, siginfo_t*, void* context) {
    if (!cells->interrupted) {
        arm_poll(false);
        return;
    }
    auto* uc = static_cast<ucontext_t*>(context);
    const uint32_t ip = static_cast<uint32_t>(uc->uc_mcontext.gregs[REG_EIP]);
    if (!in_image(ip) && !cells->reading) return;
    arm_poll(false);
    resume_at_abort(uc, message_interrupted());
}

[[noreturn]] void fail(const char* what) {
    perror(what);
    exit(1);
}

void handle(int sig, void (*fn)(int, siginfo_t*, void*), int flags) {
    struct sigaction sa{};
    sa.sa_sigaction = fn;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | flags;
    sigemptyset(&sa.sa_mask);
    if (sigaction(sig, &sa, nullptr) != 0) fail("quorvadine: installing a signal handler");
}
}  // namespace

void install_fault_handlers(const Kernel& k, const image::Layout& l) {
    cells = k.cells();
    layout = l;
    abort_xt = k.abort_xt();
    main_thread = static_cast<pid_t>(syscall(SYS_gettid));

    // The handlers run on a stack of their own, so a return stack that ran
    // out still gets reported.
    static constexpr size_t kAltStack = 64 * 1024;
    stack_t ss{};
    ss.ss_sp = malloc(kAltStack);
    if (!ss.ss_sp) fail("quorvadine: allocating the signal stack");
    ss.ss_size = kAltStack;
    if (sigaltstack(&ss, nullptr) != 0) fail("quorvadine: installing the signal stack");

    // The poll timer signals the main thread only.
    poll_signal = SIGRTMIN;
    sigevent ev{};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = poll_signal;
    ev._sigev_un._tid = main_thread;
    if (timer_create(CLOCK_MONOTONIC, &ev, &poll_timer) != 0)
        fail("quorvadine: creating the interrupt timer");
    reinstall_fault_handlers();
}

void reinstall_fault_handlers() {
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) handle(sig, on_fault, 0);
    // Interrupted reads and waits restart, so a poll is never taken for the
    // end of the input.
    handle(poll_signal, on_poll, SA_RESTART);
    handle(SIGINT, on_interrupt, SA_RESTART);
}

}  // namespace kernel
