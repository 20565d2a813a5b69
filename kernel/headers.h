// The dictionary's headers as the C++ side reads them: the optimiser's
// searches, the messages that name a word, and the fault reports. A header
// is laid as kernel.h draws it (link, xt, length byte, name); each list is
// linked newest first from its head cell. The laid search of find and
// mfind is the kernel's own and stays in dictionary.cpp.
//
// Every walk is checked: a header must lie where headers are laid (the
// kernel's own, or the header space), and each link must point to an older
// header below it. A list damaged by a program is read only as far as it
// is whole, so a walk ends and never faults.
#pragma once

#include <cstdint>
#include <string_view>

namespace headers {

// Where headers lie: the kernel's region and the header space.
void set_bounds(uint32_t kernel_lo, uint32_t kernel_hi, uint32_t space_lo, uint32_t space_hi);

// Whether a whole header (its name included) lies at h.
bool whole(uint32_t h);

uint32_t xt(uint32_t h);
std::string_view name(uint32_t h);

// The headers of the list whose head cell is at head, newest first, for
// as long as stop(header) gives false; the header it stopped at, or 0.
template <class Stop>
uint32_t walk(uint32_t head, Stop stop) {
    uint32_t h = *reinterpret_cast<const uint32_t*>(head);
    while (h && whole(h)) {
        if (stop(h)) return h;
        const uint32_t older = *reinterpret_cast<const uint32_t*>(h);
        if (older >= h) break;
        h = older;
    }
    return 0;
}

// The newest header of the list named by its head cell whose name is the
// len bytes at a (names are significant to their first 255 bytes), or 0.
uint32_t find(uint32_t head, uint32_t a, uint32_t len);

// Of the lists whose head cells are given, the header of the word whose
// code starts nearest at or below address a (the newest, when two start
// there), or 0 when none does.
uint32_t holding(uint32_t a, uint32_t forth_head, uint32_t macro_head);

}  // namespace headers
