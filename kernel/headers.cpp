/*
 * Reads dictionary headers in place, by address. find and holding search through walk, which has
 * whole check each header against the regions from set_bounds before their lambdas read it. Until
 * set_bounds runs both regions are empty, so searches give 0. xt and name check nothing
 * themselves.
 */
#include "headers.h"

#include <cstring>

#include "kernel.h"

namespace headers {

namespace {
struct Region {
    uint32_t lo = 0, hi = 0;
    // Comparing n with hi - a avoids the wrap a + n could have: with hi 120 and a 110, n 10 fits
    // and 11 does not.
    bool holds(uint32_t a, uint32_t n) const { return a >= lo && a <= hi && n <= hi - a; }
};
Region kernel_region, header_space;

const uint8_t* bytes(uint32_t a) { return reinterpret_cast<const uint8_t*>(a); }
}  // namespace

void set_bounds(uint32_t kernel_lo, uint32_t kernel_hi, uint32_t space_lo, uint32_t space_hi) {
    kernel_region = {kernel_lo, kernel_hi};
    header_space = {space_lo, space_hi};
}

bool whole(uint32_t h) {
    const Region& r = kernel_region.holds(h, kernel::kName) ? kernel_region : header_space;
    // The fixed part must fit before the length byte in it is read.
    return r.holds(h, kernel::kName) && r.holds(h, kernel::kName + bytes(h)[kernel::kLength]);
}

uint32_t xt(uint32_t h) { return *reinterpret_cast<const uint32_t*>(h + kernel::kXt); }

std::string_view name(uint32_t h) {
    return {reinterpret_cast<const char*>(h + kernel::kName), bytes(h)[kernel::kLength]};
}

uint32_t find(uint32_t head, uint32_t a, uint32_t len) {
    const uint32_t n = len > kernel::kMaxName ? kernel::kMaxName : len;
    return walk(head, [&](uint32_t h) {
        return bytes(h)[kernel::kLength] == n && !memcmp(bytes(h + kernel::kName), bytes(a), n);
    });
}

uint32_t holding(uint32_t a, uint32_t forth_head, uint32_t macro_head) {
    uint32_t best = 0;
    for (uint32_t head : {forth_head, macro_head}) {
        walk(head, [&](uint32_t h) {
            const uint32_t x = xt(h);
            // While best is 0, xt(best) is not read. For a = 50, code starts 20, 40 and 60 give
            // 40; on a tie the higher header is the newer.
            if (x <= a && (!best || x > xt(best) || (x == xt(best) && h > best))) best = h;
            return false;
        });
    }
    return best;
}

}  // namespace headers
