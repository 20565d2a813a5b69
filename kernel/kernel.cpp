// The kernel generator: the order in which the kernel region is laid, the
// definers, the host-call protocol, the start-up sequence and the headers.
#include "kernel.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "host.h"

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
    here_ = variable_word("h0", 0);
    h0_xt_ = symbols_.back().second;
    radix_ = variable_word("base", 10);
    base_xt_ = symbols_.back().second;
    lastc_ = variable_word("lastc", 107);
    lastc_xt_ = symbols_.back().second;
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
}

// --- definers --------------------------------------------------------------

void Kernel::routine(const char* name, Xbyak::Label& l) {
    L(l);
    symbols_.emplace_back(name, addr(l));
}

void Kernel::forth_word(const char* name, Xbyak::Label& l) { routine(name, l); }

void Kernel::macro_word(const char* name, Xbyak::Label& l) {
    routine((std::string("macro ") + name).c_str(), l);
}

// A variable word is a call of (dovar) followed by its cell; running it
// leaves the cell's address. Gives back that address.
uint32_t Kernel::variable_word(const char* name, uint32_t initial) {
    symbols_.emplace_back(name, image::addr(getCurr()));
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

    title_ = image::addr(getCurr());
    for (const char* p = "Quorvadine"; *p; p++) db(*p);
    db(0);
    startup_text_ = image::addr(getCurr());
    for (const char* p = "outline tessmir_03.otl"; *p; p++) db(*p);
}

void Kernel::set_layout(const image::Layout& l) {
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

void Kernel::lay_bytes(std::initializer_list<uint8_t> bytes, bool set_tail) {
    mov(ebx, dword[here_]);
    room(static_cast<uint32_t>(bytes.size()));
    uint32_t i = 0;
    for (uint8_t b : bytes) mov(byte[ebx + i++], b);
    add(dword[here_], i);
    if (set_tail) mov(dword[image::addr(&cells_->tail)], -1);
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
    host_call(&GetStdHandle, {host::STD_INPUT_HANDLE});
    mov(cell(cells_->stdin_handle), eax);
    host_call(&SetConsoleMode, {cell(cells_->stdin_handle), 5u});
    host_call(&GetStdHandle, {host::STD_OUTPUT_HANDLE});
    mov(cell(cells_->stdout_handle), eax);
    host_call(&SetConsoleTitleA, {title_});
    popad();
    // The outermost loop runs on this return stack; a fault comes back here.
    mov(cell(cells_->rp0), esp);
    // 2. reset
    mov(esi, cell(cells_->ds_base));
    // 3. The bootstrap text.
    push_value(cell(cells_->bootstrap));
    push_value(cell(cells_->bootstrap_size));
    call(eval_);
    // 4. The start-up text.
    push_value(startup_text_);
    push_value(22u);
    call(eval_);
    // 5. The console, for ever.
    jmp(interpret_, T_NEAR);
}

// --- headers ---------------------------------------------------------------

void Kernel::lay_headers() {
    struct Entry {
        const char* name;
        const Xbyak::Label* label;
        uint32_t xt;
    };
    const Entry forth[] = {
        {"key", &key_, 0}, {"emit", &emit_, 0}, {"(emit)", &emit_vec_, 0},
        {"type", &type_, 0}, {"(type)", &type_vec_, 0}, {"hemit", &hemit_, 0},
        {"(hemit)", &hemit_vec_, 0}, {"htype", &htype_, 0}, {"(htype)", &htype_vec_, 0},
        {"ctype", &ctype_, 0}, {"pick", &pick_, 0}, {"depth", &depth_, 0},
        {"bye", &bye_, 0}, {"LoadLibrary", &loadlibrary_, 0},
        {"GetProcAddress", &getprocaddress_, 0}, {"pascal_invoke", &pascal_invoke_, 0},
        {"c_invoke", &c_invoke_, 0}, {"mfind", &mfind_, 0}, {"find", &find_, 0},
        {">number", &to_number_, 0}, {"eval", &eval_, 0}, {",", &comma_, 0},
        {"1,", &comma1_, 0}, {"2,", &comma2_, 0}, {"3,", &comma3_, 0},
        {"dolit", &dolit_, 0}, {"create", &create_, 0}, {"(create)", &paren_create_, 0},
        {"]", &rbracket_, 0}, {"compile", &compile_, 0}, {":", &colon_, 0},
        {"forth", &forth_, 0}, {"macro", &macro_, 0}, {"#", &number_, 0},
        {"parse", &parse_, 0}, {"reset", &reset_, 0}, {"cmove", &cmove_, 0},
        {"unknown", &unknown_, 0}, {"last", &last_, 0}, {"sp@", &sp_fetch_, 0},
        {"dp@", &dp_fetch_, 0}, {"?lit", &qlit_, 0}, {"here", &here_word_, 0},
        {"system", &system_, 0}, {"tessmir", &tessmir_, 0}, {"jump", &jump_, 0},
        {"h0", nullptr, h0_xt_}, {"base", nullptr, base_xt_}, {"lastc", nullptr, lastc_xt_},
    };
    const Entry macros[] = {
        {"does>", &does_macro_, 0}, {"[", &lbracket_, 0}, {";;", &semisemi_, 0},
        {";", &semi_, 0}, {"dup", &dup_, 0}, {"literal", &literal_, 0},
        {"drop", &drop_, 0}, {"if", &if_, 0}, {"then", &then_, 0},
    };
    static_assert(sizeof(forth) / sizeof(forth[0]) == 49, "49 forth words");
    static_assert(sizeof(macros) / sizeof(macros[0]) == 9, "9 macros");

    auto lay_list = [this](const Entry* e, size_t n, bool macro) {
        uint32_t link = 0;
        for (size_t i = 0; i < n; i++) {
            const uint32_t xt = e[i].label ? addr(*e[i].label) : e[i].xt;
            const uint32_t header = image::addr(getCurr());
            dd(link);
            dd(xt);
            const size_t len = strlen(e[i].name);
            db(static_cast<uint8_t>(len));
            for (size_t j = 0; j < len; j++) db(static_cast<uint8_t>(e[i].name[j]));
            link = header;
            words_.push_back({e[i].name, macro, xt});
        }
        return link;
    };
    cells_->forth_last = lay_list(forth, 49, false);
    cells_->macro_last = lay_list(macros, 9, true);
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
