// The fake clock: nanosecond ticks (timebase 1/1) that sleeping advances.
#include "tests/support/FakeClock.h"

#include "core/time/Time.h"

namespace KvTest {

std::atomic<uint64_t> FakeClock::s_nanos{0};
std::atomic<uint64_t> FakeClock::s_slept{0};
std::atomic<uint64_t> FakeClock::s_sleepCalls{0};
int64_t FakeClock::s_wallSeconds = 0;

FakeClock::FakeClock(uint64_t startMs, int64_t wallSeconds) {
    s_nanos.store(startMs * 1000000ull);
    s_slept.store(0);
    s_sleepCalls.store(0);
    s_wallSeconds = wallSeconds;
    m_source.monotonicTicks = [] { return s_nanos.load(); };
    m_source.timebase = [] { return Korvanta::Platform::Timebase{1, 1}; };
    m_source.wallClock = [](int64_t* s, int32_t* us) {
        *s = s_wallSeconds;
        *us = 0;
    };
    m_source.sleepMicroseconds = [](uint32_t us) {
        s_slept.fetch_add(us);
        s_sleepCalls.fetch_add(1);
        s_nanos.fetch_add(static_cast<uint64_t>(us) * 1000ull);
    };
    Korvanta::Platform::SetClockForTesting(&m_source);
    Korvanta::Time::ResetCalibrationForTesting();
}

FakeClock::~FakeClock() {
    Korvanta::Platform::SetClockForTesting(nullptr);
    Korvanta::Time::ResetCalibrationForTesting();
}

}  // namespace KvTest
