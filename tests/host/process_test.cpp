// Memory, time and the process: GlobalAlloc/GlobalFree, GetLocalTime, Sleep
// and ExitProcess.

#include "host.h"
#include "support.h"

#include <cstring>
#include <ctime>
#include <optional>
#include <string>

using namespace host;

namespace {

// Exercises the host layer's Win32-style calls through their visible effects. Blocks travel as
// 32-bit numbers, which bytes() turns into pointers so that the memory tests can fill and scan
// them. The local time test switches the zone with TimeZone, brackets one GetLocalTime call
// between two clock readings and turns the reported fields back into epoch milliseconds to
// compare. The exit test runs its call in a child process, since ExitProcess would otherwise end
// the test run.
unsigned char* bytes(uint32_t block) {
    return reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(block));
}

TEST(Memory, FixedBlocksAreTheirOwnHandles) {
    uint32_t a = GlobalAlloc(0, 4096);
    ASSERT_NE(a, 0u);
    std::memset(bytes(a), 0xAB, 4096);  // the whole block is usable
    EXPECT_EQ(GlobalFree(a), 0u);

    // Zero-initialised memory is cleared even when it reuses dirty memory.
    uint32_t dirty = GlobalAlloc(0, 4096);
    std::memset(bytes(dirty), 0xCD, 4096);
    GlobalFree(dirty);
    // Asking for the size just freed makes reuse of the 0xCD-filled memory likely. The test does
    // not check that it happened, so fresh memory passes too.
    uint32_t z = GlobalAlloc(GMEM_ZEROINIT, 4096);
    ASSERT_NE(z, 0u);
    size_t nonzero = 0;
    for (size_t i = 0; i < 4096; ++i) nonzero += bytes(z)[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    EXPECT_EQ(GlobalFree(z), 0u);
}

TEST(Memory, EmptyBlocksAreDistinctAndOversizedRequestsFail) {
    uint32_t a = GlobalAlloc(0, 0), b = GlobalAlloc(GMEM_ZEROINIT, 0);
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(GlobalFree(a), 0u);
    EXPECT_EQ(GlobalFree(b), 0u);
    // 0xFFFFFFF0 is 16 short of 2^32: adding 16 or more bytes of bookkeeping in 32 bits would wrap
    // to a tiny size and appear to succeed.
    for (DWORD flags : {0u, GMEM_ZEROINIT}) EXPECT_EQ(GlobalAlloc(flags, 0xFFFFFFF0u), 0u) << flags;
}

TEST(Memory, BlocksNotHandedOutAreRefused) {
    uint32_t a = GlobalAlloc(0, 64);
    ASSERT_NE(a, 0u);
    // GlobalFree reports refusal by returning the handle it was given, and success by returning 0.
    EXPECT_EQ(GlobalFree(a + 8), a + 8);  // inside a block
    EXPECT_EQ(GlobalFree(a), 0u);
    EXPECT_EQ(GlobalFree(a), a);          // twice
    uint32_t on_stack = 0;
    const uint32_t stack_block = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&on_stack));
    EXPECT_EQ(GlobalFree(stack_block), stack_block);
    EXPECT_EQ(GlobalFree(0), 0u);
}

// Sets TZ for the life of the object.
class TimeZone {
public:
    explicit TimeZone(const char* tz) {
        // Copied into a string because the pointer from getenv may go stale once setenv changes
        // the variable.
        if (const char* old = getenv("TZ")) saved_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TimeZone() {
        // An unset TZ differs from an empty one, so the empty optional leads to unsetenv.
        if (saved_) setenv("TZ", saved_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

// Drops the part below a millisecond. Cutting both ends of an interval this way cannot make 30 ms
// or more read as less than 30.
int64_t ms_of(const timespec& t) { return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000; }

TEST(Time, LocalTimeAgreesWithTheClock) {
    // UTC, and a zone whose offset is not whole hours.
    for (const char* tz : {"UTC0", "XST-5:30"}) {
        SCOPED_TRACE(tz);
        TimeZone zone(tz);
        SYSTEMTIME st;
        // A field that GetLocalTime left unwritten would read 65535 and fail the checks below.
        std::memset(&st, 0xFF, sizeof st);
        timespec before, after;
        clock_gettime(CLOCK_REALTIME, &before);
        GetLocalTime(&st);
        clock_gettime(CLOCK_REALTIME, &after);

        // The seed cell: seconds in the low half, milliseconds in the high.
        uint32_t seed;
        // wSecond sits at byte 12 and wMilliseconds at 14, so little-endian 5 s and 250 ms read as
        // 0x00FA0005.
        std::memcpy(&seed, reinterpret_cast<const char*>(&st) + 12, 4);
        uint32_t second = seed & 0xFFFF, millisecond = seed >> 16;
        EXPECT_LT(second, 60u);
        EXPECT_LT(millisecond, 1000u);

        tm local{};
        local.tm_year = st.wYear - 1900;
        local.tm_mon = st.wMonth - 1;
        local.tm_mday = st.wDay;
        local.tm_hour = st.wHour;
        local.tm_min = st.wMinute;
        local.tm_sec = static_cast<int>(second);
        // A negative value lets mktime decide whether daylight saving applies in the zone just
        // set.
        local.tm_isdst = -1;
        time_t t = mktime(&local);
        int64_t reported = int64_t(t) * 1000 + millisecond;
        EXPECT_LE(ms_of(before), reported);
        EXPECT_LE(reported, ms_of(after));
        EXPECT_EQ(st.wDayOfWeek, local.tm_wday);  // mktime works out the weekday
    }
}

TEST(Time, SleepPausesAtLeastTheTimeAsked) {
    timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    Sleep(30);
    clock_gettime(CLOCK_MONOTONIC, &b);
    EXPECT_GE(ms_of(b) - ms_of(a), 30);
}

// Writes to stderr because EXPECT_EXIT matches its pattern against the child's stderr.
void say_goodbye() { std::fputs("atexit handler ran\n", stderr); }

TEST(Process, ExitProcessEndsWithTheCodeAndRunsExitHandlers) {
    EXPECT_EXIT(
        {
            std::atexit(say_goodbye);
            ExitProcess(7);
        },
        ::testing::ExitedWithCode(7), "atexit handler ran");
}

}  // namespace
