// Texts that the kernel reports through htype. Each formatter writes into
// one shared buffer and gives back the length; the report is sent before
// the next one is made.
#pragma once

#include <cstdint>

namespace kernel {

struct Cells;
void set_message_cells(const Cells* cells);

char* message_text();

extern "C" {
// A foreign call whose target is 0, reached from the given return address.
uint32_t message_missing_call(uint32_t from);
// The header space (0) or the code space (1) has no room left.
uint32_t message_full(uint32_t space);
// A conditional whose body is longer than its one-byte branch can skip.
uint32_t message_long_branch(uint32_t length);
// A foreign call's count that the data stack does not hold, refused by the
// bridge at the given instruction: an underflow, as the guard page reports.
uint32_t message_count_underflow(uint32_t ip);
}

// The data stack ran into the guard page below the line buffer (overflow)
// or the one past the gap (underflow), at the given instruction.
uint32_t message_stack_fault(bool overflow, uint32_t ip);

// Why the process ends, for a lost window or display; 0 (nothing to say)
// for any other reason.
extern "C" uint32_t message_end(uint32_t reason);

// The data stack leaves the console line less than its room, at the prompt.
uint32_t message_deep_stack();

// A return came past the console's own word, to the floor above the
// outermost loop's return stack.
extern "C" uint32_t message_return_underflow();

// Ctrl-C stopped the running word.
uint32_t message_interrupted();

// What a fault was, as both platforms report it: a Linux signal and a
// Windows exception both come down to one of these.
enum class Fault { memory, division, overflow, illegal, breakpoint, abort, other };

// A hardware fault: what happened, the faulting address where it applies
// (a bad memory access), and the address of the instruction.
uint32_t message_fault(Fault kind, uint32_t address, uint32_t ip);

}  // namespace kernel
