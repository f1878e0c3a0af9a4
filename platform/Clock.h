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

// The machine's own source.
const ClockSource& SystemClock();

}  // namespace Korvanta::Platform
