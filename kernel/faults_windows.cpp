// Faults, a library's abort and Ctrl-C on Windows: the same reports and the
// same return to the console as on Linux (faults.cpp).
//
// - A vectored exception handler takes every fault of the main thread in
//   the image, at an address outside every module (a wild jump or return)
//   or with the stack pointer off the thread's stack, and a stack overflow
//   wherever it happens. A fault inside a library, on the thread's stack,
//   is left to the library's own handlers first (Windows code catches
//   faults of its own on purpose); only when none takes it does the
//   top-level filter report it. Either way the thread resumes on the
//   outermost loop's stack: nothing is taken from the faulting one.
//   Windows itself needs room at the faulting stack pointer to deliver an
//   exception at all (the floor above the return stack, kernel.h, keeps a
//   return past the console off code that would move it anywhere).
// - msvcrt's abort raises SIGABRT before it ends the process: the handler
//   reports it and leaves for (abort) straight away.
// - Ctrl-C runs its handler on a thread of its own. The handler stops the
//   main thread, moves it to (abort) if it is in the image or waiting in
//   key, and otherwise looks again every 10 ms until a library call is back.
// - Closing the console, logging off and shutting down end the session
//   through (end), and their handler returns only once the process ends.
#include "faults.h"

#include <windows.h>

#include <malloc.h>  // _resetstkoflw

#include <atomic>
#include <csignal>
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
DWORD main_thread_id = 0;
HANDLE main_thread = nullptr;

// An end of the process that waits for the main thread to be back in the
// image (Ctrl-C pressed again while a library call runs, or the console
// closed): the reason for (end).
std::atomic<uint32_t> pending_end{0};

constexpr DWORD kPollMilliseconds = 10;
constexpr DWORD kDirectionFlag = 0x400;

bool in_image(uint32_t ip) {
    const uint32_t base = image::addr(layout.base);
    return ip >= base && ip - base < layout.size;
}

bool in_page(uint32_t address, uint32_t page) { return address - page < image::kPage; }

// Code of the executable or of a loaded library: only such code may have
// handlers of its own for the fault.
bool in_module(uint32_t ip) {
    MEMORY_BASIC_INFORMATION info;
    return VirtualQuery(reinterpret_cast<const void*>(ip), &info, sizeof info) &&
           info.State == MEM_COMMIT && info.Type == MEM_IMAGE;
}

// The main thread's stack: the allocation that holds it, its guard pages
// and the part not yet committed included.
uint32_t stack_low = 0, stack_high = 0;

void find_stack() {
    MEMORY_BASIC_INFORMATION info;
    if (!VirtualQuery(&info, &info, sizeof info)) return;
    const void* base = info.AllocationBase;
    stack_low = stack_high = image::addr(base);
    while (VirtualQuery(reinterpret_cast<const void*>(stack_high), &info, sizeof info) &&
           info.AllocationBase == base && info.RegionSize)
        stack_high += static_cast<uint32_t>(info.RegionSize);
}

bool on_stack(uint32_t sp) { return sp > stack_low && sp <= stack_high; }

// The fault an exception stands for; Fault::other for one that is no fault
// of the program (a debugger's message, a C++ exception and the like).
Fault kind_of(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
        case EXCEPTION_GUARD_PAGE:
        case EXCEPTION_IN_PAGE_ERROR:
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        case EXCEPTION_DATATYPE_MISALIGNMENT:
        case EXCEPTION_STACK_OVERFLOW: return Fault::memory;
        // The processor raises one #DE for both; Linux reports it as one.
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
        case EXCEPTION_INT_OVERFLOW: return Fault::division;
        case EXCEPTION_ILLEGAL_INSTRUCTION:
        case EXCEPTION_PRIV_INSTRUCTION: return Fault::illegal;
        case EXCEPTION_BREAKPOINT: return Fault::breakpoint;
        default: return Fault::other;
    }
}

void resume_at_abort(CONTEXT* c, uint32_t length) {
    cells->fault_length = length;
    c->Eip = abort_xt;
    c->EFlags &= ~kDirectionFlag;
}

// Entered in place of the overflowed code, on the outermost loop's stack:
// the thread's guard page is set again, so that the next overflow is
// reported as well, and the report goes out from (abort).
[[noreturn]] void after_stack_overflow() {
    _resetstkoflw();
    asm volatile("cld\n\tjmp *%0" : : "r"(abort_xt));
    __builtin_unreachable();
}

uint32_t report(const EXCEPTION_RECORD* r, const CONTEXT* c) {
    const Fault kind = kind_of(r->ExceptionCode);
    // Windows puts the int3 instruction's own address in Eip, Linux the one
    // after it: report the one Linux reports.
    const uint32_t ip = c->Eip + (kind == Fault::breakpoint ? 1 : 0);
    uint32_t address = c->Esp;
    if (kind == Fault::memory && r->NumberParameters >= 2)
        address = static_cast<uint32_t>(r->ExceptionInformation[1]);
    if (kind == Fault::memory && in_page(address, layout.low_guard))
        return message_stack_fault(true, ip);
    if (kind == Fault::memory && in_page(address, layout.high_guard))
        return message_stack_fault(false, ip);
    return message_fault(kind, address, ip);
}

// Resumes the main thread at (abort) on the outermost loop's stack, or
// after a stack overflow through after_stack_overflow, below it.
LONG take(EXCEPTION_POINTERS* e) {
    CONTEXT* c = e->ContextRecord;
    const uint32_t length = report(e->ExceptionRecord, c);
    resume_at_abort(c, length);
    c->Esp = cells->rp0;
    if (e->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW) {
        c->Esp = ((cells->rp0 - 256) & ~15u) - 4;  // as if called
        c->Eip = image::addr(reinterpret_cast<const void*>(&after_stack_overflow));
    }
    return EXCEPTION_CONTINUE_EXECUTION;
}

LONG CALLBACK on_exception(EXCEPTION_POINTERS* e) {
    if (GetCurrentThreadId() != main_thread_id) return EXCEPTION_CONTINUE_SEARCH;
    const DWORD code = e->ExceptionRecord->ExceptionCode;
    if (kind_of(code) == Fault::other) return EXCEPTION_CONTINUE_SEARCH;
    const CONTEXT* c = e->ContextRecord;
    if (code != EXCEPTION_STACK_OVERFLOW && !in_image(c->Eip) && in_module(c->Eip) &&
        on_stack(c->Esp))
        return EXCEPTION_CONTINUE_SEARCH;
    return take(e);
}

LONG WINAPI on_unhandled(EXCEPTION_POINTERS* e) {
    if (GetCurrentThreadId() != main_thread_id ||
        kind_of(e->ExceptionRecord->ExceptionCode) == Fault::other)
        return EXCEPTION_CONTINUE_SEARCH;
    return take(e);
}

void on_abort(int) {
    signal(SIGABRT, on_abort);  // msvcrt gives a handler one call only
    if (GetCurrentThreadId() != main_thread_id) return;
    cells->fault_length = message_fault(
        Fault::abort, 0, image::addr(__builtin_return_address(0)));
    asm volatile("cld\n\tjmp *%0" : : "r"(abort_xt));
}

// An interrupt or an end waits for the main thread: the bridge whose
// library call it is in takes it when the call returns (back_in_image),
// unless the poll below finds the thread in the image first.
void wait_for_main_thread() { __atomic_store_n(&cells->waiting, 1, __ATOMIC_SEQ_CST); }
bool take_waiting() { return __atomic_exchange_n(&cells->waiting, 0, __ATOMIC_SEQ_CST) != 0; }

// Stops the main thread and moves it to (abort) with `length` bytes of
// report, or to (end) for `end` when that is not 0, if it can be left now:
// in the image, or waiting for a byte in key (the read is cancelled). For
// what waited (`waited`), only if the bridge has not taken it; true then
// too, as nothing is left to do.
bool stop_main_thread(uint32_t length, uint32_t end, bool waited = false) {
    if (SuspendThread(main_thread) == static_cast<DWORD>(-1)) return false;
    CONTEXT c{};
    c.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
    bool stopped = false;
    if (GetThreadContext(main_thread, &c) && (in_image(c.Eip) || cells->reading)) {
        if (waited && !take_waiting()) {
            ResumeThread(main_thread);
            return true;
        }
        const bool reading = cells->reading;
        resume_at_abort(&c, length);
        if (end) {
            cells->end_reason = end;
            c.Eip = end_xt;
        }
        stopped = SetThreadContext(main_thread, &c) != 0;
        if (stopped && reading) CancelSynchronousIo(main_thread);
    }
    ResumeThread(main_thread);
    return stopped;
}

// Waits until the main thread can be left: for an end that waits, or for
// the interrupted word.
void poll() {
    wait_for_main_thread();
    while (!cells->ending && cells->waiting) {
        Sleep(kPollMilliseconds);
        if (const uint32_t end = pending_end) {
            if (stop_main_thread(0, end, true)) return;
        } else if (!cells->interrupted || stop_main_thread(message_interrupted(), 0, true)) {
            return;
        }
    }
}

// --- Ending on the console's closing -------------------------------------
//
// Closing the console, logging off and shutting down end the session as
// SIGTERM does on Linux, through (end). Windows ends the process as soon
// as the handler returns, and 5 s after the event at the latest, so the
// handler waits until (end) has run the exit vector and finish_process
// ends the process. A host that gives more time (wine gives any) gets
// kEndMilliseconds at most.

// Set by finish_process just before it ends the process with exit_code.
HANDLE finished = nullptr;
std::atomic<DWORD> exit_code{1};
constexpr DWORD kEndMilliseconds = 10000;

bool closing(DWORD event) {
    return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT ||
           event == CTRL_SHUTDOWN_EVENT;
}

// The process ends from here too, with finish_process's exit code, so
// that whichever of the two threads gets there first, it ends the same way.
[[noreturn]] void wait_for_end() {
    WaitForSingleObject(finished, kEndMilliseconds);
    host::stop_watching();
    ExitProcess(exit_code);
}

// The main thread goes to (end) for the reason given, at once if it can be
// left now, else once it is back in the image.
void end_through(uint32_t reason) {
    if (stop_main_thread(0, reason)) return;
    pending_end = reason;
    poll();
}

// The console's closing ends the session for SIGTERM's reason; an end
// already under way is waited for as it is.
[[noreturn]] void end_on_close() {
    if (!cells->ending && !pending_end) end_through(kEndSignal + SIGTERM);
    wait_for_end();
}

// --- Ctrl-C ---------------------------------------------------------------

// Ctrl-C stops the running word. At an idle prompt it ends the process
// through (end); pressed again while the first one still waits for a
// library call to return, it ends the process through (end) once the call
// has returned, and a third time at once. The handler runs on a thread of
// its own, as it does for the console's closing.
BOOL WINAPI on_control(DWORD event) {
    if (closing(event)) end_on_close();
    const uint32_t end = kEndSignal + SIGINT;
    if (cells->ending || pending_end) {
        host::stop_watching();
        ExitProcess(STATUS_CONTROL_C_EXIT);
    }
    if (cells->prompting) {
        end_through(end);
        return TRUE;
    }
    if (cells->interrupted) {
        pending_end = end;  // the first one's handler looks for it
        wait_for_main_thread();
        return TRUE;
    }
    if (stop_main_thread(message_interrupted(), 0)) return TRUE;
    cells->interrupted = 1;
    poll();
    return TRUE;
}

[[noreturn]] void fail(const char* what) {
    fprintf(stderr, "%s: error %lu\n", what, GetLastError());
    exit(1);
}
}  // namespace

void install_fault_handlers(const Kernel& k, const image::Layout& l) {
    cells = k.cells();
    layout = l;
    abort_xt = k.abort_xt();
    end_xt = k.end_xt();
    main_thread_id = GetCurrentThreadId();
    find_stack();
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                         &main_thread, 0, FALSE, DUPLICATE_SAME_ACCESS))
        fail("quorvadine: opening the main thread");
    // Room on the stack for the handler when the stack has overflowed.
    ULONG guarantee = 16 * 1024;
    SetThreadStackGuarantee(&guarantee);
    if (!AddVectoredExceptionHandler(1, on_exception))
        fail("quorvadine: installing the exception handler");
    SetUnhandledExceptionFilter(on_unhandled);
    finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!finished) fail("quorvadine: creating the end's event");
    if (!SetConsoleCtrlHandler(on_control, TRUE))
        fail("quorvadine: installing the Ctrl-C handler");
    reinstall_fault_handlers();
}

void reinstall_fault_handlers() { signal(SIGABRT, on_abort); }

// --- Ending on a lost window ----------------------------------------------

// From the host's watcher thread: Allegro's window is gone. The session
// ends through (end), at once if the main thread can be left now, else
// once it is back in the image.
void display_lost(bool) {
    if (!cells->ending && !pending_end) end_through(kEndWindow);
}

extern "C" uint32_t back_in_image() { return take_waiting() ? take_back(*cells, pending_end) : 0; }

extern "C" uint32_t begin_end(uint32_t reason) {
    if (reason == kEndExit && pending_end) reason = pending_end;
    cells->end_reason = reason;
    return message_end(reason);
}

// Ctrl-C ends the process as Windows' own handler does, with
// STATUS_CONTROL_C_EXIT; the console's closing with 1. A handler waiting
// for the end (wait_for_end) is let go.
extern "C" void finish_process(uint32_t reason) {
    exit_code = reason == kEndSignal + SIGINT ? STATUS_CONTROL_C_EXIT : reason == kEndExit ? 0 : 1;
    host::stop_watching();
    SetEvent(finished);
    ExitProcess(exit_code);
}

}  // namespace kernel
