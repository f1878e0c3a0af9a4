// A clock source for tests: ticks only move when the test (or, by default, a
// Sleep) moves them, so time-outs and wrap-around run in microseconds.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace KvTest {

class FakeClock {
public:
    enum class Sleeping {
        AdvancesTime,  // a Sleep moves the clock by its length and returns at once
        StandsStill,   // time moves only by Advance; a Sleep yields briefly in real time
    };

    // Installs itself as the process clock and recalibrates; the tick count
    // starts at startMs milliseconds and the wall clock at wallSeconds.
    explicit FakeClock(uint64_t startMs = 1000, int64_t wallSeconds = 1262304000 /* 2010-01-01 */,
                       Sleeping sleeping = Sleeping::AdvancesTime);
    explicit FakeClock(Sleeping sleeping) : FakeClock(1000, 1262304000, sleeping) {}
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    void AdvanceMs(uint64_t ms) { Advance(std::chrono::milliseconds(ms)); }
    void Advance(std::chrono::nanoseconds by);
    void SetMs(uint64_t ms);
    uint64_t SleptMicroseconds() const;
    uint64_t SleepCalls() const;
    uint32_t LongestSleepMicroseconds() const;
    void ForgetSleeps();
};

}  // namespace KvTest
