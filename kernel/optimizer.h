// The optimising compile mode. While the mode variable that the bootstrap
// defines, (optimize), is non-zero, the compiler loop hands every word to
// the optimiser first. It keeps a model of the top of the data stack at
// compile time (items in registers, known constants) and lays code for the
// words it knows; for any other word it brings the model back to the
// system's convention (EAX the top, [ESI] the second item) and the loop
// goes on as in the exact mode.
#pragma once

#include <cstdint>

namespace kernel {
struct Cells;
}

namespace optimizer {

// What the compiler loop does after the optimiser has seen a word.
enum Action : uint32_t {
    kHandled = 0,   // the optimiser laid the word; the word is gone from the stack
    kRunMacro = 1,  // the stack holds the xt of a macro to run
    kCompile = 2,   // the stack holds the xt of a forth word to call
    kNumber = 3,    // neither list holds the word: the stack still holds its string
    kFull = 4,      // the code space is full
    kExact = 5,     // the exact mode lays the word: the stack still holds its string
};

// The addresses the optimiser works with, given once the kernel is laid.
struct Setup {
    kernel::Cells* cells;
    uint32_t here_cell;
    uint32_t dovar, dodoes, jump;
};
void setup(const Setup& s);

// Asked for by --optimize: the mode is switched on once the bootstrap is compiled.
void request(bool on);

// Run by the kernel's start-up after the bootstrap: finds (optimize), the
// mode variable, and switches the mode on if it was asked for.
void __attribute__((cdecl)) start();

// From the compiler loop, with the data stack in the cells opt_tos and
// opt_dsp: the next word ( ac- ) of the definition.
uint32_t __attribute__((cdecl)) word();
// From the compiler loop: the number n ( n- ) that the word converted to.
uint32_t __attribute__((cdecl)) number();
// Brings the model back to the convention before the loop lays code of its own.
uint32_t __attribute__((cdecl)) flush();

}  // namespace optimizer
