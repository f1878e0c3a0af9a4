// Korvanta::Time: the monotonic millisecond tick and finer clocks, the
// wall-clock Timestamp (nanoseconds since 2000-01-01 UTC) and its
// conversions, sleeping and the small pseudo-random generator.
#pragma once

#include <cstdint>

namespace Korvanta::Time {

// Signed nanoseconds since 2000-01-01 00:00:00 UTC.
using Timestamp = int64_t;

// Seconds between 1970-01-01 and 2000-01-01.
constexpr int64_t kEpochOffsetSeconds = 946684800;
constexpr int64_t kNanosPerSecond = 1000000000;
// 100 ns units between 1601-01-01 and 2000-01-01.
constexpr int64_t kFileTimeOffset = 125911584000000000;

// Broken-down UTC time; weekday and yearDay are filled by Split, ignored by Make.
struct Fields {
    int32_t year;        // full year, such as 2009
    int32_t month;       // 1-12
    int32_t day;         // 1-31
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t nanosecond;  // 0-999,999,999
    int32_t weekday;     // 0 = Sunday
    int32_t yearDay;     // 0-365
};

// Calibrates the clocks; every clock call does so on first use.
void Initialize();

// Monotonic clocks.
uint32_t GetTickCount();
uint32_t GetSeconds();
uint64_t GetMicroseconds();
uint64_t GetNanoseconds();
uint64_t TicksToNanoseconds(uint64_t ticks);
uint64_t GetTicksPerSecond();
uint64_t GetTicks();
// Milliseconds from earlier to later, modulo 2^32 (correct across one wrap).
inline uint32_t TickDiff(uint32_t earlier, uint32_t later) { return later - earlier; }

// Wall clock and conversions.
Timestamp Now();
Timestamp Make(const Fields& fields);
void Split(Timestamp t, Fields* fields);
int64_t GetLocalOffset();
Timestamp LocalToUtc(Timestamp t);
Timestamp UtcToLocal(Timestamp t);
Timestamp GetTimeOfDay();
Timestamp ParseTimeOfDay(const char* text);
bool FieldsEqual(const Fields& a, const Fields& b);

// Other epochs, saturating at the limits of the target type.
int32_t ToUnixTime32(Timestamp t);
Timestamp FromUnixTime32(int32_t seconds);
int64_t ToUnixTime64(Timestamp t);
Timestamp FromUnixTime64(int64_t seconds);
int64_t ToFileTime(Timestamp t);
Timestamp FromFileTime(int64_t fileTime);

// Always answers true.
bool Sleep(uint32_t milliseconds);
uint32_t Random();

}  // namespace Korvanta::Time
