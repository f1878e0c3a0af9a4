// The watchdog and the timer thread, driven by a clock that moves only when
// the test says so.
#include <gtest/gtest.h>

#include <atomic>

#include "core/thread/Thread.h"
#include "core/thread/ThreadModule.h"
#include "core/thread/TimerThread.h"
#include "tests/core/thread/ThreadTestSupport.h"
#include "tests/support/FakeClock.h"

namespace Korvanta::Thread {
namespace {

using KvTest::FakeClock;
using KvTest::WaitUntil;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int64_t kSecond = 1000000000;

std::atomic<ThreadRecord*> g_watched{nullptr};
std::atomic<ThreadRecord*> g_probe{nullptr};
std::atomic<int> g_hangReports{0};
std::atomic<int> g_passes{0};
std::atomic<bool> g_reportWasOverdue{true};

// The probe is overdue at every pass, so its reports count the passes.
void OnHang(ThreadRecord* record, const Time::Timestamp* now) {
    if (record == g_probe.load()) {
        ++g_passes;
        return;
    }
    if (record != g_watched.load()) {
        return;
    }
    if (*now - record->m_lastAlive.load() < record->m_heartbeatTimeout.load()) {
        g_reportWasOverdue = false;
    }
    ++g_hangReports;
}

// Two more passes: the second began after the call, so it saw everything
// the test did before it.
bool WaitForAWholePass() {
    const int seen = g_passes.load();
    return WaitUntil([seen] { return g_passes.load() >= seen + 2; });
}

TEST(WatchdogTest, ReportsAThreadOnlyOnceItsHeartbeatIsOverdue) {
    InitializeModule();
    g_hangReports = 0;
    g_passes = 0;
    g_reportWasOverdue = true;
    FakeClock clock(FakeClock::Sleeping::StandsStill);
    ThreadRecord* record = NewRecord(nullptr, nullptr, "Watched");
    ThreadRecord* probe = NewRecord(nullptr, nullptr, "Watchdog Probe");
    ASSERT_NE(record, nullptr);
    ASSERT_NE(probe, nullptr);
    g_watched = record;
    g_probe = probe;
    SetHangCallback(OnHang);
    SetHeartbeatTimeout(probe, kSecond);
    probe->m_lastAlive = 0;
    SetHeartbeatTimeout(record, 2 * kSecond);  // beats once, starts the watchdog

    clock.Advance(milliseconds(1500));
    ASSERT_TRUE(WaitForAWholePass());
    EXPECT_EQ(g_hangReports.load(), 0);

    clock.Advance(milliseconds(600));
    EXPECT_TRUE(WaitUntil([] { return g_hangReports.load() > 0; }));

    Heartbeat(record);
    ASSERT_TRUE(WaitForAWholePass());
    int settled = g_hangReports.load();
    ASSERT_TRUE(WaitForAWholePass());
    EXPECT_EQ(g_hangReports.load(), settled);

    SetHeartbeatTimeout(record, 0);
    clock.Advance(seconds(10));
    ASSERT_TRUE(WaitForAWholePass());
    settled = g_hangReports.load();
    ASSERT_TRUE(WaitForAWholePass());
    EXPECT_EQ(g_hangReports.load(), settled);
    EXPECT_TRUE(g_reportWasOverdue.load());

    StopWatchdog();
    SetHangCallback(nullptr);
    g_watched = nullptr;
    g_probe = nullptr;
    SetHeartbeatTimeout(probe, 0);
    Release(probe);
    Release(probe);
    Release(record);
    Release(record);
}

struct TimerState {
    std::atomic<int> calls{0};
    Time::Timestamp rearmIn = 0;  // 0: leave the timer due
};

Time::Timestamp OnTimer(void* userData, Timer* timer) {
    auto* state = static_cast<TimerState*>(userData);
    ++state->calls;
    return state->rearmIn ? timer->m_due + state->rearmIn : 0;
}

TEST(TimerThreadTest, TimersRunWhenDueAndAreRearmedByTheirAnswer) {
    InitializeModule();
    FakeClock clock(FakeClock::Sleeping::StandsStill);
    ASSERT_TRUE(StartTimerThread());
    TimerState later;
    later.rearmIn = kSecond;
    ASSERT_TRUE(AddTimerAt(OnTimer, &later, Time::Now() + kSecond / 2));
    TimerState always;
    ASSERT_TRUE(AddTimer(OnTimer, &always));

    // The timer left due runs at every pass, so its calls count the passes;
    // two more of them mean a whole pass since the last look.
    auto wholePass = [&] {
        const int seen = always.calls.load();
        return WaitUntil([&] { return always.calls.load() >= seen + 2; });
    };
    EXPECT_TRUE(WaitUntil([&] { return always.calls.load() >= 3; }));  // 0 leaves it due
    ASSERT_TRUE(wholePass());
    EXPECT_EQ(later.calls.load(), 0);

    clock.Advance(milliseconds(500));
    EXPECT_TRUE(WaitUntil([&] { return later.calls.load() == 1; }));
    ASSERT_TRUE(wholePass());
    EXPECT_EQ(later.calls.load(), 1);
    clock.Advance(seconds(1));
    EXPECT_TRUE(WaitUntil([&] { return later.calls.load() == 2; }));

    StopTimerThread();
    EXPECT_LE(clock.LongestSleepMicroseconds(), 100000u);
}

// A timer that stops the timer thread from its callback: the stop returns,
// the timer list is gone, and the thread can be started afresh.
TEST(TimerThreadTest, StopFromATimerCallbackReturns) {
    InitializeModule();
    FakeClock clock(FakeClock::Sleeping::StandsStill);
    struct Stopper {
        std::atomic<int> calls{0};
        std::atomic<bool> returned{false};
    } stopper;
    ASSERT_TRUE(AddTimer(
        [](void* userData, Timer*) -> Time::Timestamp {
            auto* s = static_cast<Stopper*>(userData);
            ++s->calls;
            StopTimerThread();
            s->returned = true;
            return 0;  // would leave it due, had the stop not removed it
        },
        &stopper));
    ASSERT_TRUE(WaitUntil([&] { return stopper.returned.load(); }));

    TimerState after;
    ASSERT_TRUE(AddTimer(OnTimer, &after));
    EXPECT_TRUE(WaitUntil([&] { return after.calls.load() >= 2; }));
    StopTimerThread();
    EXPECT_EQ(stopper.calls.load(), 1);
}

TEST(TimerThreadTest, SleepBetweenPassesStaysWithinOneToOneHundredMilliseconds) {
    constexpr Time::Timestamp kNow = 50 * kSecond;
    const struct {
        Time::Timestamp due;
        uint32_t sleep;
    } cases[] = {
        {kNow - 10 * kSecond, 1},  // long overdue: never a negative sleep
        {kNow, 1},
        {kNow + 300000, 1},        // less than a millisecond away
        {kNow + 40 * 1000000, 40},
        {kNow + 5 * kSecond, 100},
        {INT64_MAX, 100},          // no timers
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TimerSleepMilliseconds(kNow, c.due), c.sleep) << c.due;
    }
}

}  // namespace
}  // namespace Korvanta::Thread
