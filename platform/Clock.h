// The machine's clocks as the core sees them: a raw monotonic tick counter
// with its timebase, the wall clock, and sleeping. Tests may swap the source.
#pragma once

#include <cstdint>

namespace Korvanta::Platform {

struct Timebase {
    uint32_t numer;
    uint32_t denom;
};

struct ClockSource {
    uint64_t (*monotonicTicks)();            // raw ticks; here nanoseconds of CLOCK_MONOTONIC
    Timebase (*timebase)();                  // ticks x numer / denom = nanoseconds
    void (*wallClock)(int64_t* seconds, int32_t* microseconds);  // gettimeofday
    void (*sleepMicroseconds)(uint32_t microseconds);            // usleep
};

// The source in use; the machine's own unless a test replaced it.
const ClockSource& Clock();

// Replaces the source (null restores the machine's). For tests only; the
// caller must make sure no other thread is reading the clock meanwhile.
void SetClockForTesting(const ClockSource* source);

// The machine's own source.
const ClockSource& SystemClock();

}  // namespace Korvanta::Platform
