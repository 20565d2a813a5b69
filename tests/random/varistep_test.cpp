// varistep against the plain MT19937 reference, on both paths.
//
// The binary links varistep's objects statically (so a test can read the
// generator record and force the level) and also loads the built
// libvaristep.so (varistep.dll on Windows), whose own generator is a
// separate copy.
#include <cpuid.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "mt19937_ref.h"
#include "probe.h"
#include "state.h"
#include "varistep.h"

// The static copy's record.
extern "C" uint8_t varistep_state[] VARISTEP_SYMBOL(varistep_state);
extern "C" int TDetectLevel() VARISTEP_SYMBOL(TDetectLevel);

namespace {

constexpr int kWordPath = 2;  // any level below 4
constexpr int kFourWide = 4;
constexpr uint16_t kCw64 = 0x037F;  // x87 control word: all masked, 64-bit precision
// The bits of INT32_MIN as they show in EAX, which is TIRandom's answer to a range it refuses.
constexpr uint32_t kInvalid = 0x80000000u;

// Copying with memcpy lets a field of any plain type be read from the byte array without breaking
// alignment or aliasing rules.
template <class T>
T field(int offset) {
  T v;
  memcpy(&v, varistep_state + offset, sizeof v);
  return v;
}
template <class T>
void set_field(int offset, T v) {
  memcpy(varistep_state + offset, &v, sizeof v);
}
// Returned by reference so that tests can force a path by assignment. Zero stands for not yet
// detected, and the next seeding then fills it in.
uint8_t& level() { return varistep_state[VS_LEVEL]; }
// Clearing this byte makes each floating-point function draw fresh words on its next call instead
// of returning a value prepared earlier.
uint8_t& primed() { return varistep_state[VS_PRIMED]; }

// One copy of the generator, reached through its seven exports. The three
// floating-point functions are typed long double: all leave ST0 whole.
struct Gen {
  void(VARISTEP_API* init)(uint32_t);
  void(VARISTEP_API* init_by_array)(const uint32_t*, int32_t);
  uint32_t(VARISTEP_API* brandom)();
  int32_t(VARISTEP_API* irandom)(int32_t, int32_t);
  long double(VARISTEP_API* random)();
  long double(VARISTEP_API* random2)();
  long double(VARISTEP_API* random3)();
};

template <class F>
F as(const void* p) {
  return reinterpret_cast<F>(const_cast<void*>(p));
}

Gen static_gen() {
  return {TRandomInit,
          TRandomInitByArray,
          TBRandom,
          TIRandom,
          as<long double(VARISTEP_API*)()>(reinterpret_cast<const void*>(TRandom)),
          as<long double(VARISTEP_API*)()>(reinterpret_cast<const void*>(TRandom2)),
          TRandom3};
}

#ifdef _WIN32
// Under wine the build tree's path, with no drive, is on the current drive
// Z:, the machine's root.
void* shared_symbol(const char* name) {
  // The static local loads the library on the first call only; a failed load is kept as null and
  // reported again at every later lookup.
  static HMODULE handle = LoadLibraryA(VARISTEP_LIBRARY);
  if (!handle) ADD_FAILURE() << "cannot load " VARISTEP_LIBRARY ": error " << GetLastError();
  return handle ? reinterpret_cast<void*>(GetProcAddress(handle, name)) : nullptr;
}
#else
void* shared_symbol(const char* name) {
  // Loaded once and shared by all lookups. RTLD_LOCAL keeps the library's symbols out of the
  // binary's global scope, so its generator stays apart from the static copy.
  static void* handle = dlopen(VARISTEP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!handle) ADD_FAILURE() << "cannot load " VARISTEP_LIBRARY ": " << dlerror();
  return handle ? dlsym(handle, name) : nullptr;
}
#endif

// A name that is not found leaves a null member, so tests assert on a pointer before drawing
// through it. decltype ties each cast to the member's declared type.
Gen shared_gen() {
  Gen g;
  g.init = as<decltype(g.init)>(shared_symbol("TRandomInit"));
  g.init_by_array = as<decltype(g.init_by_array)>(shared_symbol("TRandomInitByArray"));
  g.brandom = as<decltype(g.brandom)>(shared_symbol("TBRandom"));
  g.irandom = as<decltype(g.irandom)>(shared_symbol("TIRandom"));
  g.random = as<decltype(g.random)>(shared_symbol("TRandom"));
  g.random2 = as<decltype(g.random2)>(shared_symbol("TRandom2"));
  g.random3 = as<decltype(g.random3)>(shared_symbol("TRandom3"));
  return g;
}

// The generator is taken by reference and called in place, so a named one stays advanced by n
// draws; a function pointer advances the record of the copy it belongs to.
template <class G>
std::vector<uint32_t> outputs(G&& next, int n) {
  std::vector<uint32_t> v(n);
  for (auto& x : v) x = next();
  return v;
}

// Compares over the length of want, so got must hold at least as many values. It stops at the
// first difference and counts outputs from 1.
testing::AssertionResult SameOutputs(const std::vector<uint32_t>& got,
                                     const std::vector<uint32_t>& want) {
  for (size_t i = 0; i < want.size(); i++)
    if (got[i] != want[i])
      return testing::AssertionFailure() << "output " << i + 1 << " is " << got[i]
                                         << ", reference " << want[i];
  return testing::AssertionSuccess();
}

// The level this processor should get, from the compiler's own CPUID
// access. Linux and Windows save the XMM registers whenever the processor
// has SSE.
int ExpectedLevel() {
  // The first missing feature settles the level: a processor with SSE2 but no SSE3 stops at 4, the
  // lowest level that takes the four-wide path.
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
  if (!(d & bit_MMX)) return 0;
  if (!(d & bit_CMOV)) return 1;
  if (!(d & bit_FXSAVE) || !(d & bit_SSE)) return 2;
  if (!(d & bit_SSE2)) return 3;
  if (!(c & bit_SSE3)) return 4;
  return 5;
}

// Known values for every register the calling rules protect.
Probe KnownRegisters(uint16_t cw = kCw64, bool set_df = false) {
  Probe p{};
  p.ebx = 0xB0B1B2B3;
  p.esi = 0x51525354;
  p.edi = 0xD1D2D3D4;
  p.ebp = 0xE5E6E7E8;
  // The sixteen bytes within each register all differ, so a register restored only in part or with
  // its bytes shifted does not compare equal.
  for (int i = 0; i < 16; i++) p.xmm6[i] = uint8_t(0x60 + 7 * i), p.xmm7[i] = uint8_t(0xF0 ^ (13 * i));
  p.cw_in = cw;
  p.set_df = set_df;
  return p;
}

// The top-of-stack field is bits 11 to 13. A push lowers it by one modulo 8, so 0 becomes 7.
int x87_top(uint16_t status) { return (status >> 11) & 7; }

// Calls fn through the probe and checks the calling rules: EBX, ESI, EDI,
// EBP and XMM7 kept, exactly the argument bytes removed, the direction flag
// and the x87 control word as they were, one x87 value pushed by the
// floating-point functions and none by the others.
Probe CheckedCall(const void* fn, std::vector<uint32_t> args, bool pushes_x87,
                  uint16_t cw = kCw64, bool set_df = false, bool keeps_xmm6 = false) {
  // probe_call overwrites the structure it is given, so an untouched copy stays behind for the
  // comparisons.
  Probe in = KnownRegisters(cw, set_df);
  Probe p = in;
  // Popping the result keeps the x87 stack level between calls; it has eight registers, and
  // results left behind would soon overflow it.
  p.pop_st0 = pushes_x87;
  probe_call(fn, args.data(), int(args.size()), &p);
  EXPECT_EQ(p.ebx, in.ebx) << "EBX";
  EXPECT_EQ(p.esi, in.esi) << "ESI";
  EXPECT_EQ(p.edi, in.edi) << "EDI";
  EXPECT_EQ(p.ebp, in.ebp) << "EBP";
  EXPECT_EQ(memcmp(p.xmm7, in.xmm7, 16), 0) << "XMM7";
  if (keeps_xmm6) {
    EXPECT_EQ(memcmp(p.xmm6, in.xmm6, 16), 0) << "XMM6";
  }
  // The callee must remove its own arguments. With two of them and esp_before at 0x1000, ESP is
  // 0xFF8 once they are pushed and must be back at 0x1000 after the return, a difference of 8; a
  // callee that left them would give 0.
  const uint32_t esp_at_call = p.esp_before - 4 * uint32_t(args.size());
  EXPECT_EQ(int32_t(p.esp_after - esp_at_call), int32_t(4 * args.size()))
      << "bytes removed from the stack";
  EXPECT_EQ((p.eflags >> 10) & 1, unsigned(set_df)) << "direction flag";
  EXPECT_EQ(p.cw_out, cw) << "x87 control word";
  // Masking with 7 handles the wrap: from top 0, one pushed value gives -1 & 7 = 7.
  EXPECT_EQ(x87_top(p.sw_after), (x87_top(p.sw_before) - (pushes_x87 ? 1 : 0)) & 7)
      << "x87 values pushed";
  return p;
}

// Takes the result from the probe as the full 80-bit ST0, so nothing rounds it before the
// comparison. It skips the register checks that CheckedCall makes.
long double FloatCall(const void* fn, uint16_t cw = kCw64) {
  Probe p = KnownRegisters(cw);
  p.pop_st0 = 1;
  probe_call(fn, nullptr, 0, &p);
  return p.st0;
}

// The three floating-point functions: how many words make one value, and
// the value in [0, 1) that words w[0], w[1] give.
struct FloatCase {
  const char* name;
  const void* fn;
  int words;
  long double (*value)(const uint32_t* w);
};
// The values use 32, 20 + 32 and 31 + 32 bits, so each is exact in a long double and below 1. A
// first word of 0x80000000 followed by 0 gives 0.5 in all three.
const FloatCase kFloatCases[] = {
    {"TRandom", reinterpret_cast<const void*>(TRandom), 1,
     [](const uint32_t* w) { return ldexpl(w[0], -32); }},
    {"TRandom2", reinterpret_cast<const void*>(TRandom2), 2,
     [](const uint32_t* w) { return ldexpl(w[0] >> 12, -20) + ldexpl(w[1], -52); }},
    {"TRandom3", reinterpret_cast<const void*>(TRandom3), 2,
     [](const uint32_t* w) { return ldexpl(w[0] >> 1, -31) + ldexpl(w[1], -63); }},
};

// The key of the sample output that the algorithm's authors published, which gives array seeding
// an expected result independent of the reference class.
const uint32_t kPublishedKey[] = {0x123, 0x234, 0x345, 0x456};

// ------------------------------------------------------------------------
// These two run first, before anything seeds either copy; ctest also runs
// them in a process of their own.

TEST(LoadState, RecordHoldsItsInitialValues) {
  struct {
    const char* name;
    int offset;
    uint32_t value;
  } words[] = {
      {"lower mask", VS_LOWER_MASK, 0x7FFFFFFF}, {"upper mask", VS_UPPER_MASK, 0x80000000},
      {"matrix constant", VS_MATRIX, 0x9908B0DF}, {"buffer position", VS_BUFPOS, 16},
      {"state index", VS_INDEX, 0},
  };
  for (auto& w : words) EXPECT_EQ(field<uint32_t>(w.offset), w.value) << w.name;
  EXPECT_EQ(field<uint64_t>(VS_PREP1), 0u);
  EXPECT_EQ(field<uint64_t>(VS_PREP2), 0u);
  EXPECT_EQ(field<uint64_t>(VS_PREP3), 0u);
  // Sign 0 and biased exponent 0x3FFF are the x87 form of numbers from 1 up to 2, so only the
  // 64-bit significand in front of it has to change from value to value.
  EXPECT_EQ(field<uint16_t>(VS_PREP3 + 8), 0x3FFF) << "TRandom3 sign and exponent";
  EXPECT_EQ(primed(), 0);
  EXPECT_EQ(level(), 0);
  EXPECT_EQ(field<float>(VS_ONE), 1.0f);
  for (int lane = 0; lane < 4; lane++) {
    EXPECT_EQ(field<uint32_t>(VS_MASK_B + 4 * lane), 0x9D2C5680u) << "lane " << lane;
    EXPECT_EQ(field<uint32_t>(VS_MASK_C + 4 * lane), 0xEFC60000u) << "lane " << lane;
    EXPECT_EQ(field<uint32_t>(VS_BUFFER + 4 * lane), 0u) << "lane " << lane;
  }
  // The range reaches four words beyond each end of the state, so the margins there are checked
  // for zero as well.
  for (int word = -4; word < VS_WORDS + 4; word++)
    ASSERT_EQ(field<uint32_t>(VS_STATE + 4 * word), 0u) << "state word " << word;

  struct {
    const char* name;
    int offset;
  } aligned[] = {{"mask B", VS_MASK_B}, {"mask C", VS_MASK_C}, {"buffer", VS_BUFFER},
                 {"low wrap", VS_LOW_WRAP}, {"state", VS_STATE}};
  // Aligned SSE loads and stores fault on an address that is not a multiple of 16.
  for (auto& a : aligned)
    EXPECT_EQ(reinterpret_cast<uintptr_t>(varistep_state + a.offset) % 16, 0u) << a.name;
}

TEST(LoadState, UnseededGeneratorGivesZero) {
  struct {
    const char* name;
    Gen gen;
  } copies[] = {{"static", static_gen()}, {"shared library", shared_gen()}};
  for (auto& c : copies) {
    SCOPED_TRACE(c.name);
    // Stops here if the library or symbol was not found, since the draws below would call through
    // a null pointer.
    ASSERT_NE(c.gen.brandom, nullptr);
    // Past two regenerations of the all-zero state.
    EXPECT_TRUE(SameOutputs(outputs(c.gen.brandom, 1300), std::vector<uint32_t>(1300, 0)));
    EXPECT_EQ(c.gen.random(), 0.0L);
  }
  EXPECT_EQ(level(), 0) << "drawing does not detect the level";
}

// ------------------------------------------------------------------------

TEST(Reference, MatchesStdMt19937) {
  Mt19937Ref ref(5489);
  std::mt19937 std_mt;  // default seed 5489
  uint32_t last = 0;
  // 10,000 outputs take the state through 17 regenerations, so the standard library vouches for
  // the reference's seeding, twist and tempering before varistep is measured against it.
  for (int i = 0; i < 10000; i++) {
    last = ref();
    ASSERT_EQ(last, std_mt()) << "output " << i + 1;
  }
  EXPECT_EQ(last, 4123659995u) << "the 10000th output the C++ standard requires";
}

TEST(Reference, ArraySeedingGivesPublishedOutputs) {
  std::vector<uint32_t> published = {1067595299u, 955945823u, 477289528u, 4107218783u,
                                     4228976476u};
  EXPECT_EQ(outputs(Mt19937Ref(kPublishedKey, 4), 5), published);
}

// ------------------------------------------------------------------------

TEST(Detect, LevelMatchesCpuidAndKeepsXmm6) {
  // This is the one call that asks for XMM6 to be kept too; the other checks leave that register
  // out.
  Probe p = CheckedCall(reinterpret_cast<const void*>(TDetectLevel), {}, false, kCw64, false,
                        /*keeps_xmm6=*/true);
  EXPECT_EQ(int(p.eax), ExpectedLevel());
}

TEST(Detect, FirstSeedingStoresTheLevelAndLaterOnesKeepIt) {
  level() = 0;
  TRandomInit(1);
  EXPECT_EQ(level(), ExpectedLevel());
  // On a processor of any other level, a second detection would overwrite the 3 and show up here.
  level() = 3;
  TRandomInit(1);
  EXPECT_EQ(level(), 3) << "a non-zero level is not detected again";
}

TEST(Detect, LevelFourAndAboveTakeTheFourWidePath) {
  const int top = ExpectedLevel();
  const uint32_t first = Mt19937Ref(5489)();
  // Stops at the detected level, because forcing a higher one could run instructions this
  // processor lacks.
  for (int l = 1; l <= top; l++) {
    SCOPED_TRACE("level " + std::to_string(l));
    const bool four_wide = l >= 4;
    level() = uint8_t(l);
    // A known starting value, so that the 0 expected on the four-wide path has to come from the
    // seeding itself.
    set_field<uint32_t>(VS_BUFPOS, 16);
    TRandomInit(5489);
    EXPECT_EQ(field<uint32_t>(VS_BUFPOS), four_wide ? 0u : 16u);
    // The index counts bytes. Four-wide seeding has already produced the first four outputs, hence
    // 16; the word path leaves it at the end of the state, so that the first draw regenerates.
    EXPECT_EQ(field<uint32_t>(VS_INDEX), four_wide ? 16u : uint32_t(VS_STATE_BYTES));
    if (four_wide) {
      EXPECT_EQ(field<uint32_t>(VS_BUFFER), first);
    }
    EXPECT_EQ(TBRandom(), first);
  }
}

// ------------------------------------------------------------------------
// Both paths of the static copy, the level forced before seeding.

class Paths : public testing::TestWithParam<int> {
 protected:
  // The forced level is non-zero, so seeding keeps it. The primed byte is cleared because prepared
  // floats survive seeding, and one left by an earlier test would be returned in place of the
  // expected first value.
  void SetUp() override {
    if (GetParam() >= kFourWide && ExpectedLevel() < kFourWide)
      GTEST_SKIP() << "this processor has no SSE2";
    level() = uint8_t(GetParam());
    primed() = 0;
  }
};

INSTANTIATE_TEST_SUITE_P(Levels, Paths, testing::Values(kWordPath, kFourWide),
                         [](const testing::TestParamInfo<int>& i) {
                           return i.param >= kFourWide ? "four_wide" : "word";
                         });

TEST_P(Paths, Seed5489MatchesReference) {
  TRandomInit(5489);
  // 2,000 outputs need four fills of the 624-word state, so three crossings from one fill to the
  // next are compared.
  EXPECT_TRUE(SameOutputs(outputs(TBRandom, 2000), outputs(Mt19937Ref(5489), 2000)));
}

TEST_P(Paths, PublishedKeyMatchesReference) {
  TRandomInitByArray(kPublishedKey, 4);
  EXPECT_TRUE(SameOutputs(outputs(TBRandom, 1000), outputs(Mt19937Ref(kPublishedKey, 4), 1000)));
}

TEST_P(Paths, NonPositiveLengthSeedsWith19650218AndReadsNoKey) {
  // The null key makes any read fail at once. INT32_MIN also catches a length treated as unsigned,
  // which would be 2^31 words.
  for (int32_t length : {0, -1, INT32_MIN}) {
    SCOPED_TRACE("length " + std::to_string(length));
    TRandomInitByArray(nullptr, length);
    EXPECT_TRUE(SameOutputs(outputs(TBRandom, 1000), outputs(Mt19937Ref(19650218), 1000)));
  }
}

TEST_P(Paths, KeysAroundAndBeyondTheStateLength) {
  // The key words come from a separately seeded generator, so a wrong index into the key changes
  // the result; a key of equal words would hide it.
  const std::vector<uint32_t> key = outputs(Mt19937Ref(7), 1500);
  // 623 to 625 straddle the point where the number of mixing passes changes from the state's
  // length to the key's. Length 1 reuses a single word throughout, and 1500 passes over the state
  // more than twice.
  for (int32_t length : {1, 623, 624, 625, 1500}) {
    SCOPED_TRACE("length " + std::to_string(length));
    TRandomInitByArray(key.data(), length);
    EXPECT_TRUE(SameOutputs(outputs(TBRandom, 1000),
                            outputs(Mt19937Ref(key.data(), size_t(length)), 1000)));
  }
}

TEST_P(Paths, ReseedingRestartsTheSequence) {
  // 3, 4 and 5 stop just before, at and just after the end of a four-word group, and 623 to 625 do
  // the same around a regeneration, so leftovers of either kind would spoil the restarted
  // sequence.
  for (int drawn : {1, 3, 4, 5, 623, 624, 625, 1001}) {
    SCOPED_TRACE(std::to_string(drawn) + " drawn before re-seeding");
    TRandomInit(5489);
    outputs(TBRandom, drawn);
    TRandomInit(5489);
    EXPECT_TRUE(SameOutputs(outputs(TBRandom, 700), outputs(Mt19937Ref(5489), 700)));
    outputs(TBRandom, drawn);
    TRandomInitByArray(kPublishedKey, 4);
    EXPECT_TRUE(SameOutputs(outputs(TBRandom, 700), outputs(Mt19937Ref(kPublishedKey, 4), 700)));
  }
}

TEST_P(Paths, FloatValuesArePreparedOneCallAhead) {
  for (const FloatCase& f : kFloatCases) {
    SCOPED_TRACE(f.name);
    primed() = 0;
    TRandomInit(5489);
    const std::vector<uint32_t> r = outputs(Mt19937Ref(5489), 20);
    const int w = f.words;
    // First call: words 0..w-1 are returned, w..2w-1 prepared.
    EXPECT_EQ(FloatCall(f.fn), f.value(&r[0]));
    // For TRandom2, w is 2: the first call uses words 0 to 3, so this draw is word 4. The second
    // call returns words 2 and 3 while preparing 5 and 6, the third returns those and prepares 7
    // and 8, and the last draw is word 9.
    EXPECT_EQ(TBRandom(), r[2 * w]);
    EXPECT_EQ(FloatCall(f.fn), f.value(&r[w]));
    EXPECT_EQ(FloatCall(f.fn), f.value(&r[2 * w + 1]));
    EXPECT_EQ(TBRandom(), r[4 * w + 1]);
  }
}

TEST_P(Paths, FloatFunctionsKeepSeparatePreparedValues) {
  TRandomInit(5489);
  const std::vector<uint32_t> r = outputs(Mt19937Ref(5489), 30);
  // The first round primes each function in turn, so each first value comes
  // from the words it draws then; the second round returns what each
  // prepared in the first.
  int next = 0, prepared[3];
  for (int i = 0; i < 3; i++) {
    const FloatCase& f = kFloatCases[i];
    SCOPED_TRACE(std::string(f.name) + ", first call");
    EXPECT_EQ(FloatCall(f.fn), f.value(&r[next]));
    // The words run on across the functions: first values start at words 0, 2 and 6 and prepared
    // ones at 1, 4 and 8, leaving next at 10.
    prepared[i] = next + f.words;
    next += 2 * f.words;
  }
  for (int i = 0; i < 3; i++) {
    const FloatCase& f = kFloatCases[i];
    SCOPED_TRACE(std::string(f.name) + ", second call");
    EXPECT_EQ(FloatCall(f.fn), f.value(&r[prepared[i]]));
    // A primed function draws just one value's worth of words, so this round takes 1 + 2 + 2 and
    // next ends at 15.
    next += f.words;
  }
  EXPECT_EQ(TBRandom(), r[next]);
}

TEST_P(Paths, FloatSubtractionRoundsToTheCallersPrecision) {
  // Bits 8 and 9 of the control word choose the precision: 0 for 24 bits, 2 for 53 and 3 for 64.
  // The volatile variables force the expected value through memory, so it really is rounded to
  // that type.
  struct {
    const char* name;
    uint16_t cw;
    long double (*round)(long double);
  } precisions[] = {
      {"24-bit", 0x007F, [](long double x) { volatile float f = float(x); return (long double)f; }},
      {"53-bit", 0x027F, [](long double x) { volatile double d = double(x); return (long double)d; }},
      {"64-bit", 0x037F, [](long double x) { return x; }},
  };
  for (const FloatCase& f : kFloatCases)
    for (auto& pc : precisions) {
      SCOPED_TRACE(std::string(f.name) + " at " + pc.name);
      primed() = 0;
      TRandomInit(5489);
      const std::vector<uint32_t> r = outputs(Mt19937Ref(5489), 200);
      // Preparing ahead does not change the order: with only one function drawing, value k comes
      // from the words starting at k times f.words.
      for (int i = 0; i + f.words <= 200; i += f.words)
        ASSERT_EQ(FloatCall(f.fn, pc.cw), pc.round(f.value(&r[i]))) << "value " << i / f.words;
    }
}

TEST_P(Paths, ReseedingKeepsThePreparedFloat) {
  for (const FloatCase& f : kFloatCases) {
    SCOPED_TRACE(f.name);
    primed() = 0;
    TRandomInit(5489);
    FloatCall(f.fn);
    TRandomInit(1);
    // Still made from the second group of words of seed 5489, prepared before the re-seeding. The
    // temporary vector lives until the whole expression has been evaluated, so the pointer into it
    // holds.
    EXPECT_EQ(FloatCall(f.fn), f.value(&outputs(Mt19937Ref(5489), 2 * f.words)[f.words]));
    // The call above prepared its next value from the first f.words outputs of seed 1, so the next
    // plain draw is the one after them.
    EXPECT_EQ(TBRandom(), outputs(Mt19937Ref(1), f.words + 1)[f.words]);
  }
}

TEST_P(Paths, IRandomRangesEachConsumeOneWord) {
  // A range is valid when min does not exceed max and it holds at most 2^31 values: 0..INT32_MAX
  // just fits, and -1..INT32_MAX is one too many.
  struct {
    int32_t min, max;
    bool valid;
  } ranges[] = {
      {1, 6, true},
      {7, 7, true},
      {5, 4, false},
      {-1, INT32_MAX, false},  // 2^31 + 1 values
      {0, INT32_MAX, true},
      {INT32_MIN, -1, true},
      {INT32_MIN, INT32_MAX, false},
      {-10, 10, true},
      {INT32_MAX, INT32_MIN, false},            // max - min wraps to 1
      {2000000000, -2000000000, false},         // max - min wraps to 294967296
  };
  TRandomInit(5489);
  Mt19937Ref ref(5489);
  // The first output for seed 5489 is 3499211612; times 6 and shifted right by 32 it gives 4, and
  // adding the minimum gives 5.
  EXPECT_EQ(TIRandom(1, 6), 5);
  ref();
  for (auto& c : ranges) {
    SCOPED_TRACE(std::to_string(c.min) + ".." + std::to_string(c.max));
    // The width is worked out in 64 bits, so no range wraps here. The reference draws for refused
    // ranges too, because TIRandom consumes a word even when it returns INT32_MIN.
    const uint64_t r = ref(), width = uint64_t(int64_t(c.max) - c.min + 1);
    const int32_t want = c.valid ? int32_t(c.min + int64_t((r * width) >> 32)) : INT32_MIN;
    EXPECT_EQ(TIRandom(c.min, c.max), want);
  }
  // Agreement here shows that both generators have advanced by the same number of words.
  EXPECT_EQ(TBRandom(), ref());
}

// ------------------------------------------------------------------------
// The calling rules, on both static paths and in the shared library (at
// the level it detects).

enum class Target { kStaticWord, kStaticFourWide, kShared };

class CallingRules : public testing::TestWithParam<Target> {};

INSTANTIATE_TEST_SUITE_P(Targets, CallingRules,
                         testing::Values(Target::kStaticWord, Target::kStaticFourWide,
                                         Target::kShared),
                         [](const testing::TestParamInfo<Target>& i) {
                           return i.param == Target::kShared       ? "shared_library"
                                  : i.param == Target::kStaticWord ? "static_word"
                                                                   : "static_four_wide";
                         });

TEST_P(CallingRules, EveryExportKeepsRegistersStackAndX87) {
  Gen g = static_gen();
  if (GetParam() == Target::kShared) g = shared_gen();
  // Forcing the level touches only the static copy's record; the shared library keeps its own and
  // is run at whatever it detects.
  if (GetParam() == Target::kStaticWord) level() = kWordPath;
  if (GetParam() == Target::kStaticFourWide) {
    if (ExpectedLevel() < kFourWide) GTEST_SKIP() << "this processor has no SSE2";
    level() = kFourWide;
  }
  auto fn = [](auto f) { return reinterpret_cast<const void*>(f); };
  // The probe passes arguments as 32-bit words, so the key's address has to be given as one.
  const uint32_t key = uint32_t(reinterpret_cast<uintptr_t>(kPublishedKey));

  struct {
    uint16_t cw;
    bool df;
  } settings[] = {{kCw64, false}, {0x0E7F, true}};  // 53-bit, chop
  // The second setting runs the exports with the direction flag set and an unusual control word,
  // so code that resets either to its usual value is caught.
  for (auto& s : settings) {
    SCOPED_TRACE("direction flag " + std::to_string(s.df));
    auto call = [&](const char* name, const void* f, std::vector<uint32_t> args, bool x87) {
      SCOPED_TRACE(name);
      return CheckedCall(f, std::move(args), x87, s.cw, s.df);
    };
    call("TRandomInit", fn(g.init), {5489}, false);
    Mt19937Ref ref(5489);
    // Through two regenerations of each path.
    for (int i = 0; i < 1300; i++)
      ASSERT_EQ(call("TBRandom", fn(g.brandom), {}, false).eax, ref()) << "output " << i + 1;
    call("TRandomInitByArray", fn(g.init_by_array), {key, 4}, false);
    ref = Mt19937Ref(kPublishedKey, 4);
    EXPECT_EQ(call("TBRandom", fn(g.brandom), {}, false).eax, ref());
    EXPECT_EQ(call("TIRandom", fn(g.irandom), {1, 6}, false).eax,
              1 + uint32_t((uint64_t(ref()) * 6) >> 32));
    EXPECT_EQ(call("TIRandom", fn(g.irandom), {5, 4}, false).eax, kInvalid);
    for (auto f : {g.random, g.random2, g.random3})
      for (int i = 0; i < 3; i++) {
        long double x = call("floating-point export", fn(f), {}, true).st0;
        // The bound below 1 holds under both settings: with 64-bit precision the values are exact,
        // and chopping rounds towards zero, so nothing can round up to 1.
        EXPECT_TRUE(x >= 0 && x < 1) << x;
      }
  }
}

// ------------------------------------------------------------------------

TEST(SharedLibrary, MatchesReferenceAtItsDetectedLevel) {
  Gen g = shared_gen();
  ASSERT_NE(g.init, nullptr);
  // Seeding first makes the result independent of the draws that earlier tests took from the
  // library's generator.
  g.init(5489);
  EXPECT_TRUE(SameOutputs(outputs(g.brandom, 2000), outputs(Mt19937Ref(5489), 2000)));
  g.init_by_array(kPublishedKey, 4);
  EXPECT_TRUE(SameOutputs(outputs(g.brandom, 1000), outputs(Mt19937Ref(kPublishedKey, 4), 1000)));
  g.init(5489);
  EXPECT_EQ(g.irandom(1, 6), 5);
}

}  // namespace
