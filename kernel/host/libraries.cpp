// LoadLibraryA and GetProcAddress: Windows library names mapped to the host
// layer's built-in modules or to shared objects opened with dlopen.
//
// A built-in module's handle is the address of its descriptor below, which
// no dlopen handle can equal. Every dlopen handle given out is remembered,
// so GetProcAddress can refuse a handle that LoadLibraryA never returned
// instead of passing it to dlsym.

#include "host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Export {
    const char* name;
    void* address;
};

struct BuiltinModule {
    const Export* exports;
    size_t count;
};

template <typename F>
void* address_of(F* f) {
    return reinterpret_cast<void*>(f);
}

const Export kernel32_exports[] = {
    {"CloseHandle", address_of(&CloseHandle)},
    {"CreateFileA", address_of(&CreateFileA)},
    {"DeleteFileA", address_of(&DeleteFileA)},
    {"ExitProcess", address_of(&ExitProcess)},
    {"GetFileSize", address_of(&GetFileSize)},
    {"GetLocalTime", address_of(&GetLocalTime)},
    {"GetProcAddress", address_of(&GetProcAddress)},
    {"GetStdHandle", address_of(&GetStdHandle)},
    {"GlobalAlloc", address_of(&GlobalAlloc)},
    {"GlobalFree", address_of(&GlobalFree)},
    {"LoadLibraryA", address_of(&LoadLibraryA)},
    {"MoveFileExA", address_of(&MoveFileExA)},
    {"ReadFile", address_of(&ReadFile)},
    {"SetConsoleMode", address_of(&SetConsoleMode)},
    {"SetConsoleTitleA", address_of(&SetConsoleTitleA)},
    {"SetEndOfFile", address_of(&SetEndOfFile)},
    {"SetFilePointer", address_of(&SetFilePointer)},
    {"Sleep", address_of(&Sleep)},
    {"WriteFile", address_of(&WriteFile)},
};

const Export user32_exports[] = {
    {"MoveWindow", address_of(&MoveWindow)},
};

const BuiltinModule kernel32_module{kernel32_exports, std::size(kernel32_exports)};
const BuiltinModule user32_module{user32_exports, std::size(user32_exports)};

HMODULE handle_of(const BuiltinModule& m) {
    return static_cast<HMODULE>(reinterpret_cast<uintptr_t>(&m));
}

const BuiltinModule* builtin_of(HMODULE h) {
    if (h == handle_of(kernel32_module)) return &kernel32_module;
    if (h == handle_of(user32_module)) return &user32_module;
    return nullptr;
}

std::vector<void*>& opened() {
    static std::vector<void*> handles;
    return handles;
}

std::string& library_dir() {
    static std::string dir;
    return dir;
}

// The directory of the running executable; "." if /proc cannot say.
std::string exe_dir() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string s(path, static_cast<size_t>(n));
    size_t slash = s.rfind('/');
    return slash == 0 ? "/" : slash == std::string::npos ? "." : s.substr(0, slash);
}

// The name as Windows compares it: without case, and with ".dll" added to a
// bare module name that has no extension and no path.
std::string windows_key(const char* name) {
    std::string key(name);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key.find_first_of("./\\") == std::string::npos) key += ".dll";
    return key;
}

// Allegro's module and the host's stand-in for its install_allegro, which
// calls the real function and then gives the handlers back to their owner,
// and puts the host's X error handlers in place.
// Allegro sets its own handlers for SIGSEGV, SIGFPE, SIGILL, SIGABRT,
// SIGTERM, SIGINT and SIGQUIT; when it fails (no display), it puts the old
// ones back with signal(), which drops their SA_SIGINFO and SA_ONSTACK.
HMODULE allegro_module = 0;
void (*signal_restorer)() = nullptr;
using AtExit = int (*)(void (*)());
using InstallAllegro = int (*)(int, int*, AtExit);
InstallAllegro real_install_allegro = nullptr;

int wrapped_install_allegro(int system_id, int* errno_ptr, AtExit atexit_ptr) {
    int result = real_install_allegro(system_id, errno_ptr, atexit_ptr);
    if (signal_restorer) signal_restorer();
    if (result == 0) host::watch_display();
    return result;
}

HMODULE open_shared(const std::string& path, int scope) {
    void* h = dlopen(path.c_str(), RTLD_NOW | scope);
    if (!h) return 0;
    auto& list = opened();
    if (std::find(list.begin(), list.end(), h) == list.end()) list.push_back(h);
    return static_cast<HMODULE>(reinterpret_cast<uintptr_t>(h));
}

}  // namespace

void host::set_library_dir(const char* dir) { library_dir() = dir ? dir : ""; }

void host::set_signal_restorer(void (*restore)()) { signal_restorer = restore; }

extern "C" {

HMODULE WINAPI LoadLibraryA(const char* name) {
    if (!name || !*name) return 0;
    std::string key = windows_key(name);
    if (key == "kernel32.dll") return handle_of(kernel32_module);
    if (key == "user32.dll") return handle_of(user32_module);
    if (key == "zlib1.dll") return open_shared("libz.so.1", RTLD_LOCAL);
    // Allegro's own plug-in modules take its symbols from the global scope.
    if (key == "alleg42.dll") return allegro_module = open_shared("liballeg.so.4.4", RTLD_GLOBAL);
    if (key == "varistep.dll") {
        if (library_dir().empty()) library_dir() = exe_dir();
        return open_shared(library_dir() + "/libvaristep.so", RTLD_LOCAL);
    }
    return open_shared(name, RTLD_LOCAL);
}

void* WINAPI GetProcAddress(HMODULE module, const char* name) {
    // A name pointer below 64K is an ordinal; ELF libraries have none.
    if (reinterpret_cast<uintptr_t>(name) < 0x10000) return nullptr;
    if (const BuiltinModule* m = builtin_of(module)) {
        for (size_t i = 0; i < m->count; ++i)
            if (std::strcmp(m->exports[i].name, name) == 0) return m->exports[i].address;
        return nullptr;
    }
    void* h = reinterpret_cast<void*>(static_cast<uintptr_t>(module));
    auto& list = opened();
    if (module == 0 || std::find(list.begin(), list.end(), h) == list.end()) return nullptr;
    void* found = dlsym(h, name);
    if (found && module == allegro_module && std::strcmp(name, "install_allegro") == 0) {
        real_install_allegro = reinterpret_cast<InstallAllegro>(found);
        return address_of(&wrapped_install_allegro);
    }
    return found;
}

}  // extern "C"
