// TBRandom calls per second on varistep's two paths, beside std::mt19937
// and the plain word-at-a-time MT19937, all in this 32-bit build and all
// seeded with 5489: equal checksums show that every row drew the same
// stream. Then the same stream in bulk: a buffer of 4,096 numbers refilled
// again and again by varistep's TFill4 and by std::mt19937, where a call per
// number no longer bounds the rate. Prints two Markdown tables.
//
// The static rows link varistep's objects and force the level; the shared
// row calls libvaristep.so through dlsym at the level it detects. The rows
// are measured in turns, round after round, and each keeps its best round,
// so that a busy moment on a shared machine does not fall on one row only.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "mt19937_ref.h"
#include "state.h"
#include "varistep.h"

extern "C" uint8_t varistep_state[];

namespace {

constexpr int kRounds = 25;
constexpr int kBulk = 4096;  // numbers in the buffer of the bulk rows

void(VARISTEP_API* so_init)(uint32_t);
uint32_t(VARISTEP_API* so_draw)();
std::mt19937 std_global;

// The loop is instantiated per row, so each draw is a direct call (an
// indirect one for the shared library) or inlined, as a program would have it.
template <class Next>
uint32_t sum_of(long n, Next next) {
  uint32_t sum = 0;
  for (long i = 0; i < n; i++) sum += next();
  return sum;
}

// fill.S: 4 * groups numbers from TFill4, varistep's internal four-wide fill.
extern "C" void varistep_fill(uint8_t* record, uint32_t* buffer, int groups);

uint32_t bulk_buffer[kBulk];

// The refills of a bulk row that stand for n draws: at least one.
long refills(long n) { return n < kBulk ? 1 : n / kBulk; }

// Keeps the compiler from dropping the stores of a refill that the next
// refill overwrites.
inline void keep(const uint32_t* buffer) { asm volatile("" : : "r"(buffer) : "memory"); }

// The checksum of a bulk row: the sum of the buffer after its last refill,
// which holds the stream's last 4,096 numbers.
uint32_t buffer_sum() {
  uint32_t sum = 0;
  for (uint32_t v : bulk_buffer) sum += v;
  return sum;
}

// After TRandomInit the record's buffer holds the stream's first four
// numbers, so the refills draw the stream from its start.
uint32_t varistep_bulk(long n) {
  for (long r = 0; r < refills(n); r++) {
    varistep_fill(varistep_state, bulk_buffer, kBulk / 4);
    keep(bulk_buffer);
  }
  return buffer_sum();
}

uint32_t std_bulk(long n) {
  std::mt19937 g(5489);
  for (long r = 0; r < refills(n); r++) {
    for (uint32_t& v : bulk_buffer) v = uint32_t(g());
    keep(bulk_buffer);
  }
  return buffer_sum();
}

struct Row {
  const char* generator;
  const char* path;
  void (*start)();
  uint32_t (*run)(long n);
  bool bulk;  // refills the buffer: refills(n) * 4096 numbers
  double best_seconds;
  uint32_t checksum;
};

void seed_static(int level) {
  varistep_state[VS_LEVEL] = uint8_t(level);
  TRandomInit(5489);
}

Row rows[] = {
    {"varistep TBRandom", "four-wide (level 4)", [] { seed_static(4); },
     [](long n) { return sum_of(n, TBRandom); }, false, 1e30, 0},
    {"varistep TBRandom", "word at a time (level 2)", [] { seed_static(2); },
     [](long n) { return sum_of(n, TBRandom); }, false, 1e30, 0},
    {"libvaristep.so TBRandom", "as detected, through dlsym", [] { so_init(5489); },
     [](long n) { return sum_of(n, so_draw); }, false, 1e30, 0},
    // A local generator lets the compiler keep its index in a register, the
    // best case for std::mt19937; a global one is shaped like varistep's.
    {"std::mt19937", "libstdc++, inlined, local object", [] {},
     [](long n) {
       std::mt19937 g(5489);
       return sum_of(n, [&] { return uint32_t(g()); });
     },
     false, 1e30, 0},
    {"std::mt19937", "libstdc++, inlined, global object", [] { std_global.seed(5489); },
     [](long n) { return sum_of(n, [] { return uint32_t(std_global()); }); }, false, 1e30, 0},
    {"plain MT19937", "word at a time, inlined, local object", [] {},
     [](long n) {
       Mt19937Ref g(5489);
       return sum_of(n, [&] { return g(); });
     },
     false, 1e30, 0},
    {"varistep TFill4", "four-wide (level 4), static link", [] { seed_static(4); },
     varistep_bulk, true, 1e30, 0},
    {"std::mt19937", "libstdc++, inlined, local object", [] {}, std_bulk, true, 1e30, 0},
};

std::string cpu_name() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown processor";
}

}  // namespace

int main(int argc, char** argv) {
  const long n = argc > 1 ? atol(argv[1]) : 4000000;  // draws per row and round

  void* lib = dlopen(VARISTEP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "cannot load %s: %s\n", VARISTEP_LIBRARY, dlerror());
    return 1;
  }
  so_init = reinterpret_cast<decltype(so_init)>(dlsym(lib, "TRandomInit"));
  so_draw = reinterpret_cast<decltype(so_draw)>(dlsym(lib, "TBRandom"));

  for (int round = 0; round < kRounds; round++)
    for (Row& r : rows) {
      r.start();
      auto t0 = std::chrono::steady_clock::now();
      r.checksum = r.run(n);
      std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
      if (dt.count() < r.best_seconds) r.best_seconds = dt.count();
    }

  const long bulk_n = refills(n) * kBulk;
  printf("%s; g++ %s -m32; best of %d rounds of %ld draws\n\n", cpu_name().c_str(), __VERSION__,
         kRounds, n);
  printf("| generator | path | million calls/s | ns/call | checksum |\n");
  printf("|---|---|---:|---:|---|\n");
  for (const Row& r : rows)
    if (!r.bulk)
      printf("| %s | %s | %.0f | %.2f | %08x |\n", r.generator, r.path,
             n / r.best_seconds / 1e6, r.best_seconds / n * 1e9, r.checksum);
  printf("\nBulk: a buffer of %d numbers refilled %ld times a round; the checksum is the sum of "
         "the last refill\n\n", kBulk, refills(n));
  printf("| generator | path | million numbers/s | ns/number | checksum |\n");
  printf("|---|---|---:|---:|---|\n");
  for (const Row& r : rows)
    if (r.bulk)
      printf("| %s | %s | %.0f | %.2f | %08x |\n", r.generator, r.path,
             bulk_n / r.best_seconds / 1e6, r.best_seconds / bulk_n * 1e9, r.checksum);
  return 0;
}
