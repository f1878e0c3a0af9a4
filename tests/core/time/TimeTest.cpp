// Clocks, Timestamp conversions and the rate meter, on an injected clock.
#include "core/time/Time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "core/time/RateMeter.h"
#include "tests/support/FakeClock.h"

using namespace Korvanta::Time;

namespace {

constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

// Weekday and yearDay stay 0 here; the round-trip test fills them in before it compares.
Fields F(int y, int mo, int d, int h, int mi, int s, int ns = 0) { return Fields{y, mo, d, h, mi, s, ns, 0, 0}; }

}  // namespace

// Ten milliseconds past a start of 0xFFFFFFFA the 32-bit count reads 4, so a plain comparison puts
// the later tick first. Unsigned subtraction is modulo 2^32 and still gives the elapsed time: 4 -
// 0xFFFFFFFA = 10.
TEST(TimeClock, TickCountWrapsAndIsComparedBySubtraction) {
    KvTest::FakeClock clock(0xFFFFFFFFull - 5);  // 6 ms before the 32-bit wrap
    uint32_t start = GetTickCount();
    EXPECT_EQ(start, 0xFFFFFFFFu - 5);
    clock.AdvanceMs(10);
    uint32_t now = GetTickCount();
    EXPECT_LT(now, start);  // wrapped
    EXPECT_EQ(TickDiff(start, now), 10u);
    EXPECT_GE(now - start, 10u);
}

// The clock starts at 5,000 ms and moves on by 1,500, so the microsecond count is 6,500,000 and
// the second count is cut from 6.5 to 6. Now has to move by exactly the same 1,500 ms from its
// calibrated start.
TEST(TimeClock, NowRunsFromTheCalibrationWithoutRereadingTheWallClock) {
    KvTest::FakeClock clock(5000, 1262304000);  // 2010-01-01
    Timestamp t0 = Now();
    EXPECT_EQ(t0, (1262304000 - kEpochOffsetSeconds) * kNanosPerSecond);
    clock.AdvanceMs(1500);
    EXPECT_EQ(Now() - t0, 1500 * 1000000LL);
    EXPECT_EQ(GetMicroseconds(), 6500000u);
    EXPECT_EQ(GetSeconds(), 6u);
    EXPECT_EQ(GetTicksPerSecond(), 1000000000u);
}

// A slice of 4,000,000 ms is 4,000,000,000 microseconds, which still fits in 32 bits; the whole
// request of 9,000,001,000 would not. It splits into 4,000,000 + 4,000,000 + 1,000,001 ms, three
// calls on top of the one made for zero.
TEST(TimeClock, SleepSlicesLongSleepsAndSleepsZeroOnce) {
    KvTest::FakeClock clock;
    EXPECT_TRUE(Sleep(0));
    EXPECT_EQ(clock.SleepCalls(), 1u);
    EXPECT_TRUE(Sleep(9000001));  // two slices of 4,000,000 ms, then the rest
    EXPECT_EQ(clock.SleepCalls(), 4u);
    EXPECT_EQ(clock.SleptMicroseconds(), 9000001ull * 1000);
}

// Weekdays count from Sunday as 0 and days of the year from 0, so 1 January 2000, a Saturday, is 6
// and 0. For 1 March 2100 the day is 31 + 28 = 59, because 2100 is not a leap year, while the last
// day of 2024 is 365 because that year is.
TEST(TimeConvert, MakeAndSplitRoundTrip) {
    struct Case {
        Fields in;
        int weekday;
        int yearDay;
    } cases[] = {
        {F(2000, 1, 1, 0, 0, 0), 6, 0},
        {F(2009, 6, 15, 13, 45, 30, 123456789), 1, 165},
        {F(1999, 12, 31, 23, 59, 59, 999999999), 5, 364},
        {F(2038, 1, 19, 3, 14, 8), 2, 18},
        {F(2100, 3, 1, 12, 0, 0), 1, 59},  // past the 32-bit second range
        {F(1850, 7, 4, 0, 0, 0), 4, 184},  // before it
        {F(2024, 12, 31, 23, 0, 0), 2, 365},
    };
    for (const Case& c : cases) {
        Fields out{};
        Split(Make(c.in), &out);
        Fields want = c.in;
        want.weekday = c.weekday;
        want.yearDay = c.yearDay;
        EXPECT_TRUE(FieldsEqual(out, want)) << c.in.year << "-" << c.in.month << "-" << c.in.day;
    }
}

// Timestamp 0 is the start of 2000, so one nanosecond less must borrow through every field.
// Division that rounds toward zero would leave a negative nanosecond part instead.
TEST(TimeConvert, SplitOfMinusOneNanosecond) {
    Fields f{};
    Split(-1, &f);
    EXPECT_TRUE(FieldsEqual(f, Fields{1999, 12, 31, 23, 59, 59, 999999999, 5, 364}));
}

// Values that do not fit end at the nearest limit instead of wrapping round. Inexact negative
// values round down: -1 ns is second -1, not 0, and likewise file time unit -1. A file time unit
// is 100 ns, so 7 units past the offset make 700.
TEST(TimeConvert, EpochConversionsSaturate) {
    EXPECT_EQ(ToUnixTime32(0), kEpochOffsetSeconds);
    EXPECT_EQ(ToUnixTime32(kMax64), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(ToUnixTime32(kMin64), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(FromUnixTime32(static_cast<int32_t>(kEpochOffsetSeconds)), 0);
    EXPECT_EQ(ToUnixTime64(-1), kEpochOffsetSeconds - 1);  // floor
    EXPECT_EQ(FromUnixTime64(kMax64 / 10), kMax64);
    EXPECT_EQ(FromUnixTime64(kMin64 / 10), kMin64);
    EXPECT_EQ(FromUnixTime64(kEpochOffsetSeconds + 1), kNanosPerSecond);
    EXPECT_EQ(ToFileTime(0), kFileTimeOffset);
    EXPECT_EQ(ToFileTime(-1), kFileTimeOffset - 1);
    EXPECT_EQ(FromFileTime(kFileTimeOffset + 7), 700);
    EXPECT_EQ(FromFileTime(kMax64), kMax64);
    EXPECT_EQ(FromFileTime(kMin64), kMin64);
    EXPECT_EQ(FromFileTime(0), kMin64);  // 1601 lies before the Timestamp range
}

// A time of day is counted in nanoseconds since midnight. Text that cannot be parsed and a null
// pointer both give 0, so a caller cannot tell them from "0:00". The current time of day is cut to
// the whole minute, which drops the 12 seconds.
TEST(TimeConvert, TimeOfDayParsing) {
    EXPECT_EQ(ParseTimeOfDay("13:45"), (13 * 3600 + 45 * 60) * kNanosPerSecond);
    EXPECT_EQ(ParseTimeOfDay("0:00"), 0);
    EXPECT_EQ(ParseTimeOfDay("noon"), 0);
    EXPECT_EQ(ParseTimeOfDay(nullptr), 0);
    KvTest::FakeClock clock(0, 1262304000 + 7 * 3600 + 30 * 60 + 12);  // 07:30:12
    EXPECT_EQ(GetTimeOfDay(), (7 * 3600 + 30 * 60) * kNanosPerSecond);
}

TEST(TimeConvert, LocalOffsetFollowsTheZone) {
    const char* old = std::getenv("TZ");
    // Copied because setenv may invalidate the string that getenv returned; from here on the
    // pointer only tells whether TZ was set at all.
    std::string saved = old ? old : "";
    // POSIX TZ strings give the hours to add to local time to reach UTC, so the minus sign means
    // ahead of UTC.
    setenv("TZ", "UTC-5", 1);  // five hours east
    tzset();
    EXPECT_EQ(GetLocalOffset(), 5 * 3600 * kNanosPerSecond);
    EXPECT_EQ(UtcToLocal(0), 5 * 3600 * kNanosPerSecond);
    EXPECT_EQ(LocalToUtc(0), -5 * 3600 * kNanosPerSecond);
    // An unset TZ and an empty one are different settings, so each is restored in its own way. The
    // checks above are EXPECTs, which let a failing test get this far and put the zone back for
    // the tests after it.
    if (old) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

// Two equal neighbours are legitimate for a random source, so only three equal values in a row
// fail.
TEST(TimeRandom, ProducesVaryingValues) {
    uint32_t a = Random();
    uint32_t b = Random();
    uint32_t c = Random();
    EXPECT_FALSE(a == b && b == c);
}

TEST(RateMeterTest, SingleSampleAfterStartUsesBytesSinceStart) {
    KvTest::FakeClock clock(10000);
    RateMeter meter;
    meter.Start();
    EXPECT_EQ(meter.GetRate(), 0u);  // no bytes yet
    clock.AdvanceMs(500);
    meter.AddBytes(250000);  // 250,000 bytes in 500 ms
    EXPECT_EQ(meter.GetRate(), 500000u);
}

// Steady steps give the same rate over any whole number of them: 1,000 * 1000 / 300 = 3333.3 bytes
// per second, with the fraction dropped.
TEST(RateMeterTest, RateIsComputedWithoutStepping) {
    KvTest::FakeClock clock(10000);
    RateMeter meter;
    meter.Start();
    for (int i = 0; i < 5; ++i) {
        clock.AdvanceMs(300);
        meter.AddBytes(1000);  // 1,000 bytes every 300 ms
    }
    // Oldest (the start sample) to the one before the newest: 3,000 bytes in 900 ms.
    EXPECT_EQ(meter.GetRate(), 3333u);
}

// The distance is measured from when the current sample was opened, not from the last AddBytes.
// The second call comes only 51 ms after the first but 101 ms after the start, so it opens a new
// sample. Merged bytes still count in the total.
TEST(RateMeterTest, SamplesCloserThan100MsAreMerged) {
    KvTest::FakeClock clock(10000);
    RateMeter meter;
    meter.Start();
    uint32_t index = meter.CurrentIndex();
    clock.AdvanceMs(50);
    meter.AddBytes(10);
    EXPECT_EQ(meter.CurrentIndex(), index);
    EXPECT_EQ(meter.ByteTotal(), 10u);
    clock.AdvanceMs(51);
    meter.AddBytes(10);
    EXPECT_EQ(meter.CurrentIndex(), index + 1);
}

namespace {
// Shared by the tests below, so each one sets it to zero before its meter starts.
int g_reports = 0;
void CountReport(uint64_t, uint64_t, uint64_t, uint32_t) { ++g_reports; }
}  // namespace

// Callers set the callback and carry on with the meter they are handed: the
// process-wide one, whichever meter they set it on.
TEST(RateMeterTest, SettingTheCallbackAnswersTheProcessWideMeter) {
    KvTest::FakeClock clock(10000);
    RateMeter meter;
    EXPECT_EQ(&meter.SetReportCallback(CountReport), &RateMeter::Global());
    g_reports = 0;
    meter.Start();
    clock.AdvanceMs(200);
    meter.AddBytes(1);
    EXPECT_EQ(g_reports, 1);  // the callback is still the one of the meter it was set on
}

TEST(RateMeterTest, FiveSecondOptionHoldsBackReports) {
    KvTest::FakeClock clock(10000);
    RateMeter meter;
    meter.SetReportCallback(CountReport);
    g_reports = 0;
    // The option is static and holds for all meters, so it has to be switched off again before the
    // test ends.
    RateMeter::SetReportAfterFiveSeconds(true);
    meter.Start();
    clock.AdvanceMs(4999);
    meter.AddToCounter1(1);
    EXPECT_EQ(g_reports, 0);
    // Exactly 5,000 ms since the start is already enough; 4,999 was not.
    clock.AdvanceMs(1);
    meter.AddToCounter1(1);
    EXPECT_EQ(g_reports, 1);
    // Switched off before the last check, so that the missing report there comes from the stopped
    // meter and not from the five-second delay.
    RateMeter::SetReportAfterFiveSeconds(false);
    meter.Stop(false);
    meter.AddToCounter2(1);
    EXPECT_EQ(g_reports, 1);  // not enabled
}

// Steps of 200 ms are too far apart to merge, so each of the 200 rounds opens a sample of its own.
// The load is constant at 2,000 bytes per 200 ms, so the rate must be 10,000 whichever samples the
// ring still holds; one mixed up at the wrap would shift it.
TEST(RateMeterTest, TheWrappingRingKeepsWorking) {
    KvTest::FakeClock clock(10000);
    RateMeter meter;
    meter.Start();
    for (int i = 0; i < 200; ++i) {
        clock.AdvanceMs(200);
        meter.AddBytes(2000);
    }
    EXPECT_EQ(meter.GetRate(), 10000u);
}
