// quorvadine: lays the kernel into the memory image, places the bootstrap
// text and the application image behind it, and runs the start-up.
//
//   quorvadine [--bootstrap FILE] [--dump-kernel FILE]
//
// --bootstrap evaluates FILE in place of the built-in bootstrap text (an
// empty file gives the bare kernel). --dump-kernel writes the laid kernel
// region to FILE and its symbol map to FILE.map, for objdump.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "faults.h"
#include "host.h"
#include "image.h"
#include "kernel.h"
#include "messages.h"

extern "C" const uint8_t bootstrap_text[], bootstrap_text_end[];
extern "C" const uint8_t tessmir_image[], tessmir_image_end[];

namespace {

std::vector<uint8_t> read_file(const char* name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        fprintf(stderr, "quorvadine: cannot read %s\n", name);
        exit(1);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& name, const void* data, size_t size) {
    std::ofstream out(name, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) {
        fprintf(stderr, "quorvadine: cannot write %s\n", name.c_str());
        exit(1);
    }
}

std::string executable_dir() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = 0;
    char* slash = strrchr(path, '/');
    if (slash) *slash = 0;
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    const char* bootstrap_file = nullptr;
    const char* dump_file = nullptr;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--bootstrap") && i + 1 < argc) {
            bootstrap_file = argv[++i];
        } else if (!strcmp(argv[i], "--dump-kernel") && i + 1 < argc) {
            dump_file = argv[++i];
        } else {
            fprintf(stderr, "usage: %s [--bootstrap FILE] [--dump-kernel FILE]\n", argv[0]);
            return 2;
        }
    }

    std::vector<uint8_t> bootstrap(bootstrap_text, bootstrap_text_end);
    if (bootstrap_file) bootstrap = read_file(bootstrap_file);

    host::set_library_dir(executable_dir().c_str());

    uint8_t* base = image::reserve();
    static kernel::Kernel k(base);
    const image::Layout layout =
        image::place(base, k.size(), bootstrap.data(), static_cast<uint32_t>(bootstrap.size()),
                     tessmir_image, static_cast<uint32_t>(tessmir_image_end - tessmir_image));
    k.set_layout(layout);
    kernel::set_message_cells(k.cells());

    if (dump_file) {
        write_file(dump_file, base, k.size());
        const std::string map = k.symbol_map();
        write_file(std::string(dump_file) + ".map", map.data(), map.size());
        return 0;
    }

    kernel::install_fault_handlers(k, layout);
    host::set_signal_restorer(kernel::reinstall_fault_handlers);
    reinterpret_cast<void (*)()>(k.start_xt())();
    return 0;  // not reached: the start-up ends in the console loop
}
