// A plain word-at-a-time MT19937, written from Matsumoto and Nishimura's
// published algorithm (init_genrand, init_by_array, genrand_int32). It is
// the reference that varistep is checked against, and the baseline of the
// benchmark.
#pragma once

#include <cstddef>
#include <cstdint>

// Holds 624 words of state and returns them one by one through a tempering step, renewing the
// whole array when the position mti_ reaches N. Either seeding may be repeated at any time; both
// leave mti_ at N, so the next draw regenerates before it reads.
class Mt19937Ref {
 public:
  static constexpr int N = 624, M = 397;

  explicit Mt19937Ref(uint32_t seed) { init_genrand(seed); }
  Mt19937Ref(const uint32_t* key, size_t length) { init_by_array(key, length); }

  void init_genrand(uint32_t s) {
    mt_[0] = s;
    for (int i = 1; i < N; i++)
      mt_[i] = 1812433253u * (mt_[i - 1] ^ (mt_[i - 1] >> 30)) + uint32_t(i);
    mti_ = N;
  }

  void init_by_array(const uint32_t* key, size_t length) {
    init_genrand(19650218u);
    if (length == 0) return;  // the loops below would read key[0]
    int i = 1;
    size_t j = 0;
    // Runs max(length, N) passes, so that the whole key and the whole state take part: a 4-word
    // key is reused 156 times, a 1500-word key goes twice round the state and more.
    for (size_t k = length > size_t(N) ? length : size_t(N); k; k--) {
      mt_[i] = (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1664525u)) +
               key[j] + uint32_t(j);
      i++, j++;
      // Slot 0 takes the last word so that mt_[i - 1] at i = 1 is the word just mixed.
      if (i >= N) mt_[0] = mt_[N - 1], i = 1;
      if (j >= length) j = 0;
    }
    for (int k = N - 1; k; k--) {
      mt_[i] = (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1566083941u)) -
               uint32_t(i);
      i++;
      if (i >= N) mt_[0] = mt_[N - 1], i = 1;
    }
    mt_[0] = 0x80000000u;
    mti_ = N;
  }

  uint32_t operator()() {
    if (mti_ >= N) regenerate();
    uint32_t y = mt_[mti_++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
  }

 private:
  static uint32_t twist(uint32_t m, uint32_t a, uint32_t b) {
    uint32_t y = (a & 0x80000000u) | (b & 0x7FFFFFFFu);
    return m ^ (y >> 1) ^ ((y & 1) ? 0x9908B0DFu : 0);
  }

  void regenerate() {
    int k = 0;
    for (; k < N - M; k++) mt_[k] = twist(mt_[k + M], mt_[k], mt_[k + 1]);
    // From k = 227 the index k + M - N wraps to 0 and reads words already renewed in this pass, so
    // the order of the loops matters.
    for (; k < N - 1; k++) mt_[k] = twist(mt_[k + M - N], mt_[k], mt_[k + 1]);
    mt_[N - 1] = twist(mt_[M - 1], mt_[N - 1], mt_[0]);
    mti_ = 0;
  }

  uint32_t mt_[N];
  int mti_ = N + 1;
};
