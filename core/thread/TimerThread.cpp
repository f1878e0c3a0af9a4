// The timer thread: a pass over the timer list at most every 100 ms, calling
// each timer whose due time has come.
#include "core/thread/TimerThread.h"

#include <atomic>
#include <deque>
#include <limits>

#include "core/lock/Mutex.h"
#include "core/thread/Thread.h"

namespace Korvanta::Thread {
namespace {

constexpr uint32_t kLongestSleepMilliseconds = 100;
constexpr int64_t kNanosPerMillisecond = 1000000;

// A deque keeps each timer where it is while callbacks add timers.
struct TimerList {
    Lock::RecursiveMutex mutex;
    std::deque<Timer> timers;
    uint64_t clears = 0;  // counts StopTimerThread's clearing of the list
};

// Made on first use and never destroyed: a detached timer thread may still
// be running while exit-time destructors run.
TimerList& Timers() {
    static TimerList* list = new TimerList;
    return *list;
}

// Each start of the timer thread is a new run; a thread leaves its loop once
// its run is no longer the current one, even if a later start has already
// set the running flag again.
std::atomic<bool> g_timerRunning{false};
std::atomic<uint64_t> g_timerRun{0};
std::atomic<int32_t> g_timerThreads{0};  // timer threads not yet ended
thread_local bool t_onTimerThread = false;

bool IsCurrentRun(uint64_t run) {
    return g_timerRunning.load(std::memory_order_acquire) &&
           g_timerRun.load(std::memory_order_acquire) == run;
}

uint32_t TimerMain(void* argument) {
    const uint64_t run = reinterpret_cast<uintptr_t>(argument);
    t_onTimerThread = true;
    while (IsCurrentRun(run)) {
        Time::Timestamp now = Time::Now();
        Time::Timestamp earliest = std::numeric_limits<Time::Timestamp>::max();
        {
            TimerList& list = Timers();
            std::lock_guard<Lock::RecursiveMutex> lock(list.mutex);
            const uint64_t clears = list.clears;
            for (size_t i = 0; i < list.timers.size(); ++i) {
                Timer& timer = list.timers[i];
                if (now >= timer.m_due) {
                    Time::Timestamp next = timer.m_callback(timer.m_userData, &timer);
                    if (list.clears != clears) {
                        break;  // the callback stopped the timers: this one is gone
                    }
                    if (next != 0) {
                        timer.m_due = next;
                    }
                }
                if (timer.m_due < earliest) {
                    earliest = timer.m_due;
                }
            }
        }
        if (!IsCurrentRun(run)) {
            break;
        }
        Time::Sleep(TimerSleepMilliseconds(now, earliest));
    }
    t_onTimerThread = false;
    g_timerThreads.fetch_sub(1, std::memory_order_acq_rel);
    return 0;
}

}  // namespace

// A due time already passed gives a zero or negative distance; it must not
// reach the sleep as a huge unsigned count.
uint32_t TimerSleepMilliseconds(Time::Timestamp now, Time::Timestamp earliestDue) {
    if (earliestDue <= now) {
        return 1;
    }
    uint64_t distance = static_cast<uint64_t>(earliestDue) - static_cast<uint64_t>(now);
    uint64_t milliseconds = distance / kNanosPerMillisecond;
    if (milliseconds < 1) {
        return 1;
    }
    return milliseconds > kLongestSleepMilliseconds ? kLongestSleepMilliseconds
                                                     : static_cast<uint32_t>(milliseconds);
}

bool StartTimerThread() {
    bool idle = false;
    if (!g_timerRunning.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) {
        return true;
    }
    const uint64_t run = g_timerRun.fetch_add(1, std::memory_order_acq_rel) + 1;
    g_timerThreads.fetch_add(1, std::memory_order_acq_rel);
    if (!CreateDetached(TimerMain, reinterpret_cast<void*>(static_cast<uintptr_t>(run)), nullptr)) {
        g_timerThreads.fetch_sub(1, std::memory_order_acq_rel);
        g_timerRunning.store(false, std::memory_order_release);
        return false;
    }
    return true;
}

bool AddTimerAt(TimerCallback callback, void* userData, Time::Timestamp due) {
    if (!callback) {
        return false;
    }
    TimerList& list = Timers();
    std::lock_guard<Lock::RecursiveMutex> lock(list.mutex);
    list.timers.push_back(Timer{due, callback, userData});
    return true;
}

bool AddTimer(TimerCallback callback, void* userData) {
    if (!StartTimerThread()) {
        return false;
    }
    return AddTimerAt(callback, userData, Time::Now());
}

// From a timer callback the timer thread cannot be waited for: it ends as
// soon as the callback returns.
void StopTimerThread() {
    if (g_timerRunning.exchange(false, std::memory_order_acq_rel) && !t_onTimerThread) {
        while (g_timerThreads.load(std::memory_order_acquire) > 0) {
            Time::Sleep(1);
        }
    }
    TimerList& list = Timers();
    std::lock_guard<Lock::RecursiveMutex> lock(list.mutex);
    list.timers.clear();
    ++list.clears;
}

}  // namespace Korvanta::Thread
