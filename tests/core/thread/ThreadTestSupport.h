// Helpers for the thread tests: a gate that holds threads until opened, a
// bounded wait on real time, and a clock whose time moves only when told.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "core/time/Time.h"
#include "platform/Clock.h"

namespace KvTest {

class Gate {
public:
    void Open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Polls on the real clock: true once the condition holds, false after the
// bound.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds bound = std::chrono::milliseconds(10000)) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Time stands still until Advance; a sleep takes a fraction of a millisecond
// of real time and records the longest sleep asked for. One at a time.
class FakeClock {
public:
    FakeClock() {
        s_instance = this;
        Korvanta::Platform::SetClockForTesting(&m_source);
        Korvanta::Time::ResetCalibrationForTesting();
    }
    ~FakeClock() {
        Korvanta::Platform::SetClockForTesting(nullptr);
        Korvanta::Time::ResetCalibrationForTesting();
        s_instance = nullptr;
    }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    void Advance(std::chrono::nanoseconds by) { m_ticks.fetch_add(static_cast<uint64_t>(by.count())); }
    uint32_t LongestSleepMicroseconds() const { return m_longestSleep.load(); }
    void ForgetSleeps() { m_longestSleep.store(0); }

private:
    // A thread that read the source just before it was put back may still
    // call in after the clock has gone; it gets the machine's answers.
    static uint64_t Ticks() {
        FakeClock* clock = s_instance.load();
        return clock ? clock->m_ticks.load() : Korvanta::Platform::SystemClock().monotonicTicks();
    }
    static Korvanta::Platform::Timebase Timebase() { return {1, 1}; }
    static void WallClock(int64_t* seconds, int32_t* microseconds) {
        uint64_t ticks = Ticks();
        *seconds = 1700000000 + static_cast<int64_t>(ticks / 1000000000u);
        *microseconds = static_cast<int32_t>((ticks % 1000000000u) / 1000u);
    }
    static void Sleep(uint32_t microseconds) {
        FakeClock* clock = s_instance.load();
        if (clock) {
            uint32_t longest = clock->m_longestSleep.load();
            while (microseconds > longest && !clock->m_longestSleep.compare_exchange_weak(longest, microseconds)) {
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(microseconds < 200 ? microseconds : 200));
    }

    static inline std::atomic<FakeClock*> s_instance{nullptr};
    std::atomic<uint64_t> m_ticks{1000000000000ull};
    std::atomic<uint32_t> m_longestSleep{0};
    Korvanta::Platform::ClockSource m_source{Ticks, Timebase, WallClock, Sleep};
};

}  // namespace KvTest
