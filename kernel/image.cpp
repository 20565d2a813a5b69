#include "image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace image {

namespace {
constexpr uint32_t kFixed = kLineAndStack + kGap + kHeaderSpace + kCodeSpace + kLastByte;
// The bootstrap text and the application image are small; this bounds what
// the reservation must hold besides the kernel and the fixed regions.
constexpr uint32_t kTextsCapacity = 4 * 1024 * 1024;
constexpr uint32_t kReserve = kKernelCapacity + kTextsCapacity + kFixed;
}  // namespace

uint8_t* reserve() {
    void* p = mmap(nullptr, kReserve, PROT_READ | PROT_WRITE | PROT_EXEC,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        perror("quorvadine: mapping the memory image");
        exit(1);
    }
    return static_cast<uint8_t*>(p);
}

Layout place(uint8_t* base, uint32_t kernel_size, const uint8_t* bootstrap,
             uint32_t bootstrap_size, const uint8_t* tessmir, uint32_t tessmir_size) {
    if (bootstrap_size + tessmir_size > kTextsCapacity) {
        fprintf(stderr, "quorvadine: bootstrap text and application image too large\n");
        exit(1);
    }
    Layout l;
    l.base = base;
    l.kernel_size = kernel_size;
    uint32_t at = addr(base) + kernel_size;
    l.bootstrap = at;
    l.bootstrap_size = bootstrap_size;
    memcpy(reinterpret_cast<void*>(at), bootstrap, bootstrap_size);
    at += bootstrap_size;
    l.tessmir = at;
    l.tessmir_size = tessmir_size;
    memcpy(reinterpret_cast<void*>(at), tessmir, tessmir_size);
    at += tessmir_size;
    l.tib = at;
    l.ds_base = at + kLineAndStack;
    l.hp0 = l.ds_base + kGap;
    l.here0 = l.hp0 + kHeaderSpace;
    l.numbuf = l.here0 + kCodeSpace;
    l.size = l.numbuf + kLastByte - addr(base);

    // Everything after the application image starts zeroed: the mapping is
    // fresh and anonymous.
    long page = sysconf(_SC_PAGESIZE);
    uintptr_t end = (addr(base) + l.size + page - 1) & ~static_cast<uintptr_t>(page - 1);
    uintptr_t reserved_end = addr(base) + kReserve;
    if (reserved_end > end) munmap(reinterpret_cast<void*>(end), reserved_end - end);
    return l;
}

}  // namespace image
