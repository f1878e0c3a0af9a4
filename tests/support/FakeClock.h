// A clock source for tests: ticks only move when the test (or a Sleep) moves
// them, so time-outs and wrap-around run in microseconds.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Clock.h"

namespace KvTest {

class FakeClock {
public:
    // Installs itself as the process clock and recalibrates; the tick count
    // starts at startMs milliseconds.
    explicit FakeClock(uint64_t startMs = 1000, int64_t wallSeconds = 1262304000 /* 2010-01-01 */);
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    void AdvanceMs(uint64_t ms) { s_nanos.fetch_add(ms * 1000000ull); }
    void SetMs(uint64_t ms) { s_nanos.store(ms * 1000000ull); }
    uint64_t SleptMicroseconds() const { return s_slept.load(); }
    uint64_t SleepCalls() const { return s_sleepCalls.load(); }

private:
    static std::atomic<uint64_t> s_nanos;
    static std::atomic<uint64_t> s_slept;
    static std::atomic<uint64_t> s_sleepCalls;
    static int64_t s_wallSeconds;
    Korvanta::Platform::ClockSource m_source;
};

}  // namespace KvTest
