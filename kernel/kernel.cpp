// The kernel generator: the order in which the kernel region is laid, the
// definers, the host-call protocol, the start-up sequence and the headers.
#include "kernel.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "headers.h"
#include "host.h"
#include "optimizer.h"

namespace kernel {

Kernel::Kernel(uint8_t* region) : Xbyak::CodeGenerator(image::kKernelCapacity, region) {
    // Kernel region, in address order:
    //   (dovar) (dodoes) (does)       run-times that created words call
    //   h0 base lastc                 variable words: call (dovar), then the cell
    //   cells, start-up strings
    //   every other routine
    //   headers, oldest first in each list
    //   start-up code
    lay_runtimes();
    here_ = variable_word(h0_, 0);  // ( -a ) the cell of here, the code pointer
    radix_ = variable_word(base_, 10);  // ( -a ) the cell of the radix that # writes in
    lastc_ = variable_word(lastc_word_, 107);  // ( -a ) a cell for programs, 107 at start
    lay_cells();
    lay_console();
    lay_system();
    lay_dictionary();
    lay_numbers();
    lay_interpreter();
    lay_compiler();
    lay_headers();
    lay_startup();
    if (hasUndefinedLabel()) throw std::runtime_error("kernel: undefined label");
    optimizer::setup({cells_, here_, addr(dovar_), addr(dodoes_), addr(jump_)});
}

// --- the headed words --------------------------------------------------------

#define KERNEL_HEADER_ROW(name, list, routine) {name, List::list, &Kernel::routine},
const Kernel::Header Kernel::kHeaders[kWordCount] = {KERNEL_WORDS(KERNEL_HEADER_ROW)};
#undef KERNEL_HEADER_ROW

const Kernel::Header& Kernel::header_of(const Xbyak::Label& l, List list) const {
    for (const Header& h : kHeaders) {
        if (&(this->*h.routine) == &l) {
            if (h.list != list)
                throw std::runtime_error(std::string("kernel: ") + h.name + " is in the other list");
            return h;
        }
    }
    throw std::runtime_error("kernel: a headed routine that the header table does not hold");
}

// --- definers --------------------------------------------------------------

void Kernel::bind(const std::string& symbol, Xbyak::Label& l) {
    L(l);
    symbols_.emplace_back(symbol, addr(l));
}

void Kernel::routine(const char* name, Xbyak::Label& l) {
    for (const Header& h : kHeaders) {
        if (&(this->*h.routine) == &l)
            throw std::runtime_error(std::string("kernel: ") + h.name + " is laid without its header");
    }
    bind(name, l);
}

void Kernel::forth_word(Xbyak::Label& l) { bind(header_of(l, List::forth).name, l); }

void Kernel::macro_word(Xbyak::Label& l) {
    bind(std::string("macro ") + header_of(l, List::macro).name, l);
}

uint32_t Kernel::variable_word(Xbyak::Label& l, uint32_t initial) {
    forth_word(l);
    call(dovar_);
    uint32_t cell_addr = image::addr(getCurr());
    dd(initial);
    return cell_addr;
}

void Kernel::lay_cells() {
    align(4);
    uint8_t* at = const_cast<uint8_t*>(getCurr());
    for (size_t i = 0; i < sizeof(Cells); i++) db(0);
    cells_ = new (at) Cells{};
    symbols_.emplace_back("(cells)", image::addr(cells_));
    static const uint8_t prefixes[4] = {16, 2, 8, 255};
    memcpy(cells_->prefixes, prefixes, 4);
    cells_->wordlist = image::addr(&cells_->forth_last);
    cells_->opt_mode = image::addr(&cells_->opt_off);

    title_ = image::addr(getCurr());
    for (const char* p = "Quorvadine"; *p; p++) db(*p);
    db(0);
    startup_text_ = image::addr(getCurr());
    for (const char* p = "outline tessmir_03.otl"; *p; p++) db(*p);
}

void Kernel::set_layout(const image::Layout& l) {
    headers::set_bounds(image::addr(l.base), image::addr(l.base) + l.kernel_size, l.hp0, l.here0);
    cells_->hp = l.hp0;
    *reinterpret_cast<uint32_t*>(here_) = l.here0;
    cells_->ds_base = l.ds_base;
    cells_->tib = l.tib;
    cells_->numbuf = l.numbuf;
    cells_->tessmir = l.tessmir;
    cells_->bootstrap = l.bootstrap;
    cells_->bootstrap_size = l.bootstrap_size;
    cells_->in = l.tib;
    cells_->header_end = l.here0;
    // The top of the code space stays free for the digits of #.
    cells_->code_end = l.numbuf - 32;
    cells_->line_end = l.tib;
}

// --- the host-call protocol ------------------------------------------------

void Kernel::host_call(const void* fn, std::initializer_list<Arg> args) {
    const uint32_t n = static_cast<uint32_t>(args.size());
    const uint32_t pad = (16 - (n * 4) % 16) % 16;
    mov(ebx, esp);
    and_(esp, -16);
    if (pad) sub(esp, pad);
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) {
        std::visit([this](const auto& a) { push(a); }, *it);
    }
    call(fn);
    mov(esp, ebx);
}

void Kernel::lay_bytes(const uint8_t* bytes, uint32_t n) {
    mov(ebx, dword[here_]);
    room(n);
    for (uint32_t i = 0; i < n; i++) mov(byte[ebx + i], bytes[i]);
    add(dword[here_], n);
    mov(dword[image::addr(&cells_->tail)], -1);
}

// With EBX at here: n more bytes must fit in the code space, or the
// evaluation ends with a report, as after a fault.
void Kernel::room(uint32_t n) {
    lea(edx, ptr[ebx + n]);
    cmp(edx, dword[image::addr(&cells_->code_end)]);
    ja(code_full_, T_NEAR);
}

// --- start-up --------------------------------------------------------------

void Kernel::lay_startup() {
    routine("(start)", start_);
    // 1. Console set-up, every register kept.
    pushad();
    host_call(&GetStdHandle, {static_cast<uint32_t>(STD_INPUT_HANDLE)});
    mov(cell(cells_->stdin_handle), eax);
    host_call(&SetConsoleMode, {cell(cells_->stdin_handle), 5u});
#ifdef _WIN32
    host_call(&host::settle_console_mode, {});  // the mode Windows keeps
#endif
    host_call(&GetStdHandle, {static_cast<uint32_t>(STD_OUTPUT_HANDLE)});
    mov(cell(cells_->stdout_handle), eax);
    host_call(&SetConsoleTitleA, {title_});
    popad();
    // The outermost loop runs on this return stack; a fault comes back here.
    // Above it lies the floor (kernel.h), between it and the C++ code that
    // called the start-up.
    sub(esp, kFloorCells * 4);
    mov(cell(cells_->rp0), esp);
    lay_floor();
    // 2. reset
    mov(esi, cell(cells_->ds_base));
    // 3. The bootstrap text.
    push_value(cell(cells_->bootstrap));
    push_value(cell(cells_->bootstrap_size));
    call(eval_);
    // The optimising mode, when asked for, covers everything after the bootstrap.
    mov(cell(cells_->opt_tos), eax);
    host_call(&optimizer::start, {});
    mov(eax, cell(cells_->opt_tos));
    // 4. The start-up text.
    push_value(startup_text_);
    push_value(22u);
    call(eval_);
    // 5. The console, for ever.
    jmp(interpret_, T_NEAR);
}

// The floor's cells, from rp0 up, each the address of (floor): for the
// start-up, and again whenever (abort) has reset the return stack, since
// words that ran above rp0 may have written over them.
void Kernel::lay_floor() {
    mov(edi, cell(cells_->rp0));
    mov(ecx, kFloorCells);
    mov(eax, addr(floor_));
    rep();
    stosd();
}

// --- headers ---------------------------------------------------------------

void Kernel::lay_headers() {
    uint32_t link[2] = {0, 0};  // newest header so far of each list
    for (const Header& h : kHeaders) {
        const Xbyak::Label& routine = this->*h.routine;
        if (!routine.getAddress())
            throw std::runtime_error(std::string("kernel: no routine for ") + h.name);
        const uint32_t xt = addr(routine);
        const uint32_t header = image::addr(getCurr());
        uint32_t& newest = link[static_cast<int>(h.list)];
        dd(newest);
        dd(xt);
        const size_t len = strlen(h.name);
        db(static_cast<uint8_t>(len));
        for (size_t j = 0; j < len; j++) db(static_cast<uint8_t>(h.name[j]));
        newest = header;
        words_.push_back({h.name, h.list == List::macro, xt});
    }
    cells_->forth_last = link[static_cast<int>(List::forth)];
    cells_->macro_last = link[static_cast<int>(List::macro)];
    cells_->emit_vec = cells_->hemit_vec = addr(cemit_);
    cells_->type_vec = cells_->htype_vec = addr(ctype_);
    symbols_.emplace_back("(headers)", image::addr(getCurr()));
}

uint32_t Kernel::xt(const char* name) const {
    for (const Word& w : words_)
        if (w.name == name) return w.xt;
    throw std::runtime_error(std::string("kernel: no word ") + name);
}

std::string Kernel::symbol_map() const {
    std::string out;
    char line[128];
    for (const auto& [name, a] : symbols_) {
        snprintf(line, sizeof line, "%08x %s\n", a - image::addr(getCode()), name.c_str());
        out += line;
    }
    return out;
}

}  // namespace kernel
