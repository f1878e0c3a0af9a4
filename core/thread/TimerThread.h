// Korvanta::Thread timers: callbacks run on one timer thread when their due
// time has come; each answers its next due time.
#pragma once

#include "core/time/Time.h"

namespace Korvanta::Thread {

struct Timer;
// Answers the timer's next due time, or 0 to leave it due.
using TimerCallback = Time::Timestamp (*)(void* userData, Timer* timer);

struct Timer {
    Time::Timestamp m_due;
    TimerCallback m_callback;
    void* m_userData;
};

// Starts the timer thread once. True when it runs.
bool StartTimerThread();
// Starts the timer thread if needed and adds a timer due now.
bool AddTimer(TimerCallback callback, void* userData);
// Adds a timer with the given due time.
bool AddTimerAt(TimerCallback callback, void* userData, Time::Timestamp due);
// Ends the timer thread, waits for it and forgets every timer. From a timer
// callback it returns at once; the thread ends after that callback.
void StopTimerThread();

// How long the timer thread sleeps after a pass: until the earliest due time,
// in whole milliseconds, kept within 1 to 100 ms.
uint32_t TimerSleepMilliseconds(Time::Timestamp now, Time::Timestamp earliestDue);

}  // namespace Korvanta::Thread
