// Linux clocks: CLOCK_MONOTONIC in nanoseconds (timebase 1/1), gettimeofday
// and usleep.
#include "platform/Clock.h"

#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "platform/PlatformTesting.h"

namespace Korvanta::Platform {
namespace {

uint64_t MonotonicNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The seconds are widened before the multiplication, so it runs in 64 bits: 2 s and 5 ns give
    // 2000000005.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

Timebase UnitTimebase() {
    return {1, 1};
}

void WallClock(int64_t* seconds, int32_t* microseconds) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    *seconds = tv.tv_sec;
    *microseconds = static_cast<int32_t>(tv.tv_usec);
}

void SleepMicroseconds(uint32_t microseconds) {
    usleep(microseconds);
}

const ClockSource kSystem{MonotonicNanoseconds, UnitTimebase, WallClock, SleepMicroseconds};
// Holds a pointer and not a copy, so a source given to SetClockForTesting must outlive its use.
std::atomic<const ClockSource*> g_source{&kSystem};

}  // namespace

const ClockSource& SystemClock() {
    return kSystem;
}

const ClockSource& Clock() {
    // Pairs with the release store in SetClockForTesting: a thread that sees a new source also
    // sees the function pointers filled in before it was set.
    return *g_source.load(std::memory_order_acquire);
}

void SetClockForTesting(const ClockSource* source) {
    g_source.store(source ? source : &kSystem, std::memory_order_release);
}

}  // namespace Korvanta::Platform
