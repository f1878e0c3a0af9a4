// The fake clock: nanosecond ticks (timebase 1/1). Its state is static, so a
// thread that read the source just before the test put the machine's clock
// back still finds valid functions.
#include "tests/support/FakeClock.h"

#include <thread>

#include "core/CoreTesting.h"
#include "core/time/Time.h"
#include "platform/Clock.h"
#include "platform/PlatformTesting.h"

namespace KvTest {
namespace {

// Stands in for the platform clock with shared atomic counters. The FakeClock constructor fills
// them, installs kFakeSource and recalibrates; the destructor puts the machine's clock back and
// recalibrates again. Since the state is shared, keep one FakeClock alive at a time: the end of
// one would remove the clock from under another.
std::atomic<uint64_t> s_nanos{0};
std::atomic<uint64_t> s_slept{0};
std::atomic<uint64_t> s_sleepCalls{0};
std::atomic<uint32_t> s_longestSleep{0};
std::atomic<int64_t> s_wallSeconds{0};
std::atomic<bool> s_sleepAdvances{true};

void FakeSleep(uint32_t us) {
    s_slept.fetch_add(us);
    s_sleepCalls.fetch_add(1);
    uint32_t longest = s_longestSleep.load();
    // A failed exchange reloads longest, so the loop ends once this sleep is stored or another
    // thread has stored one at least as long.
    while (us > longest && !s_longestSleep.compare_exchange_weak(longest, us)) {
    }
    if (s_sleepAdvances.load()) {
        // Widened before multiplying: 5000000 us is 5000000000 ns, too much for 32 bits.
        s_nanos.fetch_add(static_cast<uint64_t>(us) * 1000ull);
    } else {
        // Naps at most 200 us of real time, so a polling thread lets the advancing one run.
        std::this_thread::sleep_for(std::chrono::microseconds(us < 200 ? us : 200));
    }
}

const Korvanta::Platform::ClockSource kFakeSource{
    [] { return s_nanos.load(); },
    [] { return Korvanta::Platform::Timebase{1, 1}; },
    [](int64_t* s, int32_t* us) {
        *s = s_wallSeconds.load();
        *us = 0;
    },
    FakeSleep,
};

}  // namespace

FakeClock::FakeClock(uint64_t startMs, int64_t wallSeconds, Sleeping sleeping) {
    // Values are set before the source is installed, so no reader gets the previous test's time
    // through it.
    s_nanos.store(startMs * 1000000ull);
    s_wallSeconds.store(wallSeconds);
    s_sleepAdvances.store(sleeping == Sleeping::AdvancesTime);
    ForgetSleeps();
    Korvanta::Platform::SetClockForTesting(&kFakeSource);
    Korvanta::Time::ResetCalibrationForTesting();
}

FakeClock::~FakeClock() {
    Korvanta::Platform::SetClockForTesting(nullptr);
    Korvanta::Time::ResetCalibrationForTesting();
}

void FakeClock::Advance(std::chrono::nanoseconds by) { s_nanos.fetch_add(static_cast<uint64_t>(by.count())); }
void FakeClock::SetMs(uint64_t ms) { s_nanos.store(ms * 1000000ull); }
uint64_t FakeClock::SleptMicroseconds() const { return s_slept.load(); }
uint64_t FakeClock::SleepCalls() const { return s_sleepCalls.load(); }
uint32_t FakeClock::LongestSleepMicroseconds() const { return s_longestSleep.load(); }

void FakeClock::ForgetSleeps() {
    s_slept.store(0);
    s_sleepCalls.store(0);
    s_longestSleep.store(0);
}

}  // namespace KvTest
