// quorvadine: lays the kernel into the memory image, places the bootstrap
// text and the application image behind it, and runs the start-up.
//
//   quorvadine [--optimize] [--bootstrap FILE] [--dump-kernel FILE]
//
// --optimize compiles everything after the bootstrap in the optimising mode.
// --bootstrap evaluates FILE in place of the built-in bootstrap text (an
// empty file gives the bare kernel). --dump-kernel writes the laid kernel
// region to FILE and its symbol map to FILE.map, for objdump.
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "faults.h"
#include "host.h"
#include "image.h"
#include "kernel.h"
#include "messages.h"
#include "optimizer.h"

extern "C" const uint8_t bootstrap_text[], bootstrap_text_end[];
extern "C" const uint8_t tessmir_image[], tessmir_image_end[];

namespace {

// stdio rather than iostreams: a file stream would link libstdc++'s locale
// machinery into the executable.
std::vector<uint8_t> read_file(const char* name) {
    std::vector<uint8_t> data;
    FILE* f = fopen(name, "rb");
    bool ok = f != nullptr;
    if (ok) {
        constexpr size_t kChunk = 4096;
        for (size_t n = kChunk; n == kChunk;) {
            const size_t at = data.size();
            data.resize(at + kChunk);
            n = fread(data.data() + at, 1, kChunk, f);
            data.resize(at + n);
        }
        ok = !ferror(f);
        fclose(f);
    }
    if (!ok) {
        fprintf(stderr, "quorvadine: cannot read %s\n", name);
        exit(1);
    }
    return data;
}

void write_file(const std::string& name, const void* data, size_t size) {
    FILE* f = fopen(name.c_str(), "wb");
    bool ok = f != nullptr && fwrite(data, 1, size, f) == size;
    if (f && fclose(f) != 0) ok = false;
    if (!ok) {
        fprintf(stderr, "quorvadine: cannot write %s\n", name.c_str());
        exit(1);
    }
}

std::string executable_dir() {
#ifdef _WIN32
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (n == 0 || n >= sizeof path) return ".";
    char* slash = strrchr(path, '\\');
    if (slash) *slash = 0;
    return path;
#else
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = 0;
    char* slash = strrchr(path, '/');
    if (slash) *slash = 0;
    return path;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    const char* bootstrap_file = nullptr;
    const char* dump_file = nullptr;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--bootstrap") && i + 1 < argc) {
            bootstrap_file = argv[++i];
        } else if (!strcmp(argv[i], "--optimize")) {
            optimizer::request(true);
        } else if (!strcmp(argv[i], "--dump-kernel") && i + 1 < argc) {
            dump_file = argv[++i];
        } else {
            fprintf(stderr, "usage: %s [--optimize] [--bootstrap FILE] [--dump-kernel FILE]\n", argv[0]);
            return 2;
        }
    }

    // The built-in text is placed straight from the executable; only a file
    // is read into a buffer first.
    std::vector<uint8_t> file;
    const uint8_t* bootstrap = bootstrap_text;
    uint32_t bootstrap_size = static_cast<uint32_t>(bootstrap_text_end - bootstrap_text);
    if (bootstrap_file) {
        file = read_file(bootstrap_file);
        bootstrap = file.data();
        bootstrap_size = static_cast<uint32_t>(file.size());
    }

    host::set_library_dir(executable_dir().c_str());

    uint8_t* base = image::reserve();
    static kernel::Kernel k(base);
    const image::Layout layout =
        image::place(base, k.size(), bootstrap, bootstrap_size, tessmir_image,
                     static_cast<uint32_t>(tessmir_image_end - tessmir_image));
    k.set_layout(layout);
    kernel::set_message_cells(k.cells());

    if (dump_file) {
        write_file(dump_file, base, k.size());
        const std::string map = k.symbol_map();
        write_file(std::string(dump_file) + ".map", map.data(), map.size());
        return 0;
    }

#ifdef _WIN32
    host::note_console_mode();
#endif
    kernel::install_fault_handlers(k, layout);
    host::set_signal_restorer(kernel::reinstall_fault_handlers);
    host::set_display_lost(kernel::display_lost);
    reinterpret_cast<void (*)()>(k.start_xt())();
    return 0;  // not reached: the start-up ends in the console loop
}
