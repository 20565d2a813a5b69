// The memory image: the one readable, writable and executable region the
// system lives in (image.h draws its regions). reserve maps it at start;
// place lays the texts after the kernel, works out where every region
// begins, closes the two guard pages and gives back what is not needed.
#include "image.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace image {

namespace {
// Two guard pages and the padding in front of the line buffer.
constexpr uint32_t kGuards = 4 * kPage;
constexpr uint32_t kFixed = kGuards + kLineAndStack + kGap + kHeaderSpace + kCodeSpace + kLastByte;
// The bootstrap text and the application image are small; this bounds what
// the reservation must hold besides the kernel and the fixed regions.
constexpr uint32_t kTextsCapacity = 4 * 1024 * 1024;
constexpr uint32_t kReserve = kKernelCapacity + kTextsCapacity + kFixed;

uint32_t page_up(uint32_t a) { return (a + kPage - 1) & ~(kPage - 1); }

[[noreturn]] void fail(const char* what) {
    perror(what);
    exit(1);
}

// The three things the image asks of the platform: its page size, one
// fresh zeroed region with every right, and pages within it closed to every
// access or given back.
#ifdef _WIN32
uint32_t page_size() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

void* map_region(uint32_t size) {
    return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE);
}

bool close_page(uint32_t page) {
    DWORD old;
    return VirtualProtect(reinterpret_cast<void*>(page), kPage, PAGE_NOACCESS, &old) != 0;
}

// One VirtualAlloc region cannot be split: the pages past the image are
// decommitted, which gives back their memory and leaves the addresses
// reserved.
void give_back(uint32_t start, uint32_t size) {
    VirtualFree(reinterpret_cast<void*>(start), size, MEM_DECOMMIT);
}
#else
uint32_t page_size() { return static_cast<uint32_t>(sysconf(_SC_PAGESIZE)); }

void* map_region(uint32_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE | PROT_EXEC,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool close_page(uint32_t page) {
    return mprotect(reinterpret_cast<void*>(page), kPage, PROT_NONE) == 0;
}

void give_back(uint32_t start, uint32_t size) { munmap(reinterpret_cast<void*>(start), size); }
#endif
}  // namespace

uint8_t* reserve() {
    if (page_size() != kPage) {
        fprintf(stderr, "quorvadine: the memory image needs %u-byte pages\n", kPage);
        exit(1);
    }
    void* p = map_region(kReserve);
    if (!p) fail("quorvadine: mapping the memory image");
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
    if (bootstrap_size) memcpy(reinterpret_cast<void*>(at), bootstrap, bootstrap_size);
    at += bootstrap_size;
    l.tessmir = at;
    l.tessmir_size = tessmir_size;
    if (tessmir_size) memcpy(reinterpret_cast<void*>(at), tessmir, tessmir_size);
    at += tessmir_size;
    // The gap ends on a page boundary, so an underflow past it meets the
    // upper guard at once. The line buffer then starts 3,072 bytes into a
    // page (on a 1,024-byte boundary); the lower guard is the page before
    // that one, and an overflow runs through the line buffer and that
    // padding into it.
    l.low_guard = page_up(at);
    l.tib = l.low_guard + kPage + kPadding;
    l.ds_base = l.tib + kLineAndStack;
    l.high_guard = l.ds_base + kGap;
    l.hp0 = l.high_guard + kPage;
    l.here0 = l.hp0 + kHeaderSpace;
    l.numbuf = l.here0 + kCodeSpace;
    l.size = l.numbuf + kLastByte - addr(base);

    // Everything after the application image starts zeroed: the mapping is
    // fresh and anonymous.
    for (uint32_t guard : {l.low_guard, l.high_guard}) {
        if (!close_page(guard)) fail("quorvadine: closing a guard page");
    }
    const uint32_t end = page_up(addr(base) + l.size);
    const uint32_t reserved_end = addr(base) + kReserve;
    if (reserved_end > end) give_back(end, reserved_end - end);
    return l;
}

}  // namespace image
