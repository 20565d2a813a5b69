// The memory image: one region, readable, writable and executable, in which
// the whole Forth system lives. Regions in address order:
//
//   +--------------------------+  base
//   | kernel                   |  laid code, kernel headers, kernel cells
//   +--------------------------+
//   | bootstrap text           |  Forth source, CR LF lines
//   +--------------------------+
//   | application image        |  32-bit count, then a zlib stream
//   +--------------------------+
//   | guard page, padding      |  a page with no access on a page boundary,
//   +--------------------------+  then 3,072 bytes: an overflow faults    tib
//   | line buffer / data stack |  3,072: tib fills upward, the stack grows
//   +--------------------------+  down from the data-stack base
//   | gap                      |  2,048, ending on a page boundary
//   +--------------------------+
//   | guard page               |  no access: an underflow past the gap faults
//   +--------------------------+  hp0
//   | header space             |  65,536
//   +--------------------------+  here0
//   | code space               |  64 MiB + 16; # builds digits down from
//   +--------------------------+  numbuf
//   | last byte                |  1, at numbuf
//   +--------------------------+
#pragma once

#include <cstddef>
#include <cstdint>

namespace image {

constexpr uint32_t kLineAndStack = 3072;
// A console line always has this much room below the data stack: a
// deeper stack at the prompt is reported as an overflow, so the console
// never reads its lines into nothing.
constexpr uint32_t kLineRoom = 256;
constexpr uint32_t kGap = 2048;
constexpr uint32_t kHeaderSpace = 65536;
constexpr uint32_t kCodeSpace = 67108880;
constexpr uint32_t kLastByte = 1;

// hp0 and here0 start on page boundaries and tib and the data-stack base
// on 1,024-byte ones, so every data-stack cell is aligned: a locked xchg
// (the compiled swap) that crossed a cache line would be a split lock,
// many times slower.
constexpr uint32_t kPage = 4096;
// Between the lower guard page and tib, so that the gap ends on a page
// boundary.
constexpr uint32_t kPadding = (kPage - (kLineAndStack + kGap) % kPage) % kPage;

// Room reserved for laying the kernel before its real size is known; the
// regions after it are placed right behind what was actually laid.
constexpr uint32_t kKernelCapacity = 64 * 1024;

struct Layout {
    uint8_t* base = nullptr;
    uint32_t kernel_size = 0;
    uint32_t bootstrap = 0, bootstrap_size = 0;
    uint32_t tessmir = 0, tessmir_size = 0;
    uint32_t low_guard = 0;   // the page below the padding before tib
    uint32_t tib = 0;
    uint32_t ds_base = 0;  // the data-stack base: end of the line-buffer region
    uint32_t high_guard = 0;  // the page right after the gap, below hp0
    uint32_t hp0 = 0;      // first byte of the header space
    uint32_t here0 = 0;    // first byte of the code space
    uint32_t numbuf = 0;   // the last byte of the image
    uint32_t size = 0;     // the whole image, in bytes
};

inline uint32_t addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Maps a region big enough for the kernel capacity and every fixed region.
uint8_t* reserve();

// Places the regions behind a kernel of kernel_size bytes, copies the
// bootstrap text and the application image in, closes the guard pages and
// gives back the pages past the image's last byte.
Layout place(uint8_t* base, uint32_t kernel_size, const uint8_t* bootstrap,
             uint32_t bootstrap_size, const uint8_t* tessmir, uint32_t tessmir_size);

}  // namespace image
