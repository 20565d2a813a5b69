// The optimising compile mode: a compile-time model of the top of the data
// stack, and the code the optimiser lays for the words it knows.
//
// The model is a few items above the part of the stack that is in memory:
//
//   v[0] ... v[n-1]       items the model holds, v[n-1] the top; each is a
//                         register, a known constant, or a flag still in
//                         the processor's flags (the top only)
//   [esi+off], [esi+off+4] ...   the items below them, in memory
//
// The convention (every call, return, jump target and unknown word) is
// n = 1, v[0] = EAX, off = 0. Bringing the model back to it (flush) stores
// the lower items below [esi+off], moves the top into EAX and moves ESI:
// only mov and lea, so the flags of a comparison survive a flush and the
// jump can follow it.
#include "optimizer.h"

#include <cstring>
#include <algorithm>
#include <unordered_map>

#include "headers.h"
#include "image.h"
#include "optimizer_words.h"
#include "kernel.h"
#include "templates.h"

namespace optimizer {
namespace {

enum Reg : uint8_t { EAX = 0, ECX = 1, EDX = 2, EBX = 3, ESP = 4, EBP = 5, ESI = 6, EDI = 7 };
constexpr uint8_t kByteRegs = 1 << EAX | 1 << ECX | 1 << EDX | 1 << EBX;
// Registers the model may use, in the order they are taken.
constexpr Reg kPool[] = {EAX, EDX, ECX, EBX, EDI};

// Condition codes (the low nibble of Jcc, SETcc and CMOVcc); cc ^ 1 is the opposite.
enum Cc : uint8_t { E = 4, NE = 5, S = 8, NS = 9, L = 12, GE = 13, LE = 14, G = 15 };
Cc invert(Cc c) { return Cc(c ^ 1); }
// The condition with its operands exchanged: x < y is y > x.
Cc mirror(Cc c) {
    switch (c) {
        case L: return G;
        case G: return L;
        case LE: return GE;
        case GE: return LE;
        default: return c;
    }
}

struct Item {
    // kRegOff: reg + value, an address not yet added up; its register is
    // held by no other item.
    enum Kind : uint8_t { kReg, kConst, kFlag, kRegOff } kind;
    uint8_t reg;   // kReg, kRegOff
    uint8_t cc;    // kFlag: true when cc holds
    uint32_t value;  // kConst
    // A register loaded from [esi+home] and not changed since: the cell
    // still holds it, so a flush that would store it there lays nothing.
    bool homed = false;
    int32_t home = 0;
};
Item in_reg(uint8_t r) { return {Item::kReg, r, 0, 0}; }
Item constant(uint32_t v) { return {Item::kConst, 0, 0, v}; }
bool holds_reg(const Item& x) { return x.kind == Item::kReg || x.kind == Item::kRegOff; }

// The words the optimiser lays itself: the rows of OPTIMIZER_WORDS
// (optimizer_words.h), then Exit, a ;; inside a conditional of a body laid
// again (a jump to its end), which no name gives.
#define OPTIMIZER_OP(op, name, list, inline_, opens, loop, size) op,
enum class Op { OPTIMIZER_WORDS(OPTIMIZER_OP) Exit };
#undef OPTIMIZER_OP
// What a counted loop kept in registers makes of a word (the loop column).
enum class InLoop { yes, no, opens, closes };
struct Known {
    const char* name;
    bool macro;
    Op op;
    bool inlinable;  // may be laid again in another word's place
    bool opens;      // opens a conditional
    InLoop loop;
};
constexpr bool yes = true, no = false;
#define OPTIMIZER_KNOWN(op, name, list, inline_, opens, loop, size) \
    {name, #list[0] == 'm', Op::op, inline_, opens, InLoop::loop},
const Known kKnown[] = {OPTIMIZER_WORDS(OPTIMIZER_KNOWN)};
#undef OPTIMIZER_KNOWN
// The row of an Op, or null for Exit.
const Known* row(Op op) {
    const size_t i = static_cast<size_t>(op);
    return i < sizeof kKnown / sizeof kKnown[0] ? &kKnown[i] : nullptr;
}
bool is_comment(Op op) { return op == Op::Comment || op == Op::LineComment; }

// A small definition is laid again in place of a call: what its body was
// made of, constants and words the optimiser knows, up to this many.
struct Step {
    bool is_const;
    Op op;
    uint32_t value;
    bool lit;  // a constant that was a literal (less and the like fold it)
};
constexpr size_t kInlineSteps = 16;

constexpr int kMaxItems = 5;      // more are stored to memory, the deepest first
constexpr uint32_t kRoom = 1024;  // code space a word may take, checked before it is laid

struct State {
    Setup s{};
    bool requested = false;
    std::unordered_map<uint32_t, Op> macros, words;

    Item v[kMaxItems + 2];
    int n = 1;
    int32_t off = 0;
    bool lit = false;       // the top is a literal just compiled (what ?lit would take back)
    uint32_t held = 0;      // registers an operation holds outside the model
    bool table = false;     // after a call of jump: words are its table, laid as calls
    bool after_call = false;  // the last thing laid was a call of a forth word
    // The last thing laid, ending at flags_end, was an add, or, and or xor
    // into flags_reg: the flags already say whether it is zero or negative.
    uint32_t flags_end = 0;
    uint8_t flags_reg = 0;
    // The counted loops open in the definition, by the address their
    // passes start at: does the second item's cell hold EDX there too?
    std::unordered_map<uint32_t, bool> loops;

    // The definition being compiled, while all of it can be laid again;
    // the bodies of those that could, by header, with the code each laid
    // (a header may be made again in the same place after (abort)).
    std::vector<Step> rec;
    bool recording = false;
    int rec_depth = 0;  // conditionals open in the recorded body
    uint32_t rec_header = 0, semicolon = 0, semisemi = 0;
    struct Body {
        std::vector<Step> steps;
        std::vector<uint8_t> code;  // what it laid, before the C3 of its ;
    };
    std::unordered_map<uint32_t, Body> bodies;

    uint8_t* p = nullptr;   // here while a word is laid
    uint32_t last_here = 0, last_def = 0;

    // Macros from this address on are the program's own, laid after the
    // bootstrap. One may lay code that leaves a value in a scratch register
    // for the code after it (the editor's edx! and ecx!), which a model
    // that moves items through those registers would overwrite: the rest
    // of a definition that runs one, exact_def, is laid by the exact mode.
    uint32_t own_macros = 0, exact_def = 0;
} st;

uint32_t& cell(uint32_t a) { return *reinterpret_cast<uint32_t*>(a); }
uint8_t& byte_at(uint32_t a) { return *reinterpret_cast<uint8_t*>(a); }
uint32_t& here() { return cell(st.s.here_cell); }
uint32_t at() { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(st.p)); }

// --- the compile-time data stack (the kernel's, saved in two cells) --------

uint32_t fpop() {
    kernel::Cells& k = *st.s.cells;
    const uint32_t x = k.opt_tos;
    k.opt_tos = cell(k.opt_dsp);
    k.opt_dsp += 4;
    return x;
}
void fpush(uint32_t x) {
    kernel::Cells& k = *st.s.cells;
    k.opt_dsp -= 4;
    cell(k.opt_dsp) = k.opt_tos;
    k.opt_tos = x;
}

// --- laying bytes ------------------------------------------------------------

// Whatever is laid after a call ends the call's claim to be the last thing
// laid: ; and ;; turn the byte five back into a jump only while (tail) says
// a call is there, and those five bytes may be an address that holds E8.
void b(uint8_t x) {
    *st.p++ = x;
    st.s.cells->tail = uint32_t(-1);
}
void d(uint32_t x) {
    memcpy(st.p, &x, 4);
    st.p += 4;
    st.s.cells->tail = uint32_t(-1);
}
bool byte_sized(int32_t x) { return x >= -128 && x <= 127; }
void modrm_esi(uint8_t reg, int32_t disp) {  // [esi+disp]
    if (disp == 0) {
        b(uint8_t(reg << 3 | ESI));
    } else if (byte_sized(disp)) {
        b(uint8_t(0x40 | reg << 3 | ESI));
        b(uint8_t(disp));
    } else {
        b(uint8_t(0x80 | reg << 3 | ESI));
        d(uint32_t(disp));
    }
}
void rr(uint8_t op, uint8_t dst, uint8_t src) {  // op r/m32=dst, r32=src
    b(op);
    b(uint8_t(0xC0 | src << 3 | dst));
}
void mov_rr(uint8_t dst, uint8_t src) {
    if (dst != src) rr(0x89, dst, src);
}
void mov_ri(uint8_t r, uint32_t v) {
    b(uint8_t(0xB8 + r));
    d(v);
}
void load_esi(uint8_t r, int32_t disp) {
    b(0x8B);
    modrm_esi(r, disp);
}
void store_esi(int32_t disp, const Item& x) {
    if (x.kind == Item::kConst) {
        b(0xC7);
        modrm_esi(0, disp);
        d(x.value);
    } else {
        b(0x89);
        modrm_esi(x.reg, disp);
    }
}
void lea_esi(int32_t disp) {
    if (disp == 0) return;
    b(0x8D);
    modrm_esi(ESI, disp);
}
void lea_rr(uint8_t dst, uint8_t base, uint32_t off) {  // lea dst, [base+off]
    b(0x8D);
    if (byte_sized(int32_t(off))) {
        b(uint8_t(0x40 | dst << 3 | base));
        b(uint8_t(off));
    } else {
        b(uint8_t(0x80 | dst << 3 | base));
        d(off);
    }
}
// op r, imm with the /digit of group 1 (add 0, or 1, and 4, xor 6, cmp 7).
void alu_ri(uint8_t digit, uint8_t r, uint32_t v) {
    if (byte_sized(int32_t(v))) {
        b(0x83);
        b(uint8_t(0xC0 | digit << 3 | r));
        b(uint8_t(v));
    } else {
        b(0x81);
        b(uint8_t(0xC0 | digit << 3 | r));
        d(v);
    }
}
// A memory operand: [reg] or [abs].
struct Mem {
    bool absolute;
    uint8_t reg;
    uint32_t addr;
};
void modrm_mem(uint8_t reg, const Mem& m) {  // [abs], or [reg+addr]
    if (m.absolute) {
        b(uint8_t(0x05 | reg << 3));
        d(m.addr);
    } else if (m.addr == 0) {
        b(uint8_t(m.reg | reg << 3));
    } else if (byte_sized(int32_t(m.addr))) {
        b(uint8_t(0x40 | m.reg | reg << 3));
        b(uint8_t(m.addr));
    } else {
        b(uint8_t(0x80 | m.reg | reg << 3));
        d(m.addr);
    }
}
void jcc_near(uint8_t cc, uint32_t target) {
    b(0x0F);
    b(uint8_t(0x80 | cc));
    d(target - (at() + 4));
}
void lay_call(uint32_t xt) {
    b(templates::kCall);
    d(xt - (at() + 4));
    st.s.cells->tail = 0;
}

// A word handled after a call, laying code or not, stands between the call
// and the end of the definition, as its bytes would in the exact mode: ;
// and ;; must not make that call a jump (0; would then take the caller's
// return address for its own).
void ends_call_claim() { st.s.cells->tail = uint32_t(-1); }

// --- the model ----------------------------------------------------------------

void canonical() {
    st.n = 1;
    st.v[0] = in_reg(EAX);
    st.off = 0;
    st.lit = false;
}

uint32_t used() {
    uint32_t m = st.held;
    for (int j = 0; j < st.n; j++)
        if (holds_reg(st.v[j])) m |= 1u << st.v[j].reg;
    return m;
}
bool shared(uint8_t r) {  // does an item of the model hold r?
    for (int j = 0; j < st.n; j++)
        if (holds_reg(st.v[j]) && st.v[j].reg == r) return true;
    return (st.held >> r) & 1;
}

void materialize_flag();

// An address not yet added up is added now, in its own register.
void norm(Item& x) {
    if (x.kind != Item::kRegOff) return;
    lea_rr(x.reg, x.reg, x.value);
    x = in_reg(x.reg);
}

// The deepest item of the model goes to memory, just above [esi+off].
// Stores an item of the model at [esi+disp], unless it came from there.
void store_item(int32_t disp, const Item& x) {
    if (x.kind == Item::kReg && x.homed && x.home == disp) return;
    store_esi(disp, x);
    for (int j = 0; j < st.n; j++)
        if (st.v[j].homed && st.v[j].home == disp) st.v[j].homed = false;
}

void spill() {
    if (st.v[0].kind == Item::kFlag) materialize_flag();
    norm(st.v[0]);
    st.off -= 4;
    store_item(st.off, st.v[0]);
    for (int j = 1; j < st.n; j++) st.v[j - 1] = st.v[j];
    st.n--;
}

uint8_t alloc(uint32_t avoid = 0) {
    for (;;) {
        const uint32_t busy = used() | avoid;
        for (Reg r : kPool)
            if (!((busy >> r) & 1)) return r;
        spill();
    }
}

void push(const Item x) {  // by value: a spill moves the items
    if (st.n == kMaxItems) spill();
    st.v[st.n++] = x;
}

// At least k items in the model: the missing ones come up from memory.
void ensure(int k) {
    while (st.n < k) {
        const uint8_t r = alloc();
        const int32_t slot = st.off;
        load_esi(r, slot);
        st.off += 4;
        for (int j = st.n; j > 0; j--) st.v[j] = st.v[j - 1];
        st.v[0] = in_reg(r);
        st.v[0].homed = true;
        st.v[0].home = slot;
        st.n++;
    }
}

Item pop_raw() {
    ensure(1);
    return st.v[--st.n];
}
Item pop() {
    Item x = pop_raw();
    norm(x);
    return x;
}

// A fresh register, not one of avoid, loaded with the value of x.
uint8_t copy_of(const Item& x, uint32_t avoid) {
    const uint8_t r = alloc(avoid | (holds_reg(x) ? 1u << x.reg : 0));
    if (x.kind == Item::kConst)
        mov_ri(r, x.value);
    else if (x.kind == Item::kRegOff)
        lea_rr(r, x.reg, x.value);
    else
        mov_rr(r, x.reg);
    return r;
}
// The item's value in a register (a constant is loaded into one).
uint8_t reg_of(const Item& x, uint32_t avoid = 0) {
    if (x.kind == Item::kReg && !((avoid >> x.reg) & 1)) return x.reg;
    return copy_of(x, avoid);
}
// A register holding the value of x, popped from the model, that may be changed.
uint8_t writable(const Item& x, uint32_t avoid = 0) {
    if (holds_reg(x) && !shared(x.reg) && !((avoid >> x.reg) & 1)) {
        if (x.kind == Item::kRegOff) lea_rr(x.reg, x.reg, x.value);
        return x.reg;
    }
    return copy_of(x, avoid);
}
// Keeps registers that an operation has taken out of the model from being
// handed out again while it lays its code.
struct Hold {
    uint32_t saved = st.held;
    Hold() = default;
    explicit Hold(const Item& x) { add(x); }
    void add(const Item& x) {
        if (holds_reg(x)) st.held |= 1u << x.reg;
    }
    void add(uint8_t r) { st.held |= 1u << r; }
    ~Hold() { st.held = saved; }
};

// A flag on top, still in the processor's flags, becomes -1 or 0 in a register.
void materialize_flag() {
    Item& t = st.v[st.n - 1];
    if (st.n == 0 || t.kind != Item::kFlag) return;
    const uint8_t cc = t.cc;
    st.n--;
    const uint8_t r = alloc(~uint32_t(kByteRegs));
    b(0x0F);
    b(uint8_t(0x90 | cc));
    b(uint8_t(0xC0 | r));                     // setcc r8
    b(0x0F), b(0xB6), b(uint8_t(0xC0 | r << 3 | r));  // movzx r, r8
    b(0xF7), b(uint8_t(0xD8 | r));                // neg r
    st.v[st.n++] = in_reg(r);
}

// Back to the convention: EAX the top, [esi] the second item.
void canonicalize() {
    materialize_flag();
    for (int j = 0; j < st.n; j++) norm(st.v[j]);
    if (st.n == 0) {
        if (st.off == 0) {
            b(templates::kPop);  // lodsd
            canonical();
            return;
        }
        load_esi(EAX, st.off);
        lea_esi(st.off + 4);
        canonical();
        return;
    }
    for (int j = 0; j < st.n - 1; j++) store_item(st.off - 4 * (j + 1), st.v[j]);
    const Item& t = st.v[st.n - 1];
    if (t.kind == Item::kConst)
        mov_ri(EAX, t.value);
    else
        mov_rr(EAX, t.reg);
    lea_esi(st.off - 4 * (st.n - 1));
    canonical();
}

// Before code that the optimiser does not lay. A literal just compiled is
// laid as the kernel lays it, so that a macro's ?lit can take it back.
void flush_model() {
    if (st.lit && st.n > 0 && st.v[st.n - 1].kind == Item::kConst) {
        const uint32_t value = st.v[--st.n].value;
        canonicalize();
        for (uint8_t x : templates::kLiteral) b(x);  // push; mov eax, n
        d(value);
        st.s.cells->lit_end = at();
        canonical();
        st.s.cells->tail = uint32_t(-1);
        st.flags_end = 0;
        return;
    }
    const uint8_t* before = st.p;
    canonicalize();
    if (st.p != before) st.s.cells->tail = uint32_t(-1);
    st.flags_end = 0;  // a jump may land here
}

// The shape of a counted loop at the start of each pass: the top in EAX,
// the second item in EDX, the rest from [esi+4]. With keep, the cell the
// second item would have, [esi], holds it too. Gives whether it does.
bool loop_shape(bool keep) {
    materialize_flag();
    for (int j = 0; j < st.n; j++) norm(st.v[j]);
    ensure(2);
    for (int j = 0; j < st.n - 2; j++) store_item(st.off - 4 * (j + 1), st.v[j]);
    const Item s = st.v[st.n - 2], t = st.v[st.n - 1];
    const int32_t slot = st.off - 4 * (st.n - 1);
    bool kept = s.kind == Item::kReg && s.homed && s.home == slot;
    if (keep && !kept) {
        store_esi(slot, s);
        kept = true;
    }
    auto move = [](uint8_t r, const Item& x) {
        if (x.kind == Item::kConst) mov_ri(r, x.value);
        else mov_rr(r, x.reg);
    };
    if (t.kind == Item::kReg && t.reg == EDX) {
        if (s.kind == Item::kReg && s.reg == EAX) {
            rr(0x87, EAX, EDX);  // xchg of two registers: no lock
        } else {
            mov_rr(EAX, EDX);
            move(EDX, s);
        }
    } else {
        move(EDX, s);
        move(EAX, t);
    }
    lea_esi(slot);
    st.n = 2;
    st.v[0] = in_reg(EDX);
    st.v[0].homed = kept;
    st.v[0].home = 0;
    st.v[1] = in_reg(EAX);
    st.off = 4;
    st.lit = false;
    st.flags_end = 0;
    return kept;
}

uint32_t find_header(uint32_t head, uint32_t a, uint32_t c);
uint32_t find(uint32_t head, uint32_t a, uint32_t c);
uint32_t call_target(uint32_t at_);

// Is the rest of a counted loop, up to its loop on the same line, only
// numbers, created words and words the optimiser lays without a jump
// target, a call or a flush? Such a loop keeps the second item in EDX
// from pass to pass; any other keeps the convention, since a pass that
// goes back to it would store the item and load it again every time.
bool simple_loop_follows() {
    const kernel::Cells& k = *st.s.cells;
    uint32_t p = k.in;
    int depth = 0;
    for (;;) {
        while (p < k.line_end && byte_at(p) == ' ') p++;
        const uint32_t a = p;
        while (p < k.line_end && byte_at(p) != ' ') p++;
        const uint32_t c = p - a;
        if (!c) return false;
        if (const uint32_t xt = find(image::addr(&k.macro_last), a, c)) {
            const auto it = st.macros.find(xt);
            if (it == st.macros.end()) return false;
            const Known* w = row(it->second);
            if (!w || w->loop == InLoop::no) return false;
            if (w->loop == InLoop::opens) depth++;
            if (w->loop == InLoop::closes && depth-- == 0) return true;
            continue;
        }
        if (const uint32_t h = find_header(image::addr(&k.forth_last), a, c)) {
            const uint32_t xt = cell(h + kernel::kXt);
            if (st.words.count(xt)) continue;
            if (xt + templates::kCallSize <= here() && byte_at(xt) == templates::kCall &&
                call_target(xt) == st.s.dovar)
                continue;
            return false;
        }
        const uint8_t ch = byte_at(a);
        if (!((ch >= '0' && ch <= '9') || ch == '-' || ch == '$' || ch == '%' || ch == '&' || ch == '\''))
            return false;
    }
}

// --- the words ------------------------------------------------------------------

Mem mem_of(const Item& a) {
    if (a.kind == Item::kConst) return {true, 0, a.value};
    return {false, a.reg, a.kind == Item::kRegOff ? a.value : 0};
}

void flags_from(uint8_t r) {
    st.flags_end = at();
    st.flags_reg = r;
}
// Do the flags tell whether the item, a register, is zero or negative?
bool flags_hold(const Item& x) {
    return x.kind == Item::kReg && st.flags_end != 0 && st.flags_end == at() && st.flags_reg == x.reg;
}

// x op y with x the first item in memory and y, in a register, the only
// item of the model: op r, [esi+off] with no load of its own. add, or,
// and and xor give their opcode of op r/m32, r32; imul gives 0.
bool binary_mem(uint8_t opcode) {
    if (st.n != 1 || st.v[0].kind != Item::kReg) return false;
    const Item y = pop_raw();
    const uint8_t r = writable(y);
    if (opcode) b(uint8_t(opcode + 2));  // op r32, r/m32
    else b(0x0F), b(0xAF);
    modrm_esi(r, st.off);
    st.off += 4;
    if (opcode) flags_from(r);
    push(in_reg(r));
    return true;
}

// add, or, and, xor: opcode of op r/m32, r32 and the /digit of its immediate form.
void binary(uint8_t opcode, uint8_t digit, uint32_t (*fold)(uint32_t, uint32_t)) {
    if (binary_mem(opcode)) return;
    ensure(2);  // both in the model before either is taken out
    Item y = pop(), x = pop();
    if (x.kind == Item::kConst && y.kind == Item::kConst) {
        push(constant(fold(x.value, y.value)));
        return;
    }
    if (x.kind == Item::kConst) std::swap(x, y);  // every one of them commutes
    // The result where the top goes at a flush: EAX, when it is free to change.
    if (y.kind == Item::kReg && y.reg == EAX && !shared(EAX) &&
        !(x.kind == Item::kReg && x.reg == EAX))
        std::swap(x, y);
    if (y.kind == Item::kConst && y.value == fold(0, 0) && opcode == 0x01) {
        push(x);  // + 0
        return;
    }
    Hold h(y);
    const uint8_t r = writable(x);
    if (y.kind == Item::kConst)
        alu_ri(digit, r, y.value);
    else
        rr(opcode, r, y.reg);
    flags_from(r);
    push(in_reg(r));
}

void unary(uint8_t opcode, uint8_t modrm_base, uint32_t (*fold)(uint32_t), int shift = -1) {
    Item x = pop();
    if (x.kind == Item::kConst) {
        push(constant(fold(x.value)));
        return;
    }
    const uint8_t r = writable(x);
    b(opcode);
    b(uint8_t(modrm_base | r));
    if (shift >= 0) b(uint8_t(shift));
    push(in_reg(r));
}

void fetch(bool byte) {
    Item a = pop_raw();
    uint8_t r;
    if (a.kind == Item::kConst)
        r = alloc();
    else if (a.kind == Item::kRegOff || !shared(a.reg))
        r = a.reg;  // held by no other item: the value replaces the address
    else
        r = alloc();  // the address stays where it is: no copy of it first
    if (byte) b(0x0F), b(0xB6);
    else b(0x8B);
    modrm_mem(r, mem_of(a));
    push(in_reg(r));
}

// ( x a -- ): ! c! +!
void store(uint8_t kind) {
    ensure(2);
    Item a = pop_raw();
    Hold h(a);
    Item x = pop();
    h.add(x);
    const Mem m = mem_of(a);
    if (kind == 'c') {
        if (x.kind == Item::kConst) {
            b(0xC6);
            modrm_mem(0, m);
            b(uint8_t(x.value));
        } else {
            const uint8_t r = ((kByteRegs >> x.reg) & 1) ? x.reg : reg_of(x, ~uint32_t(kByteRegs) | st.held);
            b(0x88);
            modrm_mem(r, m);
        }
    } else if (x.kind == Item::kConst) {
        if (kind == '+' && byte_sized(int32_t(x.value))) {
            b(0x83);
            modrm_mem(0, m);
            b(uint8_t(x.value));
        } else {
            b(kind == '+' ? 0x81 : 0xC7);
            modrm_mem(0, m);
            d(x.value);
        }
    } else {
        b(kind == '+' ? 0x01 : 0x89);
        modrm_mem(x.reg, m);
    }
}

// Sets the flags for x ? y, the condition c on x and y; gives the condition
// that holds on the flags.
Cc compare(Item x, Item y, Cc c) {
    if (x.kind == Item::kConst && y.kind != Item::kConst) {
        std::swap(x, y);
        c = mirror(c);
    }
    Hold h(y);
    const uint8_t rx = reg_of(x, st.held);
    if (y.kind == Item::kConst)
        alu_ri(7, rx, y.value);
    else
        rr(0x39, rx, y.reg);
    return c;
}

// A forward branch to the next then, taken when cc holds: 0F 8x and a
// rel32 of 0 that then fills in. Leaves the address after it.
void forward(uint8_t cc) {
    b(0x0F);
    b(uint8_t(0x80 | cc));
    d(0);
    fpush(at());
    st.s.cells->tail = uint32_t(-1);
}
bool is_forward(uint32_t a) {
    return byte_at(a - 6) == 0x0F && (byte_at(a - 5) & 0xF0) == 0x80 && cell(a - 4) == 0;
}

// The test of a conditional that keeps its operands (-zero zero negative
// less more less= more=), with the condition under which its body runs.
void conditional(Op op, bool was_lit) {
    Cc body;
    if (op == Op::NonZero || op == Op::Zero || op == Op::Negative) {
        ensure(1);
        Item& t = st.v[st.n - 1];
        norm(t);
        const bool known = flags_hold(t);
        const uint8_t r = reg_of(t);
        t = in_reg(r);
        if (!known) rr(0x85, r, r);  // test r, r
        body = op == Op::NonZero ? NE : op == Op::Zero ? E : S;
    } else {
        const Cc c = op == Op::Less ? L : op == Op::More ? G : op == Op::LessEq ? LE : GE;
        if (was_lit) {
            // The literal is folded: ( x -- x ) against the constant.
            const Item y = pop();
            ensure(1);
            Item& x = st.v[st.n - 1];
            norm(x);
            x = in_reg(reg_of(x));
            body = compare(x, y, c);
        } else {
            ensure(2);
            norm(st.v[st.n - 2]);
            norm(st.v[st.n - 1]);
            body = compare(st.v[st.n - 2], st.v[st.n - 1], c);
        }
    }
    flush_model();
    forward(invert(body));
}

// if and until: take the flag, test it, jump when it is 0.
Cc take_flag() {
    Item f = pop();
    if (f.kind == Item::kFlag) return Cc(f.cc);
    if (flags_hold(f)) return NE;
    const uint8_t r = reg_of(f);
    rr(0x85, r, r);
    return NE;
}

// Is a within the code laid so far, with `before` bytes of code before it?
bool in_code(uint32_t a, uint32_t before) {
    return a >= st.s.cells->header_end + before && a <= at();
}

// Lays the word and gives true, or gives false when the kernel's own
// macro must lay it.
bool handle(Op op) {
    const bool was_lit = st.lit;
    st.lit = false;
    ends_call_claim();
    if (st.n > 0 && st.v[st.n - 1].kind == Item::kFlag && op != Op::If && op != Op::Until)
        materialize_flag();
    switch (op) {
        case Op::Dup:
            ensure(1);
            norm(st.v[st.n - 1]);  // a copy shares the register
            push(st.v[st.n - 1]);
            return true;
        case Op::Drop:
            if (st.n == 0) st.off += 4;
            else st.n--;
            return true;
        case Op::TwoDrop:
            handle(Op::Drop);
            return handle(Op::Drop);
        case Op::Nip:
            if (st.n >= 2) {
                st.v[st.n - 2] = st.v[st.n - 1];
                st.n--;
            } else {
                ensure(1);
                st.off += 4;
            }
            return true;
        case Op::Swap:
            ensure(2);
            std::swap(st.v[st.n - 1], st.v[st.n - 2]);
            return true;
        case Op::Over:
            ensure(2);
            norm(st.v[st.n - 2]);
            push(st.v[st.n - 2]);
            return true;
        case Op::TwoDup:
            handle(Op::Over);
            return handle(Op::Over);
        case Op::Rot:  // a b c -- b c a
            ensure(3);
            std::rotate(&st.v[st.n - 3], &st.v[st.n - 2], &st.v[st.n]);
            return true;
        case Op::MinusRot:  // a b c -- c a b
            ensure(3);
            std::rotate(&st.v[st.n - 3], &st.v[st.n - 1], &st.v[st.n]);
            return true;
        case Op::Add: {
            // A constant added to a register makes an address for a later
            // @ ! c@ c! to use as [reg+n]; nothing is laid yet.
            if (binary_mem(0x01)) return true;
            ensure(2);
            Item y = pop_raw(), x = pop_raw();
            if (x.kind == Item::kConst && holds_reg(y)) std::swap(x, y);
            if (y.kind == Item::kConst && holds_reg(x)) {
                const uint32_t off = (x.kind == Item::kRegOff ? x.value : 0) + y.value;
                if (!shared(x.reg)) {
                    push(off ? Item{Item::kRegOff, x.reg, 0, off} : in_reg(x.reg));
                } else {
                    const uint8_t r = alloc();
                    lea_rr(r, x.reg, off);
                    push(in_reg(r));
                }
                return true;
            }
            norm(x);
            norm(y);
            push(x);
            push(y);
            binary(0x01, 0, [](uint32_t x, uint32_t y) { return x + y; });
            return true;
        }
        case Op::Or:
            binary(0x09, 1, [](uint32_t x, uint32_t y) { return x | y; });
            return true;
        case Op::And:
            binary(0x21, 4, [](uint32_t x, uint32_t y) { return x & y; });
            return true;
        case Op::Xor:
            binary(0x31, 6, [](uint32_t x, uint32_t y) { return x ^ y; });
            return true;
        case Op::Mul: {
            if (binary_mem(0)) return true;
            ensure(2);  // both in the model before either is taken out
    Item y = pop(), x = pop();
            if (x.kind == Item::kConst && y.kind == Item::kConst) {
                push(constant(x.value * y.value));
                return true;
            }
            if (x.kind == Item::kConst) std::swap(x, y);
            if (y.kind == Item::kConst) {
                const uint8_t r = writable(x);  // imul r, r, imm
                if (byte_sized(int32_t(y.value)))
                    b(0x6B), b(uint8_t(0xC0 | r << 3 | r)), b(uint8_t(y.value));
                else
                    b(0x69), b(uint8_t(0xC0 | r << 3 | r)), d(y.value);
                push(in_reg(r));
                return true;
            }
            Hold h(y);
            const uint8_t r = writable(x);
            b(0x0F), b(0xAF), b(uint8_t(0xC0 | r << 3 | y.reg));  // imul r, ry
            push(in_reg(r));
            return true;
        }
        case Op::Neg:
            unary(0xF7, 0xD8, [](uint32_t x) { return 0u - x; });
            return true;
        case Op::Not:
            unary(0xF7, 0xD0, [](uint32_t x) { return ~x; });
            return true;
        case Op::TwoMul:
            unary(0xC1, 0xE0, [](uint32_t x) { return x << 1; }, 1);
            return true;
        case Op::Cells:
            unary(0xC1, 0xE0, [](uint32_t x) { return x << 2; }, 2);
            return true;
        case Op::TwoDiv:
            unary(0xC1, 0xE8, [](uint32_t x) { return x >> 1; }, 1);
            return true;
        case Op::Fetch:
            fetch(false);
            return true;
        case Op::CFetch:
            fetch(true);
            return true;
        case Op::Store:
            store('!');
            return true;
        case Op::CStore:
            store('c');
            return true;
        case Op::PlusStore:
            store('+');
            return true;
        case Op::UPlus: {  // x y n -- x+n y
            ensure(2);
            if (st.n == 2) {  // x is in memory: added where it lies
                const Item n = pop();
                if (n.kind == Item::kConst) {
                    if (n.value == 0) return true;
                    b(byte_sized(int32_t(n.value)) ? 0x83 : 0x81);
                    modrm_esi(0, st.off);  // add dword [esi+off], n
                    if (byte_sized(int32_t(n.value))) b(uint8_t(n.value));
                    else d(n.value);
                } else {
                    b(0x01);
                    modrm_esi(n.reg, st.off);  // add [esi+off], r
                }
                for (int j = 0; j < st.n; j++)
                    if (st.v[j].homed && st.v[j].home == st.off) st.v[j].homed = false;
                return true;
            }
            ensure(3);
            const Item y = st.v[st.n - 2];
            st.v[st.n - 2] = st.v[st.n - 1];
            st.v[st.n - 1] = y;
            // now x n y: take y off, add, put it back
            st.n--;
            Hold h(y);
            handle(Op::Add);
            push(y);
            return true;
        }
        case Op::Push: {
            const Item x = pop();
            if (x.kind == Item::kConst) b(0x68), d(x.value);
            else b(uint8_t(0x50 + x.reg));
            return true;
        }
        case Op::Pop: {
            const uint8_t r = alloc();
            b(uint8_t(0x58 + r));
            push(in_reg(r));
            return true;
        }
        case Op::R:
        case Op::I: {
            const uint8_t r = alloc();
            b(0x8B), b(uint8_t(0x04 | r << 3)), b(0x24);  // mov r, [esp]
            if (op == Op::I) b(uint8_t(0x48 + r));        // dec r
            push(in_reg(r));
            return true;
        }
        case Op::Nop:
            b(templates::kNop);
            return true;
        case Op::ASet: {
            const Item x = pop();
            if (x.kind == Item::kConst) b(0xBD), d(x.value);
            else mov_rr(EBP, x.reg);
            return true;
        }
        case Op::FetchPlus: {
            const uint8_t r = alloc();
            b(0x8B), b(uint8_t(0x45 | r << 3)), b(0);  // mov r, [ebp+0]
            b(0x83), b(0xC5), b(4);
            push(in_reg(r));
            return true;
        }
        case Op::StorePlus: {
            const Item x = pop();
            if (x.kind == Item::kConst) b(0xC7), b(0x45), b(0), d(x.value);
            else b(0x89), b(uint8_t(0x45 | x.reg << 3)), b(0);
            b(0x83), b(0xC5), b(4);
            return true;
        }
        case Op::A: {
            const uint8_t r = alloc();
            mov_rr(r, EBP);
            push(in_reg(r));
            return true;
        }
        case Op::PlusA: {
            const Item x = pop();
            if (x.kind == Item::kConst) alu_ri(0, EBP, x.value);
            else rr(0x01, EBP, x.reg);
            return true;
        }
        case Op::NonZero:
        case Op::Zero:
        case Op::Negative:
        case Op::Less:
        case Op::More:
        case Op::LessEq:
        case Op::MoreEq:
            conditional(op, was_lit);
            return true;
        case Op::Eq:
        case Op::Gt:
        case Op::Lt: {
            ensure(2);
            const Item y = pop(), x = pop();
            const Cc c = op == Op::Eq ? E : op == Op::Gt ? G : L;
            if (x.kind == Item::kConst && y.kind == Item::kConst) {
                const int32_t a = int32_t(x.value), bb = int32_t(y.value);
                const bool t = c == E ? a == bb : c == G ? a > bb : a < bb;
                push(constant(t ? uint32_t(-1) : 0));
                return true;
            }
            push({Item::kFlag, 0, compare(x, y, c), 0});
            return true;
        }
        case Op::Min:
        case Op::Max: {  // min leaves the larger, max the smaller
            ensure(2);
            const Item y = pop(), x = pop();
            if (x.kind == Item::kConst && y.kind == Item::kConst) {
                const int32_t a = int32_t(x.value), bb = int32_t(y.value);
                push(constant(uint32_t(op == Op::Min ? std::max(a, bb) : std::min(a, bb))));
                return true;
            }
            uint8_t ry;
            {
                Hold hx(x);
                ry = reg_of(y);
            }
            Hold hy;
            hy.add(ry);
            const uint8_t rx = writable(x);
            rr(0x39, rx, ry);
            b(0x0F), b(uint8_t(0x40 | (op == Op::Min ? L : G))), b(uint8_t(0xC0 | rx << 3 | ry));
            push(in_reg(rx));
            return true;
        }
        case Op::For: {
            if (!simple_loop_follows()) {
                flush_model();
                fpush(at());
                b(0x50), b(templates::kPop);  // push eax; lodsd, as the exact for lays
                st.s.cells->tail = uint32_t(-1);
                return true;
            }
            // The count goes to the return stack; each pass starts with the
            // two top items in registers.
            const Item c = pop();
            if (c.kind == Item::kConst) b(0x68), d(c.value);  // push imm32
            else b(uint8_t(0x50 + c.reg));
            const bool kept = loop_shape(false);
            fpush(at());
            st.loops[at()] = kept;
            st.s.cells->tail = uint32_t(-1);
            return true;
        }
        case Op::Loop: {
            const uint32_t start = st.s.cells->opt_tos;
            auto open = st.loops.find(start);
            if (open != st.loops.end() && in_code(start, 0)) {
                fpop();
                const bool kept = open->second;
                st.loops.erase(open);
                loop_shape(kept);
                st.v[0].homed = false;  // the pass may have changed the cell
                b(0xFF), b(0x0C), b(0x24);  // dec dword [esp]
                jcc_near(NE, start);
                b(0x83), b(0xC4), b(0x04);  // add esp, 4
                st.s.cells->tail = uint32_t(-1);
                return true;
            }
            if (!in_code(start + 2, 2) || byte_at(start) != 0x50 || byte_at(start + 1) != templates::kPop)
                return false;
            fpop();
            flush_model();
            b(0xFF), b(0x0C), b(0x24);  // dec dword [esp]
            jcc_near(NE, start + 2);
            b(0x83), b(0xC4), b(0x04);  // add esp, 4
            st.s.cells->tail = uint32_t(-1);
            return true;
        }
        case Op::Begin:
            flush_model();
            fpush(at());
            return true;
        case Op::Until: {
            const uint32_t start = fpop();
            const Cc c = take_flag();
            flush_model();
            jcc_near(invert(c), start);
            st.s.cells->tail = uint32_t(-1);
            return true;
        }
        case Op::Again: {
            const uint32_t start = fpop();
            flush_model();
            lay_call(start);
            return true;
        }
        case Op::If: {
            const Cc c = take_flag();
            flush_model();
            forward(invert(c));
            return true;
        }
        case Op::Then: {
            const uint32_t a = st.s.cells->opt_tos;
            if (!in_code(a, 6) || !is_forward(a)) return false;
            fpop();
            flush_model();
            cell(a - 4) = at() - a;
            st.s.cells->tail = uint32_t(-1);
            return true;
        }
        case Op::Literal:
            push(constant(fpop()));
            st.lit = true;
            return true;
        case Op::Comment:
        case Op::LineComment:
        case Op::Exit:
            return false;
    }
    return false;
}

// The newest header of the list named by the string, or 0.
uint32_t find_header(uint32_t head, uint32_t a, uint32_t c) { return headers::find(head, a, c); }
uint32_t find(uint32_t head, uint32_t a, uint32_t c) {
    const uint32_t h = find_header(head, a, c);
    return h ? cell(h + kernel::kXt) : 0;
}

// --- inlining --------------------------------------------------------------

// What may be laid again elsewhere: nothing that uses the return stack
// (a word's own return address lies there), no loop, no call; forward
// conditionals and ;; inside them (a jump to the end of the copy).
bool inlinable(Op op) { return row(op) && row(op)->inlinable; }
bool opens(Op op) { return row(op) && row(op)->opens; }
void record(const Step& x) {
    if (!st.recording) return;
    if (!x.is_const) {
        if (opens(x.op)) st.rec_depth++;
        if (x.op == Op::Then && --st.rec_depth < 0) st.recording = false;
        if (x.op == Op::Exit && st.rec_depth == 0) st.recording = false;
    }
    if (st.recording && (x.is_const || inlinable(x.op)) && st.rec.size() < kInlineSteps)
        st.rec.push_back(x);
    else
        st.recording = false;
}
void record_op(Op op) { record({false, op, 0, false}); }
void record_const(uint32_t v, bool lit = false) { record({true, Op::Nop, v, lit}); }

uint32_t call_target(uint32_t at_) { return at_ + templates::kCallSize + cell(at_ + templates::kRel); }

// The model is good only while nothing else has laid code or started a
// definition since the optimiser last looked.
void sync() {
    kernel::Cells& k = *st.s.cells;
    if (here() != st.last_here || k.def_xt != st.last_def) {
        canonical();
        st.flags_end = 0;
        st.recording = false;
        st.after_call = false;
        if (k.def_xt != st.last_def) {
            st.table = false;
            st.loops.clear();
            // A definition whose header was just made and whose code starts
            // here may be recorded for inlining.
            const uint32_t h = cell(k.wordlist);  // the newest header of the current list
            if (h && cell(h + kernel::kXt) == k.def_xt && here() == k.def_xt) {
                st.recording = true;
                st.rec_depth = 0;
                st.rec.clear();
                st.rec_header = h;
            }
        }
    }
    st.p = reinterpret_cast<uint8_t*>(here());
}
void commit() {
    here() = at();
    st.last_here = here();
    st.last_def = st.s.cells->def_xt;
}
bool room() { return here() + kRoom <= st.s.cells->code_end; }

// Is the next word of the line ;? A word that ends a definition is laid as
// the jump the exact mode lays: the editor's register reads the target of
// a word that is only a jump to another.
bool semicolon_follows() {
    const kernel::Cells& k = *st.s.cells;
    uint32_t p = k.in;
    while (p < k.line_end && byte_at(p) == ' ') p++;
    return p < k.line_end && byte_at(p) == ';' && (p + 1 == k.line_end || byte_at(p + 1) == ' ');
}

// A forth word: a created word is the literal of its data, rot and -rot
// move items in the model, anything else is called.
void forth_word(uint32_t header) {
    const uint32_t xt = cell(header + kernel::kXt);
    // A word may read the call that follows its own (the editor's do binds
    // the word whose call follows it): the word after a call is called too.
    const bool follows_call = st.after_call;
    st.after_call = false;
    if (!st.table && !follows_call && !semicolon_follows()) {
        auto it = st.words.find(xt);
        if (it != st.words.end()) {
            handle(it->second);
            record_op(it->second);
            return;
        }
        auto body = st.bodies.find(header);
        // Only while the word's code is what was recorded: a definition
        // taken back after its ; (a full code space) leaves its header to
        // the next, and a program may lay other code over a word.
        const size_t len = body != st.bodies.end() ? body->second.code.size() : 0;
        if (body != st.bodies.end() && xt + len < here() &&
            !memcmp(reinterpret_cast<const void*>(xt), body->second.code.data(), len) &&
            byte_at(xt + len) == templates::kReturn) {
            const std::vector<Step> steps = body->second.steps;  // a copy: record may grow the map
            // A literal before the word is not the body's: nothing of the
            // caller's folds into its first word.
            st.lit = false;
            ends_call_claim();
            std::vector<uint32_t> exits;
            for (const Step& x : steps) {
                if (x.is_const) {
                    if (st.n > 0 && st.v[st.n - 1].kind == Item::kFlag) materialize_flag();
                    push(constant(x.value));
                    st.lit = x.lit;
                } else if (x.op == Op::Exit) {
                    st.lit = false;
                    flush_model();
                    b(templates::kJump);
                    d(0);
                    exits.push_back(at());
                    st.recording = false;  // its ;; is not the outer word's
                } else {
                    handle(x.op);
                }
                record(x);
            }
            st.lit = false;
            if (!exits.empty()) {
                flush_model();  // the paths join here
                for (uint32_t e : exits) cell(e - 4) = at() - e;
                st.s.cells->tail = uint32_t(-1);
            }
            return;
        }
        // The call must have been laid: the word being defined still holds
        // the call of (dovar) that : took back until its own code covers it.
        if (xt + templates::kCallSize <= here() && byte_at(xt) == templates::kCall) {
            const uint32_t target = call_target(xt);
            if (target == st.s.dovar) {
                st.lit = false;
                if (st.n > 0 && st.v[st.n - 1].kind == Item::kFlag) materialize_flag();
                ends_call_claim();
                push(constant(xt + templates::kData));
                record_const(xt + templates::kData);
                return;
            }
        }
    }
    st.lit = false;
    st.recording = false;
    flush_model();
    lay_call(xt);
    st.after_call = true;
    if (xt == st.s.jump) st.table = true;
}

}  // namespace

void setup(const Setup& s) { st.s = s; }
void request(bool on) { st.requested = on; }

void start() {
    kernel::Cells& k = *st.s.cells;
    auto look = [](uint32_t head, const char* name) {
        return find(head, image::addr(name), static_cast<uint32_t>(strlen(name)));
    };
    const uint32_t mode = look(image::addr(&k.forth_last), "(optimize)");
    if (!mode || byte_at(mode) != templates::kCall || call_target(mode) != st.s.dovar) return;
    for (const Known& w : kKnown) {
        const uint32_t xt = look(image::addr(w.macro ? &k.macro_last : &k.forth_last), w.name);
        if (xt) (w.macro ? st.macros : st.words)[xt] = w.op;
    }
    st.semicolon = look(image::addr(&k.macro_last), ";");
    st.semisemi = look(image::addr(&k.macro_last), ";;");
    st.own_macros = here();
    k.opt_mode = mode + templates::kData;
    if (st.requested) cell(k.opt_mode) = uint32_t(-1);
}

uint32_t word() {
    kernel::Cells& k = *st.s.cells;
    sync();
    if (!room()) return kFull;
    if (st.exact_def && st.exact_def == k.def_xt) return kExact;
    const bool follows_call = st.after_call;
    st.after_call = false;
    const uint32_t c = k.opt_tos, a = cell(k.opt_dsp);
    uint32_t xt = find(image::addr(&k.macro_last), a, c);
    if (xt) {
        fpop();
        fpop();
        auto it = st.macros.find(xt);
        if (it != st.macros.end() && !is_comment(it->second)) {
            const uint32_t literal = k.opt_tos;
            if (handle(it->second)) {
                if (it->second == Op::Literal) record_const(literal, true);
                else record_op(it->second);
                commit();
                return kHandled;
            }
        }
        // A comment lays nothing and leaves the model as it is.
        if (it == st.macros.end() || !is_comment(it->second)) {
            // ;; inside a conditional of a body being recorded leaves it
            // early: it lays the C3 the kernel's ;; would (no call was laid).
            if (xt == st.semisemi && st.recording && st.rec_depth > 0) {
                flush_model();
                b(templates::kReturn);
                st.s.cells->tail = uint32_t(-1);
                record_op(Op::Exit);
                commit();
                return kHandled;
            }
            // ; ends a definition that can be laid again.
            const bool whole = xt == st.semicolon && st.recording && st.rec_depth == 0;
            st.recording = false;
            flush_model();
            if (it == st.macros.end() && xt >= st.own_macros) st.exact_def = k.def_xt;
            if (whole) {
                const uint8_t* code = reinterpret_cast<const uint8_t*>(k.def_xt);
                const uint8_t* end = st.p;
                st.bodies[st.rec_header] = {st.rec, std::vector<uint8_t>(code, end)};
            }
        }
        fpush(xt);
        commit();
        return kRunMacro;
    }
    const uint32_t header = find_header(image::addr(&k.forth_last), a, c);
    if (header) {
        fpop();
        fpop();
        st.after_call = follows_call;
        forth_word(header);
        commit();
        return kHandled;
    }
    return kNumber;
}

uint32_t number() {
    sync();
    if (!room()) return kFull;
    st.after_call = false;
    const uint32_t n = fpop();
    st.lit = false;
    ends_call_claim();
    if (st.n > 0 && st.v[st.n - 1].kind == Item::kFlag) materialize_flag();
    push(constant(n));
    record_const(n, true);
    st.lit = true;
    commit();
    return kHandled;
}

uint32_t flush() {
    sync();
    if (!room()) return kFull;
    st.recording = false;
    flush_model();
    commit();
    return kHandled;
}

}  // namespace optimizer
