// Faults, Ctrl-C and the ends of the process on Linux: signal handlers,
// on a stack of their own, that turn each into what the console does on
// any platform (faults_windows.cpp does the same with Windows' means).
//
// - SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGTRAP in the image are reported
//   in one line (a data-stack guard page says overflow or underflow) and
//   the thread resumes at (abort) on the outermost loop's stack; SIGABRT
//   from a library is reported the same way.
// - SIGINT stops a running word ("interrupted"), ends the process at the
//   prompt, and waits for a library call to return (the poll timer, or the
//   bridge's back_in_image) when the thread is inside one.
// - SIGTERM and SIGHUP, and a lost window or display, end the process
//   through (end), which writes the recovery image first.
#include "faults.h"

#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "host.h"
#include "kernel.h"
#include "messages.h"

namespace kernel {

namespace {
Cells* cells = nullptr;
image::Layout layout;
uint32_t abort_xt = 0;
uint32_t end_xt = 0;
pid_t main_thread = 0;

// Ctrl-C that arrived while the main thread was inside a library waits in
// the interrupted cell, and an end in pending_end; (waiting) is set. The
// bridge that made the library call takes it when the call returns
// (back_in_image); the poll timer looks every 10 ms for the thread back in
// the image by another way (a callback).
int poll_signal = 0;
timer_t poll_timer;

constexpr uint32_t kPollNanoseconds = 10 * 1000 * 1000;

// An end of the process that waits for the main thread to be back in the
// image (a signal that came while it ran a library call, a lost window):
// the reason (end) will get, 0 when none waits. Set from any thread.
std::atomic<uint32_t> pending_end{0};
// Sent to the main thread when the display is lost: (end) at once,
// wherever the thread is, since a library call may never come back.
int force_signal = 0;
// finish_process has begun: what a lost display interrupts now is the
// process's own exit.
std::atomic<bool> finishing{false};
constexpr unsigned kLostDisplaySeconds = 10;  // the most the exit vector gets then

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

// An interrupt or an end now waits for the main thread.
void wait_for_main_thread() {
    __atomic_store_n(&cells->waiting, 1, __ATOMIC_SEQ_CST);
    arm_poll(true);
}

// Takes what waits: only one of the bridge and the poll gets it.
bool take_waiting() { return __atomic_exchange_n(&cells->waiting, 0, __ATOMIC_SEQ_CST) != 0; }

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

// Resumes the main thread at (end), which ends the process for `reason`.
void resume_at_end(ucontext_t* uc, uint32_t reason) {
    greg_t* regs = uc->uc_mcontext.gregs;
    cells->end_reason = reason;
    regs[REG_EIP] = static_cast<greg_t>(end_xt);
    regs[REG_EFL] &= ~static_cast<greg_t>(0x400);
}

// Where the main thread may be left for (end): in the image, or waiting in
// key. Inside a library it may hold locks that (end) would need.
bool may_leave(uint32_t ip) { return in_image(ip) || cells->reading; }

// The signal's own action, taken when this handler returns.
void default_action(int sig) {
    signal(sig, SIG_DFL);
    raise(sig);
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

// Ctrl-C stops the running word. At an idle prompt it ends the process
// through (end); pressed again while the first one still waits for a
// library call to return, it ends the process through (end) once the call
// has returned, and a third time at once.
void on_interrupt(int sig, siginfo_t*, void* context) {
    if (!on_main_thread()) {
        // The signal went to some other thread of the process: pass it on.
        syscall(SYS_tgkill, getpid(), main_thread, sig);
        return;
    }
    auto* uc = static_cast<ucontext_t*>(context);
    if (cells->ending || pending_end) {
        default_action(sig);  // a press more while the process is ending
        return;
    }
    if (cells->prompting) {
        resume_at_end(uc, kEndSignal + SIGINT);
        return;
    }
    if (cells->interrupted) {
        pending_end = kEndSignal + SIGINT;
        wait_for_main_thread();
        return;
    }
    const uint32_t ip = static_cast<uint32_t>(uc->uc_mcontext.gregs[REG_EIP]);
    // A word waiting in key is abandoned at once: the read holds nothing.
    if (in_image(ip) || cells->reading) {
        resume_at_abort(uc, message_interrupted());
        return;
    }
    cells->interrupted = 1;
    wait_for_main_thread();
}

void on_poll(int, siginfo_t*, void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    const uint32_t ip = static_cast<uint32_t>(uc->uc_mcontext.gregs[REG_EIP]);
    if (!cells->waiting || cells->ending) {
        arm_poll(false);  // taken by the bridge, or the process ends already
        return;
    }
    if (!may_leave(ip)) return;
    arm_poll(false);
    if (!take_waiting()) return;
    if (const uint32_t reason = pending_end) {
        resume_at_end(uc, reason);
    } else if (cells->interrupted) {
        resume_at_abort(uc, message_interrupted());
    }
}

// SIGTERM, SIGHUP: the process ends through (end), at once where the main
// thread may be left, else once it is back in the image. A second one
// while it waits, or while the exit vector runs, ends it at once.
void on_terminate(int sig, siginfo_t*, void* context) {
    if (!on_main_thread()) {
        syscall(SYS_tgkill, getpid(), main_thread, sig);
        return;
    }
    if (cells->ending || pending_end) {
        default_action(sig);
        return;
    }
    auto* uc = static_cast<ucontext_t*>(context);
    if (may_leave(static_cast<uint32_t>(uc->uc_mcontext.gregs[REG_EIP]))) {
        resume_at_end(uc, kEndSignal + static_cast<uint32_t>(sig));
        return;
    }
    pending_end = kEndSignal + static_cast<uint32_t>(sig);
    wait_for_main_thread();
}

// The display is lost: (end) now, unless it runs already.
void on_force(int, siginfo_t*, void* context) {
    if (cells->ending) return;
    resume_at_end(static_cast<ucontext_t*>(context), kEndDisplay);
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

void display_lost(bool connection) {
    if (!connection) {
        uint32_t none = 0;
        if (pending_end.compare_exchange_strong(none, kEndWindow)) wait_for_main_thread();
        return;
    }
    // Xlib ends the process when this returns: the thread never does.
    if (finishing) _exit(cells->end_reason == kEndExit ? 0 : 1);
    if (!cells->ending) {
        pending_end = kEndDisplay;
        alarm(kLostDisplaySeconds);  // an exit vector held up by the lost connection is cut short
        syscall(SYS_tgkill, getpid(), main_thread, force_signal);
    }
    if (on_main_thread()) _exit(1);  // not reached: the signal took the thread to (end)
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) pause();
}

extern "C" uint32_t back_in_image() {
    if (!take_waiting()) return 0;
    arm_poll(false);
    return take_back(*cells, pending_end);
}

extern "C" uint32_t begin_end(uint32_t reason) {
    if (reason == kEndExit && pending_end) reason = pending_end;
    cells->end_reason = reason;
    return message_end(reason);
}

extern "C" void finish_process(uint32_t reason) {
    finishing = true;
    if (reason >= kEndSignal) {
        const int sig = static_cast<int>(reason - kEndSignal);
        signal(sig, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        raise(sig);
        _exit(128 + sig);
    }
    if (reason == kEndExit) ExitProcess(0);
    // With the window or the display gone, the libraries' exit handlers
    // would only meet the same errors again.
    _exit(1);
}

void install_fault_handlers(const Kernel& k, const image::Layout& l) {
    cells = k.cells();
    layout = l;
    abort_xt = k.abort_xt();
    end_xt = k.end_xt();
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
    force_signal = SIGRTMIN + 1;
    sigevent ev{};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = poll_signal;
    ev._sigev_un._tid = main_thread;
    if (timer_create(CLOCK_MONOTONIC, &ev, &poll_timer) != 0)
        fail("quorvadine: creating the interrupt timer");
    reinstall_fault_handlers();
    // A write past the file size limit fails (EFBIG), as on Windows, and
    // the words that write say so; the signal would end the process.
    signal(SIGXFSZ, SIG_IGN);
}

void reinstall_fault_handlers() {
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) handle(sig, on_fault, 0);
    // Interrupted reads and waits restart, so a poll is never taken for the
    // end of the input.
    handle(poll_signal, on_poll, SA_RESTART);
    handle(SIGINT, on_interrupt, SA_RESTART);
    for (int sig : {SIGTERM, SIGHUP}) handle(sig, on_terminate, SA_RESTART);
    handle(force_signal, on_force, 0);
}

}  // namespace kernel
