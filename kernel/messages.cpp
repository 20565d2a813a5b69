// The texts of the kernel's own reports: compile errors, full spaces, data
// stack faults and the lines said at the end of the process, formatted
// into one buffer without allocating, as a fault handler needs.
#include "messages.h"

#include <cstdio>
#include <cstring>

#include "faults.h"
#include "headers.h"
#include "kernel.h"

namespace kernel {

namespace {
// No terminating zero is written, so a text is valid only up to the length its formatter returns.
// Text beyond 512 bytes is cut off.
char text[512];
// Only the pointer is kept, so the cells must outlive every later report. While it is null,
// message_long_branch leaves out the word's name.
const Cells* cells = nullptr;

// Formats without allocating: the fault report is made in a signal handler.
uint32_t put(uint32_t at, const char* s) {
    while (*s && at < sizeof text) text[at++] = *s++;
    return at;
}

// Leading zeros are kept: the shift runs from 28 down to 0, one nibble at a time, so 0x1f gives
// $0000001f.
uint32_t put_hex(uint32_t at, uint32_t v) {
    at = put(at, "$");
    for (int shift = 28; shift >= 0; shift -= 4) {
        if (at < sizeof text) text[at++] = "0123456789abcdef"[(v >> shift) & 15];
    }
    return at;
}

// Digits come out lowest first, so 130 is held as 0, 3, 1 and copied backwards. Testing v after
// the division lets 0 still give one digit; the largest 32-bit value needs ten of the twelve
// places.
uint32_t put_decimal(uint32_t at, uint32_t v) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    while (n && at < sizeof text) text[at++] = digits[--n];
    return at;
}
}  // namespace

void set_message_cells(const Cells* c) { cells = c; }

char* message_text() { return text; }

uint32_t message_missing_call(uint32_t from) {
    uint32_t at = put(0, "call of a missing function from ");
    return put_hex(at, from);
}

uint32_t message_full(uint32_t space) {
    return put(0, space ? "code space full" : "header space full");
}

// With foo as the newest header and a length of 130, the text is "foo: conditional body of 130
// bytes is longer than 127". Without a name it starts at the colon.
uint32_t message_long_branch(uint32_t length) {
    uint32_t at = 0;
    // The definition being compiled is the newest header of the current list.
    if (cells && cells->wordlist) {
        const uint32_t newest = headers::walk(cells->wordlist, [](uint32_t) { return true; });
        if (newest)
            for (char c : headers::name(newest))
                if (at < sizeof text) text[at++] = c;
    }
    at = put(at, ": conditional body of ");
    at = put_decimal(at, length);
    return put(at, " bytes is longer than 127");
}

uint32_t message_stack_fault(bool overflow, uint32_t ip) {
    uint32_t at = put(0, overflow ? "data stack overflow at " : "data stack underflow at ");
    return put_hex(at, ip);
}

uint32_t message_count_underflow(uint32_t ip) { return message_stack_fault(false, ip); }

// The default case leaves the buffer untouched, so an earlier text may still be there and the
// caller must go by the length.
uint32_t message_end(uint32_t reason) {
    switch (reason) {
        case kEndWindow: return put(0, "the window is gone: the session ends");
        case kEndDisplay: return put(0, "the display is lost: the session ends");
        default: return 0;
    }
}

uint32_t message_deep_stack() { return put(0, "data stack overflow"); }

uint32_t message_return_underflow() { return put(0, "return stack underflow"); }

uint32_t message_interrupted() { return put(0, "interrupted"); }

// Each case ends its text with "at ", which the shared put_hex after the switch completes with ip.
// Only the memory case reads address.
uint32_t message_fault(Fault kind, uint32_t address, uint32_t ip) {
    uint32_t at = 0;
    switch (kind) {
        case Fault::memory:
            at = put(at, "invalid memory access to ");
            at = put_hex(at, address);
            at = put(at, " at ");
            break;
        case Fault::overflow: at = put(at, "division overflow at "); break;
        // An x86 divide error is raised both for a zero divisor and for a quotient too large for
        // its register, so the text names both.
        case Fault::division: at = put(at, "division by zero or overflow at "); break;
        case Fault::illegal: at = put(at, "illegal instruction at "); break;
        case Fault::breakpoint: at = put(at, "breakpoint at "); break;
        case Fault::abort: at = put(at, "abort raised by a library at "); break;
        case Fault::other: at = put(at, "fault at "); break;
    }
    return put_hex(at, ip);
}

}  // namespace kernel
