// Libraries by Windows name: the built-in modules, system libraries through
// the dynamic loader, export lookup, and the calling convention of what is
// found.

#include "host.h"
#include "support.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

// Loads libraries by their Windows names, looks up exports, and checks that the addresses found
// are the right ones and can be called. Exports of the built-in modules are compared with the host
// functions' own addresses, while for system libraries file_of tells which file an address lies
// in. At the end stdcall_probe calls host functions by bare address with an array of 32-bit
// arguments and reports how many bytes the callee took off the stack.
extern "C" uint32_t stdcall_probe(const void* fn, const uint32_t* args, uint32_t n,
                                  int32_t* removed);

using namespace host;

namespace {

// Drops the function's type, so that functions with different signatures fit in one table and
// compare with what GetProcAddress returns.
template <typename F>
void* addr(F* f) {
    return reinterpret_cast<void*>(f);
}

// Gives a pointer the form of one 32-bit argument. It keeps the low 32 bits, so the round trip
// works only for addresses that fit in them.
uint32_t cell(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// The file a found export lives in.
std::string file_of(const void* p) {
    Dl_info info{};
    // A null pointer, or an address in no loaded object, gives an empty string, so a comparison
    // with a file name fails instead of crashing.
    return p && dladdr(p, &info) && info.dli_fname ? info.dli_fname : "";
}

TEST(Libraries, BuiltInModulesExportTheHostFunctions) {
    struct Export {
        const char* name;
        void* address;
    };
    const Export kernel32[] = {
        {"GetStdHandle", addr(&GetStdHandle)},     {"SetConsoleMode", addr(&SetConsoleMode)},
        {"SetConsoleTitleA", addr(&SetConsoleTitleA)}, {"CreateFileA", addr(&CreateFileA)},
        {"ReadFile", addr(&ReadFile)},             {"WriteFile", addr(&WriteFile)},
        {"GetFileSize", addr(&GetFileSize)},       {"SetFilePointer", addr(&SetFilePointer)},
        {"SetEndOfFile", addr(&SetEndOfFile)},     {"CloseHandle", addr(&CloseHandle)},
        {"LoadLibraryA", addr(&LoadLibraryA)},     {"GetProcAddress", addr(&GetProcAddress)},
        {"ExitProcess", addr(&ExitProcess)},       {"GlobalAlloc", addr(&GlobalAlloc)},
        {"GlobalFree", addr(&GlobalFree)},         {"Sleep", addr(&Sleep)},
        {"GetLocalTime", addr(&GetLocalTime)},    {"MoveFileExA", addr(&MoveFileExA)},
    };
    HMODULE k = LoadLibraryA("kernel32.dll"), u = LoadLibraryA("user32.dll");
    ASSERT_NE(k, 0u);
    ASSERT_NE(u, 0u);
    EXPECT_NE(k, u);
    for (const Export& e : kernel32) {
        EXPECT_EQ(GetProcAddress(k, e.name), e.address) << e.name;
        // An export belongs to its own module; a single table searched for both modules would fail
        // here.
        EXPECT_EQ(GetProcAddress(u, e.name), nullptr) << e.name;
    }
    EXPECT_EQ(GetProcAddress(u, "MoveWindow"), addr(&MoveWindow));
    EXPECT_EQ(GetProcAddress(k, "MoveWindow"), nullptr);
    // Export names are exact, as on Windows.
    EXPECT_EQ(GetProcAddress(k, "sleep"), nullptr);
    EXPECT_EQ(GetProcAddress(k, "CreateFile"), nullptr);
}

TEST(Libraries, NamesAreMappedWithoutRegardToCase) {
    struct Case {
        std::vector<const char*> names;  // all of them give the first one's handle
        const char* export_name;
    };
    // The spellings differ in case and may lack the .dll ending; zlib also answers to its ELF
    // name. Equal handles show that they lead to one module, not to several copies.
    const Case cases[] = {
        {{"kernel32.dll", "KERNEL32.DLL", "Kernel32.Dll", "kernel32"}, "Sleep"},
        {{"user32.dll", "USER32.DLL", "User32"}, "MoveWindow"},
        {{"zlib1.dll", "ZLIB1.DLL", "Zlib1.dll", "libz.so.1"}, "compress2"},
    };
    for (const Case& c : cases) {
        HMODULE first = LoadLibraryA(c.names[0]);
        ASSERT_NE(first, 0u) << c.names[0];
        EXPECT_NE(GetProcAddress(first, c.export_name), nullptr) << c.names[0];
        for (const char* name : c.names) EXPECT_EQ(LoadLibraryA(name), first) << name;
    }
    EXPECT_NE(LoadLibraryA("zlib1.dll"), LoadLibraryA("kernel32.dll"));
}

TEST(Libraries, ZlibFunctionsWork) {
    using compress2_t = int (*)(unsigned char*, unsigned long*, const unsigned char*, unsigned long, int);
    using uncompress_t = int (*)(unsigned char*, unsigned long*, const unsigned char*, unsigned long);
    HMODULE z = LoadLibraryA("zlib1.dll");
    ASSERT_NE(z, 0u);
    // The types name no WINAPI: this is the system's own zlib, whose functions follow the C
    // convention, unlike the host's functions.
    auto compress2 = reinterpret_cast<compress2_t>(GetProcAddress(z, "compress2"));
    auto uncompress = reinterpret_cast<uncompress_t>(GetProcAddress(z, "uncompress"));
    ASSERT_NE(compress2, nullptr);
    ASSERT_NE(uncompress, nullptr);

    std::string text;
    for (int i = 0; i < 500; ++i) text += ": word" + std::to_string(i % 37) + " dup + ; ";
    // The words repeat after 37 rounds, so the text must shrink and the 64 spare bytes are ample.
    std::vector<unsigned char> packed(text.size() + 64), back(text.size());
    // These go in as the buffers' capacities and come back as the number of bytes produced.
    unsigned long packed_len = packed.size(), back_len = back.size();
    ASSERT_EQ(compress2(packed.data(), &packed_len,
                        reinterpret_cast<const unsigned char*>(text.data()), text.size(), 9), 0);
    EXPECT_LT(packed_len, text.size());
    ASSERT_EQ(uncompress(back.data(), &back_len, packed.data(), packed_len), 0);
    EXPECT_EQ(std::string(back.begin(), back.begin() + back_len), text);
}

TEST(Libraries, OtherNamesGoToTheDynamicLoader) {
    HMODULE c = LoadLibraryA("libc.so.6");
    ASSERT_NE(c, 0u);
    auto strlen_ = reinterpret_cast<size_t (*)(const char*)>(GetProcAddress(c, "strlen"));
    ASSERT_NE(strlen_, nullptr);
    EXPECT_EQ(strlen_("Quorvadine"), 10u);
    // A data export is found like a function.
    void* env = GetProcAddress(c, "environ");
    ASSERT_NE(env, nullptr);
    Dl_info info{};
    ASSERT_NE(dladdr(env, &info), 0);
    // A substring match, because the C library has several names for this variable, such as
    // __environ, and dladdr may report another one for the same address.
    EXPECT_NE(std::strstr(info.dli_sname, "environ"), nullptr) << info.dli_sname;
    EXPECT_NE(file_of(env).find("libc.so.6"), std::string::npos);
}

TEST(Libraries, AllegroDataExportsAreFoundAndWindowsOnlyOnesAreMissing) {
    HMODULE a = LoadLibraryA("ALLEG42.DLL");
    ASSERT_NE(a, 0u);
    // key and mouse_x are variables and set_gfx_mode is a function; lookup must treat both alike.
    for (const char* name : {"key", "mouse_x", "set_gfx_mode"}) {
        void* p = GetProcAddress(a, name);
        EXPECT_NE(p, nullptr) << name;
        EXPECT_NE(file_of(p).find("liballeg.so.4.4"), std::string::npos) << name;
    }
    EXPECT_EQ(GetProcAddress(a, "win_get_window"), nullptr);
}

namespace {
// Kept outside the test because the restorer is a plain function without arguments and has nowhere
// else to count.
int restored = 0;
void count_restore() { ++restored; }
}  // namespace

TEST(Libraries, InstallAllegroGivesTheHandlersBack) {
    // The host's wrapper: Allegro's result, then the registered restorer.
    HMODULE a = LoadLibraryA("alleg42.dll");
    using Install = int (*)(int, int*, void*);
    auto install = reinterpret_cast<Install>(GetProcAddress(a, "install_allegro"));
    ASSERT_NE(install, nullptr);
    // The module value of a system library is used as the dynamic loader's own handle here, so
    // dlsym goes past the host's lookup and finds Allegro's function. The address from
    // GetProcAddress must differ from it, since that one is the wrapper.
    void* real = dlsym(reinterpret_cast<void*>(static_cast<uintptr_t>(a)), "install_allegro");
    EXPECT_NE(file_of(real).find("liballeg.so.4.4"), std::string::npos);
    EXPECT_NE(addr(install), real);
    set_signal_restorer(count_restore);
    // Without a display Allegro cannot reach an X server, so the -1 expected below does not depend
    // on the machine's desktop. It also shows that the restorer runs when the installation fails.
    unsetenv("DISPLAY");
    int err = 0;
    EXPECT_EQ(install(0, &err, nullptr), -1);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(restored, 1);
    // The registration outlives the test, so it is cleared before other code can trigger the
    // counter.
    set_signal_restorer(nullptr);
}

TEST(Libraries, MissingLibrariesExportsAndModulesGiveZero) {
    EXPECT_EQ(LoadLibraryA("no-such-library.dll"), 0u);
    EXPECT_EQ(LoadLibraryA("/nonexistent/libnothing.so"), 0u);
    EXPECT_EQ(LoadLibraryA(""), 0u);
    EXPECT_EQ(LoadLibraryA(nullptr), 0u);
    HMODULE z = LoadLibraryA("zlib1.dll"), k = LoadLibraryA("kernel32.dll");
    ASSERT_NE(z, 0u);
    EXPECT_EQ(GetProcAddress(z, "no_such_function"), nullptr);
    EXPECT_EQ(GetProcAddress(0, "Sleep"), nullptr);
    EXPECT_EQ(GetProcAddress(0, "strlen"), nullptr);  // not a search of everything loaded
    EXPECT_EQ(GetProcAddress(0x12345678u, "Sleep"), nullptr);
    // Close to a real module value but not equal to it: modules are matched exactly.
    EXPECT_EQ(GetProcAddress(k + 4, "Sleep"), nullptr);
    // A name below 64K is an ordinal, which ELF libraries do not have.
    EXPECT_EQ(GetProcAddress(k, reinterpret_cast<const char*>(1)), nullptr);
    EXPECT_EQ(GetProcAddress(z, reinterpret_cast<const char*>(1)), nullptr);
}

using LibraryDir = TempDir;

TEST_F(LibraryDir, VaristepIsLoadedFromTheLibraryDirectory) {
    // Any working library serves as libvaristep.so here: a copy of zlib.
    std::string zlib = file_of(GetProcAddress(LoadLibraryA("zlib1.dll"), "compress2"));
    ASSERT_FALSE(zlib.empty());
    fs::copy_file(zlib, path("libvaristep.so"));
    host::set_library_dir(dir_.c_str());
    HMODULE v = LoadLibraryA("VariStep.dll");
    // The directory is a setting of the whole process, so it is put back before the assertions,
    // which may leave the test early.
    host::set_library_dir(nullptr);
    ASSERT_NE(v, 0u);
    // The address lies in the copy, not in the zlib loaded before, so the name did lead to the
    // library directory.
    EXPECT_EQ(file_of(GetProcAddress(v, "compress2")), path("libvaristep.so"));
    EXPECT_EQ(LoadLibraryA(path("libvaristep.so").c_str()), v);
}

TEST(Libraries, FunctionsFoundRemoveTheirOwnArguments) {
    HMODULE k = LoadLibraryA("kernel32.dll"), u = LoadLibraryA("user32.dll");
    // Refused by the handle check, so the calls below return with their failure value and the null
    // buffers passed along do no harm.
    const HANDLE bad = 0xDEAD0000u;
    static char empty[] = "";
    static char k32_name[] = "kernel32.dll";
    static char sleep_name[] = "Sleep";
    static SYSTEMTIME st;
    struct Case {
        HMODULE module;
        const char* name;
        std::vector<uint32_t> args;
        // Empty for functions that return nothing, where the result register holds no defined
        // value.
        std::optional<uint32_t> result;
    };
    // The arguments make each call return at once with a known result: a bad handle, an empty file
    // name, a sleep of 0. ExitProcess could not stand here, since it would end the test process.
    const Case cases[] = {
        {k, "GetStdHandle", {STD_OUTPUT_HANDLE}, GetStdHandle(STD_OUTPUT_HANDLE)},
        {k, "SetConsoleMode", {GetStdHandle(STD_INPUT_HANDLE), 5}, 1},
        {k, "SetConsoleTitleA", {0}, 0},
        {k, "CreateFileA", {cell(empty), GENERIC_READ, 0, 0, OPEN_EXISTING, 0, 0}, INVALID_HANDLE_VALUE},
        {k, "ReadFile", {bad, 0, 0, 0, 0}, 0},
        {k, "WriteFile", {bad, 0, 0, 0, 0}, 0},
        {k, "GetFileSize", {bad, 0}, 0xFFFFFFFFu},
        {k, "SetFilePointer", {bad, 0, 0, FILE_BEGIN}, 0xFFFFFFFFu},
        {k, "SetEndOfFile", {bad}, 0},
        {k, "CloseHandle", {bad}, 0},
        {k, "LoadLibraryA", {cell(k32_name)}, k},
        {k, "GetProcAddress", {k, cell(sleep_name)}, cell(addr(&Sleep))},
        {k, "GlobalAlloc", {GMEM_ZEROINIT, 0xFFFFFFF0u}, 0},  // too large: fails, leaks nothing
        {k, "GlobalFree", {0}, 0},
        {k, "Sleep", {0}, {}},
        {k, "GetLocalTime", {cell(&st)}, {}},
        {u, "MoveWindow", {0, 10, 20, 300, 200, 1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* fn = GetProcAddress(c.module, c.name);
        ASSERT_NE(fn, nullptr);
        // No call can remove -1 bytes, so a count that was not stored is noticed.
        int32_t removed = -1;
        uint32_t result = stdcall_probe(fn, c.args.data(), c.args.size(), &removed);
        // Under stdcall the callee removes its arguments, four bytes each: CreateFileA with seven
        // must remove 28. A function built with the C convention would remove 0, and its caller's
        // stack would drift with each call.
        EXPECT_EQ(removed, static_cast<int32_t>(4 * c.args.size()));
        if (c.result) EXPECT_EQ(result, *c.result);
    }

    // The allocator round trip, through typed pointers as Forth's bridge
    // would see them.
    using alloc_t = uint32_t(WINAPI*)(DWORD, DWORD);
    using free_t = uint32_t(WINAPI*)(uint32_t);
    auto alloc = reinterpret_cast<alloc_t>(GetProcAddress(k, "GlobalAlloc"));
    auto release = reinterpret_cast<free_t>(GetProcAddress(k, "GlobalFree"));
    ASSERT_NE(alloc, nullptr);
    ASSERT_NE(release, nullptr);
    uint32_t block = alloc(GMEM_ZEROINIT, 64);
    ASSERT_NE(block, 0u);
    // The last of the 64 bytes, so zeroing has to reach the end of the block.
    EXPECT_EQ(reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(block))[63], 0);
    EXPECT_EQ(release(block), 0u);
}

}  // namespace
