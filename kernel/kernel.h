// The kernel generator: lays the kernel's native words into the start of the
// memory image with Xbyak, one routine per word, and links their headers
// into the forth and macro lists.
#pragma once

#define XBYAK_NO_OP_NAMES
#include <xbyak/xbyak.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "image.h"
#include "words.h"

namespace kernel {

// Register roles (named in the generator as tos, dsp and rsp). They hold at
// every word boundary, in kernel words and in compiled code alike:
//   tos  = eax  top item of the data stack
//   dsp  = esi  data-stack pointer: [esi] is the second item; grows down
//   rsp  = esp  the return stack (the machine stack)
//   ebp         the bootstrap's address register a; the kernel never touches it
//   ebx, ecx, edx, edi are scratch; the direction flag is clear.

// A header, packed with no alignment:
//   +0 link (previous header of the same list, 0 in the oldest)
//   +4 xt
//   +8 length byte
//   +9 name bytes
constexpr uint32_t kLink = 0, kXt = 4, kLength = 8, kName = 9;
constexpr uint32_t kMaxName = 255;  // names are significant to 255 bytes

// The floor: cells above the outermost loop's return stack that each hold
// the address of (floor). A return out of the console's own word (0; at the
// prompt, a word that pops its caller's address, up to this many cells
// past the console) comes there and is reported as a return stack
// underflow, instead of running on in the C++ code that called the
// start-up with a return stack that is not its own (which on Windows took
// the machine stack pointer to where no fault could be delivered).
constexpr uint32_t kFloorCells = 256;

// The kernel's cells. They live in the kernel region; laid code reaches them
// at absolute addresses. here, the radix and lastc are not here: they are
// the data cells of the variable words h0, base and lastc.
struct Cells {
    uint32_t hp;
    uint32_t tail;          // (tail): -1 after raw bytes, 0 after a call
    uint32_t source_end;    // 0 while the console is the source
    uint32_t in;
    uint32_t line_end;
    uint8_t prefixes[4];    // radices of $ % & '
    uint32_t wordlist;      // address of forth_last or macro_last
    uint32_t forth_last;
    uint32_t macro_last;
    uint32_t emit_vec, type_vec, hemit_vec, htype_vec;
    uint32_t stdin_handle, stdout_handle;
    uint32_t io_byte, io_count;
    uint32_t call_target;
    // Cells of this implementation.
    uint32_t def_xt;        // xt of the newest header: where a definition began
    uint32_t lit_end;       // here just after the last literal the kernel laid
    uint32_t rp0;           // return-stack pointer of the outermost loop
    uint32_t ds_base, tib, numbuf, tessmir, bootstrap, bootstrap_size;
    uint32_t fault_length;  // length of the report waiting for (abort)
    uint32_t header_end, code_end;  // where headers and code must stop
    // The definition being compiled. (create) notes hp, here and both list
    // heads as they were before its header; ] turns a header made by the
    // word now running into the open definition, which ; closes. (abort)
    // takes an open definition back, so no half-made word stays findable.
    uint32_t def_pending;   // a header was just made
    uint32_t def_open;      // a definition is being compiled
    uint32_t undo_hp, undo_here, undo_forth, undo_macro;
    uint32_t prompting;     // non-zero while (refill) waits for a console line
    uint32_t reading;       // non-zero while key, run by a word, waits for a byte
    uint32_t interrupted;   // Ctrl-C waits for a library call to return
    // The end of the process. (end) runs the exit vector once, then ends the
    // process the way end_reason says (an End of faults.h).
    uint32_t end_reason;
    uint32_t ending;        // non-zero once (end) has begun
    // The optimising mode (optimizer.h): opt_mode holds the address of the
    // cell that switches it, opt_off until the bootstrap's (optimize)
    // exists. The compiler loop hands the optimiser its data stack in
    // opt_tos and opt_dsp.
    uint32_t opt_mode, opt_off;
    uint32_t opt_tos, opt_dsp;
    // Non-zero while an interrupt or an end waits for a library call to
    // return: the bridges look at it as the call comes back (faults.h).
    uint32_t waiting;
    // The last console line ended with CR: an LF read first for the next
    // line is the rest of that CR LF, not a line of its own. key clears it.
    uint32_t after_cr;
};

struct Word {
    std::string name;
    bool macro;
    uint32_t xt;
};

class Kernel : public Xbyak::CodeGenerator {
public:
    explicit Kernel(uint8_t* region);

    // Fills in the cells that depend on where the regions landed.
    void set_layout(const image::Layout& layout);

    uint32_t size() const { return static_cast<uint32_t>(getSize()); }
    uint32_t start_xt() const { return addr(start_); }
    uint32_t xt(const char* name) const;          // of a kernel word, by name
    Cells* cells() const { return cells_; }
    uint32_t here_cell() const { return here_; }
    uint32_t radix_cell() const { return radix_; }
    uint32_t lastc_cell() const { return lastc_; }
    uint32_t abort_xt() const { return addr(abort_); }
    uint32_t end_xt() const { return addr(end_); }
    uint32_t exit_vector() const { return exit_vec_; }  // the cell of bye
    uint32_t cemit_xt() const { return addr(cemit_); }
    uint32_t ctype_xt() const { return addr(ctype_); }
    uint32_t dovar_xt() const { return addr(dovar_); }
    uint32_t dodoes_xt() const { return addr(dodoes_); }
    uint32_t does_xt() const { return addr(does_); }
    uint32_t eval_xt() const { return addr(eval_); }

    // "name addr" lines for every routine, for disassembling a dump.
    std::string symbol_map() const;

private:
    using Arg = std::variant<uint32_t, Xbyak::Reg32, Xbyak::Address>;

    static uint32_t addr(const Xbyak::Label& l) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(l.getAddress()));
    }
    Xbyak::Address cell(const uint32_t& c) { return dword[image::addr(&c)]; }

    const Xbyak::Reg32& tos = eax;
    const Xbyak::Reg32& dsp = esi;
    const Xbyak::Reg32& rsp = esp;

    // The protocol of the data stack.
    void push_tos() { sub(dsp, 4); mov(ptr[dsp], tos); }  // 83 EE 04 89 06
    void pop_tos() { lodsd(); }                            // AD: tos := [dsp], dsp += 4
    void nip() { add(dsp, 4); }
    void push_value(const Xbyak::Operand& v) { push_tos(); mov(tos, v); }
    void push_value(uint32_t v) { push_tos(); mov(tos, v); }

    // Calls a host function (stdcall or cdecl) with the arguments given in
    // parameter order, on a machine stack aligned to 16 bytes, and restores
    // the stack pointer from EBX afterwards. EAX, ECX, EDX are lost.
    void host_call(const void* fn, std::initializer_list<Arg> args);
    template <typename F>
    void host_call(F* fn, std::initializer_list<Arg> args) {
        host_call(reinterpret_cast<const void*>(fn), args);
    }

    // Laying bytes at here from kernel code; (tail) := -1.
    void lay_bytes(const uint8_t* bytes, uint32_t n);
    void lay_bytes(std::initializer_list<uint8_t> bytes) { lay_bytes(bytes.begin(), bytes.size()); }
    template <size_t N>
    void lay_bytes(const uint8_t (&bytes)[N]) { lay_bytes(bytes, N); }

    // The kernel's headed words, the rows of KERNEL_WORDS (words.h), in
    // the order their headers are linked.
    enum class List { forth, macro };
    struct Header {
        const char* name;
        List list;
        Xbyak::Label Kernel::*routine;
    };
#define KERNEL_COUNT_WORD(name, list, routine) +1
    static constexpr size_t kWordCount = 0 KERNEL_WORDS(KERNEL_COUNT_WORD);
#undef KERNEL_COUNT_WORD
    static const Header kHeaders[kWordCount];
    const Header& header_of(const Xbyak::Label& l, List list) const;

    // Definers. A headed word's routine starts here, its name and list taken
    // from the table; a label that the table does not hold is refused, and
    // so is a table entry left without a routine (see lay_headers).
    void forth_word(Xbyak::Label& l);
    void macro_word(Xbyak::Label& l);
    // A variable word: a call of (dovar), then its cell; gives the cell's address.
    uint32_t variable_word(Xbyak::Label& l, uint32_t initial);
    // A routine without a header.
    void routine(const char* name, Xbyak::Label& l);
    void bind(const std::string& symbol, Xbyak::Label& l);

    void optimizer_call(uint32_t (*fn)());
    void name_length();
    void room(uint32_t n);

    void lay_cells();
    void lay_runtimes();
    void lay_console();
    void lay_system();
    void lay_dictionary();
    void lay_numbers();
    void lay_interpreter();
    void lay_compiler();
    void lay_startup();
    void lay_headers();
    void lay_floor();

    // Routines, each named after the word it lays: one for every row of
    // KERNEL_WORDS, then those without a header.
#define KERNEL_WORD_LABEL(name, list, routine) Xbyak::Label routine;
    KERNEL_WORDS(KERNEL_WORD_LABEL)
#undef KERNEL_WORD_LABEL
    Xbyak::Label dovar_, dodoes_, does_, refill_, interpret_, digit_, cemit_, abort_, start_;
    Xbyak::Label missing_call_, back_, long_branch_, report_, code_full_, header_full_;
    Xbyak::Label compile_error_, bye_entry_, end_, floor_;

    Cells* cells_ = nullptr;
    uint32_t here_ = 0, radix_ = 0, lastc_ = 0;  // data cells of h0, base, lastc
    uint32_t title_ = 0, startup_text_ = 0, exit_vec_ = 0;
    std::vector<Word> words_;
    std::vector<std::pair<std::string, uint32_t>> symbols_;
};

}  // namespace kernel
