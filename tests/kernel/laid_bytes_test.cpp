// The kernel in-process: the memory image, the word lists, and the bytes
// that the compiler and the kernel's macros lay.
#include <cstring>

#include "forth.h"
#include "headers.h"

using test::branch;
using test::Bytes;
using test::cat;
using test::Forth;

namespace {

Bytes literal(uint32_t n) {
    return {0x89, 0x46, 0xFC, 0x8D, 0x76, 0xFC, 0xC7, 0xC0,
            uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
}

uint32_t cell_of(const Forth& f, uint32_t a) { return f.cell(a); }

// The names of a list, oldest first.
std::vector<std::string> names(uint32_t head_cell) {
    std::vector<std::string> out;
    headers::walk(head_cell, [&](uint32_t h) {
        out.insert(out.begin(), std::string(headers::name(h)));
        return false;
    });
    return out;
}

// The access of the mapping that holds address a, as /proc/self/maps shows
// it (on Windows from VirtualQuery, in the same notation).
#ifdef _WIN32
std::string access_at(uint32_t a) {
    MEMORY_BASIC_INFORMATION info;
    if (!VirtualQuery(reinterpret_cast<const void*>(a), &info, sizeof info) ||
        info.State == MEM_FREE)
        return "unmapped";
    if (info.State == MEM_RESERVE) return "reserved";
    switch (info.Protect) {
        case PAGE_NOACCESS: return "---p";
        case PAGE_READONLY: return "r--p";
        case PAGE_READWRITE: return "rw-p";
        case PAGE_EXECUTE_READ: return "r-xp";
        case PAGE_EXECUTE_READWRITE: return "rwxp";
    }
    return "protection " + std::to_string(info.Protect);
}
#else
std::string access_at(uint32_t a) {
    FILE* maps = fopen("/proc/self/maps", "r");
    char line[512];
    std::string found = "unmapped";
    while (maps && fgets(line, sizeof line, maps)) {
        unsigned long lo, hi;
        char perms[5];
        if (sscanf(line, "%lx-%lx %4s", &lo, &hi, perms) == 3 && a >= lo && a < hi) found = perms;
    }
    if (maps) fclose(maps);
    return found;
}
#endif

}  // namespace

TEST(Image, RegionsAndStartingCells) {
    Forth f;
    const image::Layout& l = f.layout();
    // After the application image: padding to a page, the lower guard page,
    // 3,072 bytes of padding; the line buffer; the gap, ending on a page
    // boundary; the upper guard page; then the header and code spaces.
    const uint32_t image_end = l.tessmir + l.tessmir_size;
    EXPECT_EQ(l.low_guard % 4096, 0u);
    EXPECT_LT(l.low_guard - image_end, 4096u);
    EXPECT_EQ(l.tib, l.low_guard + 4096 + 3072);
    EXPECT_EQ(l.ds_base - l.tib, 3072u);
    EXPECT_EQ(l.ds_base % 64, 0u);
    EXPECT_EQ(l.high_guard, l.ds_base + 2048u);
    EXPECT_EQ(l.high_guard % 4096, 0u);
    EXPECT_EQ(l.hp0, l.high_guard + 4096u);
    EXPECT_EQ(l.here0, l.hp0 + 65536u);
    EXPECT_EQ(l.numbuf - l.here0, 67108880u);
    EXPECT_EQ(image::addr(l.base) + l.size - 1, l.numbuf);
    // The guards take no access; what lies around them is the image's.
    for (uint32_t a : {l.low_guard, l.low_guard + 4095, l.high_guard, l.high_guard + 4095})
        EXPECT_EQ(access_at(a), "---p") << std::hex << a;
    for (uint32_t a : {l.low_guard - 1, l.low_guard + 4096, l.high_guard - 1, l.hp0})
        EXPECT_EQ(access_at(a), "rwxp") << std::hex << a;

    kernel::Cells* c = f.cells();
    EXPECT_EQ(c->hp, l.hp0);
    EXPECT_EQ(f.here(), l.here0);
    EXPECT_EQ(f.cell(f.k().radix_cell()), 10u);
    EXPECT_EQ(f.cell(f.k().lastc_cell()), 107u);
    EXPECT_EQ(c->tail, 0u);
    EXPECT_EQ(c->source_end, 0u);
    EXPECT_EQ(Bytes(c->prefixes, c->prefixes + 4), (Bytes{16, 2, 8, 255}));
    EXPECT_EQ(c->wordlist, image::addr(&c->forth_last));
    EXPECT_EQ(c->emit_vec, f.k().cemit_xt());
    EXPECT_EQ(c->hemit_vec, f.k().cemit_xt());
    EXPECT_EQ(c->type_vec, f.k().ctype_xt());
    EXPECT_EQ(c->htype_vec, f.k().ctype_xt());
}

// The word table's rows, in order, and nothing else: each list holds its
// rows' names, oldest first.
TEST(Image, ExactlyTheKernelWordsInOrder) {
    Forth f;
    std::vector<std::string> forth, macros;
#define KERNEL_WORD_NAME(name, list, routine) (#list == std::string("macro") ? macros : forth).push_back(name);
    KERNEL_WORDS(KERNEL_WORD_NAME)
#undef KERNEL_WORD_NAME
    EXPECT_EQ(names(image::addr(&f.cells()->forth_last)), forth);
    EXPECT_EQ(names(image::addr(&f.cells()->macro_last)), macros);
}

TEST(Image, RunTimesAndVariableWords) {
    Forth f;
    EXPECT_EQ(f.bytes(f.k().dovar_xt(), 7), (Bytes{0x83, 0xEE, 0x04, 0x89, 0x06, 0x58, 0xC3}));
    EXPECT_EQ(f.bytes(f.k().dodoes_xt(), 10),
              (Bytes{0x83, 0xEE, 0x04, 0x89, 0x06, 0x58, 0x87, 0x04, 0x24, 0xC3}));
    // h0, base and lastc: a call of (dovar), then the cell.
    for (const char* v : {"h0", "base", "lastc"}) {
        const uint32_t xt = f.k().xt(v);
        EXPECT_EQ(f.bytes(xt, 5), branch(0xE8, xt, f.k().dovar_xt())) << v;
        f.push(0);  // any item under
        f.call(xt);
        EXPECT_EQ(f.stack().back(), xt + 5) << v;
    }
    EXPECT_EQ(f.k().xt("h0") + 5, f.k().here_cell());
    // bye: a call, then its cell, the exit vector, 0 at start.
    const uint32_t bye = f.k().xt("bye");
    EXPECT_EQ(f.bytes(bye, 1), (Bytes{0xE8}));
    EXPECT_EQ(f.k().exit_vector(), bye + 5);
    EXPECT_EQ(f.bytes(bye + 5, 4), (Bytes{0, 0, 0, 0}));
}

// The C++ side's reading of the headers: the newest of a name, the word
// whose code holds an address, and a list a program damaged read only as
// far as it is whole.
TEST(Headers, FindHoldingAndADamagedList) {
    Forth f;
    f.eval(": alpha 1 ; : beta 2 ; : alpha 3 4 + ;");
    const uint32_t forth = image::addr(&f.cells()->forth_last);
    const uint32_t macros = image::addr(&f.cells()->macro_last);
    const std::string alpha = "alpha";
    const uint32_t newest = headers::find(forth, image::addr(alpha.data()), 5);
    ASSERT_NE(newest, 0u);
    EXPECT_EQ(headers::xt(newest), f.newest_xt());
    const uint32_t beta = cell_of(f, newest);  // the link: beta's header
    EXPECT_EQ(headers::name(beta), "beta");
    EXPECT_EQ(headers::holding(headers::xt(beta) + 3, forth, macros), beta);
    EXPECT_EQ(headers::holding(headers::xt(newest), forth, macros), newest);
    EXPECT_EQ(headers::name(headers::holding(f.k().xt("then") + 1, forth, macros)), "then");
    const std::string none = "gamma";
    EXPECT_EQ(headers::find(forth, image::addr(none.data()), 5), 0u);

    // beta's link made to point up, then out of the image, then its name
    // made to run past the header space: the walk ends at beta each time.
    const uint32_t kept = f.cell(beta);
    for (uint32_t bad : {newest, 0x1000u}) {
        *reinterpret_cast<uint32_t*>(beta) = bad;
        std::vector<std::string> seen;
        headers::walk(forth, [&](uint32_t h) { seen.emplace_back(headers::name(h)); return false; });
        EXPECT_EQ(seen, (std::vector<std::string>{"alpha", "beta"})) << bad;
        EXPECT_EQ(headers::holding(f.k().xt("dup"), forth, macros), headers::walk(macros, [&](uint32_t h) {
            return headers::xt(h) == f.k().xt("dup"); })) << bad;
    }
    *reinterpret_cast<uint32_t*>(beta) = kept;
    *reinterpret_cast<uint32_t*>(forth) = f.layout().here0 - kernel::kName;
    *reinterpret_cast<uint8_t*>(f.layout().here0 - kernel::kName + kernel::kLength) = 200;
    EXPECT_EQ(headers::walk(forth, [](uint32_t) { return true; }), 0u);
    *reinterpret_cast<uint32_t*>(forth) = newest;
}

TEST(Numbers, DigitsEndOneByteBelowTheLastByte) {
    Forth f;
    f.eval("5 # 4294967295 #");
    const std::vector<uint32_t> s = f.stack();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[2] + s[3], f.layout().numbuf);
    EXPECT_EQ(s[3], 10u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s[2]), 10), "4294967295");
}

// What a definition of t lays, given the word a (": a ;") and the kernel.
TEST(Compiler, CodeTemplates) {
    struct Case {
        const char* source;
        Bytes (*expected)(uint32_t t, uint32_t a);
        const char* output;
    };
    const Case cases[] = {
        {": t 5 ;", [](uint32_t, uint32_t) { return cat({literal(5), {0xC3}}); }, ""},
        {": t a ;", [](uint32_t t, uint32_t a) { return branch(0xE9, t, a); }, ""},
        {": t a a ;",
         [](uint32_t t, uint32_t a) { return cat({branch(0xE8, t, a), branch(0xE9, t + 5, a)}); },
         ""},
        {": t if a then ;",
         [](uint32_t t, uint32_t a) {
             return cat({{0x85, 0xC0, 0xAD, 0x74, 0x05}, branch(0xE8, t + 5, a), {0x90, 0xC3}});
         },
         ""},
        {": t a ;; ;; [", [](uint32_t t, uint32_t a) { return cat({branch(0xE9, t, a), {0xC3}}); },
         ""},
        {": t a zork a ;",
         [](uint32_t t, uint32_t a) {
             return cat({branch(0xE8, t, a), {0xC3}, branch(0xE9, t + 6, a)});
         },
         "zork? "},
        {": t dup drop ;",
         [](uint32_t, uint32_t) { return Bytes{0x89, 0x46, 0xFC, 0x8D, 0x76, 0xFC, 0xAD, 0xC3}; },
         ""},
        {": t ;", [](uint32_t, uint32_t) { return Bytes{0xC3}; }, ""},
        {": t -1 [ 1 , 2 2, 3 3, 4 1, ] ;",
         [](uint32_t, uint32_t) {
             return cat({literal(0xFFFFFFFF), {1, 0, 0, 0, 2, 0, 3, 0, 0, 4, 0xC3}});
         },
         ""},
    };
    for (const Case& c : cases) {
        Forth f;
        f.eval(": a ;");
        const uint32_t a = f.newest_xt();
        const uint32_t before = f.here();
        EXPECT_EQ(f.eval(c.source), c.output) << c.source;
        const uint32_t t = f.newest_xt();
        EXPECT_EQ(t, before) << c.source << ": `:` takes back the call of (dovar)";
        const Bytes want = c.expected(t, a);
        EXPECT_EQ(f.bytes(t, static_cast<uint32_t>(want.size())), want) << c.source;
        EXPECT_EQ(f.here(), t + want.size()) << c.source;
    }
}

TEST(Compiler, EmptyDefinitionNeverTurnsEarlierCodeIntoAJump) {
    Forth f;
    f.eval(": a ;");
    const uint32_t a = f.newest_xt();
    // p ends in a call and no return: `[` leaves the compiler with (tail) 0.
    f.eval(": p a [ : t ;");
    const uint32_t t = f.newest_xt();
    EXPECT_EQ(f.bytes(t - 5, 5), branch(0xE8, t - 5, a));
    EXPECT_EQ(f.byte(t), 0xC3);
}

TEST(Compiler, HeadersAndCreate) {
    Forth f;
    const uint32_t hp = f.cells()->hp;
    const uint32_t old_head = f.cells()->forth_last;
    f.eval("create abc");
    const uint32_t xt = f.here() - 5;
    EXPECT_EQ(f.cells()->forth_last, hp);
    EXPECT_EQ(f.cell(hp), old_head);
    EXPECT_EQ(f.cell(hp + 4), xt);
    EXPECT_EQ(f.bytes(hp + 8, 4), (Bytes{3, 'a', 'b', 'c'}));
    EXPECT_EQ(f.cells()->hp, hp + 12);
    EXPECT_EQ(f.bytes(xt, 5), branch(0xE8, xt, f.k().dovar_xt()));
    EXPECT_EQ(f.cells()->tail, 0u);

    // A name longer than the length byte keeps its first 255 bytes.
    f.eval("create " + std::string(300, 'n'));
    EXPECT_EQ(f.byte(hp + 12 + 8), 255);
    EXPECT_EQ(f.cells()->hp, hp + 12 + 9 + 255);
}

TEST(Compiler, DoesLaysTwoCalls) {
    Forth f;
    f.eval(": d create does> 5 ;");
    const uint32_t d = f.newest_xt();
    const Bytes want = cat({branch(0xE8, d, f.k().xt("create")),
                            branch(0xE8, d + 5, f.k().does_xt()),
                            branch(0xE8, d + 10, f.k().dodoes_xt()), literal(5), {0xC3}});
    EXPECT_EQ(f.bytes(d, static_cast<uint32_t>(want.size())), want);
    // A child re-targeted to the call of (dodoes) at D0 + 5.
    f.eval("d kid");
    const uint32_t kid = f.newest_xt();
    EXPECT_EQ(f.bytes(kid, 5), branch(0xE8, kid, d + 10));
    f.reset();
    f.eval("kid");
    EXPECT_EQ(f.stack(), (std::vector<uint32_t>{kid + 5, 5}));
}

// A longer body is a compile error that ends the evaluation (console tests).
TEST(Compiler, ThenReachesExactly127Bytes) {
    Forth f;
    std::string src = ": t if [";
    for (int i = 0; i < 127; i++) src += " 0 1,";
    src += " ] then ;";
    EXPECT_EQ(f.eval(src), "");
    EXPECT_EQ(f.byte(f.newest_xt() + 4), 127);
}

TEST(Compiler, QlitTakesBackOnlyAKernelLiteral) {
    {
        Forth f;
        f.eval(": t 5 [ ?lit ] ;");
        EXPECT_EQ(f.stack(), (std::vector<uint32_t>{5, 0xFFFFFFFF}));
        EXPECT_EQ(f.byte(f.newest_xt()), 0xC3);
        EXPECT_EQ(f.cells()->tail, 0xFFFFFFFFu);
    }
    {
        Forth f;
        f.eval(": a ; : t a [ ?lit ] ;");
        EXPECT_EQ(f.stack(), (std::vector<uint32_t>{0}));
        EXPECT_EQ(f.byte(f.newest_xt()), 0xE9);  // ?lit left (tail) alone
    }
    {
        // The same last bytes laid by hand (as a flag comparison ends) stay.
        Forth f;
        f.eval(": t [ $c0c7 2, 0 , ?lit ] ;");
        EXPECT_EQ(f.stack(), (std::vector<uint32_t>{0}));
        EXPECT_EQ(f.bytes(f.newest_xt(), 7), (Bytes{0xC7, 0xC0, 0, 0, 0, 0, 0xC3}));
    }
}

TEST(Compiler, TailFlag) {
    Forth f;
    f.eval("1 1,");
    EXPECT_EQ(f.cells()->tail, 0xFFFFFFFFu);
    f.eval("here compile");
    EXPECT_EQ(f.cells()->tail, 0u);
    f.eval("1 h0 [");  // moving here through h0 leaves it
    EXPECT_EQ(f.cells()->tail, 0u);
}

TEST(Compiler, DolitAndJump) {
    Forth f;
    f.eval(": t dolit [ 77 , ] ; t");
    EXPECT_EQ(f.stack(), (std::vector<uint32_t>{77}));
    f.reset();
    f.eval(": a 10 ; : b 20 ; : c 30 ; : j jump a b c ; 2 j 0 j 1 j");
    EXPECT_EQ(f.stack(), (std::vector<uint32_t>{30, 10, 20}));
}

TEST(Compiler, TextEndingInsideADefinitionClosesIt) {
    Forth f;
    f.eval(": a ;");
    const uint32_t a = f.newest_xt();
    f.eval(": t a");  // no ;
    const uint32_t t = f.newest_xt();
    EXPECT_EQ(f.bytes(t, 6), cat({branch(0xE8, t, a), {0xC3}}));
    EXPECT_EQ(f.cells()->source_end, 0u);  // the evaluation returned
    f.eval("7");
    EXPECT_EQ(f.stack(), (std::vector<uint32_t>{7}));
}

TEST(Stack, ResetKeepsTheStaleTopBelowTheBase) {
    Forth f;
    f.push(0x1234);  // left in EAX once eval has taken its text
    f.eval("reset 1 2 3");
    EXPECT_EQ(f.stack(), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(f.cell(f.layout().ds_base - 4), 0x1234u);
}
