// Heartbeats and the watchdog thread that reports, through the hang
// callback, every watched thread whose heartbeat is overdue.
#include <atomic>

#include "core/thread/ThreadModuleState.h"

namespace Korvanta::Thread {
namespace {

// Watches threads by comparing the time since their last heartbeat with their own timeout. A
// non-zero timeout starts one detached thread, which walks the thread set, calls the hang callback
// for overdue records and sleeps 250 ms between passes. The running flag asks that thread to go on
// or end; the stopped flag tells StopWatchdog that it has left its loop.
constexpr uint32_t kWatchdogPassMilliseconds = 250;

std::atomic<HangCallback> g_hangCallback{nullptr};
std::atomic<bool> g_watchdogRunning{false};
std::atomic<bool> g_watchdogStopped{false};

void CheckHeartbeat(ThreadRecord* record, void* userData) {
    const Time::Timestamp* now = static_cast<const Time::Timestamp*>(userData);
    int64_t timeout = record->m_heartbeatTimeout.load(std::memory_order_acquire);
    if (timeout == 0) {
        return;
    }
    // With a timeout of 1000 and a last heartbeat at 5000, a pass at 6000 reports the thread, and
    // so does each later pass until a new heartbeat. A heartbeat newer than the pass gives a
    // negative silence.
    int64_t silent = *now - record->m_lastAlive.load(std::memory_order_acquire);
    if (silent >= timeout) {
        HangCallback callback = g_hangCallback.load(std::memory_order_acquire);
        if (callback) {
            callback(record, now);
        }
    }
}

uint32_t WatchdogMain(void*) {
    while (g_watchdogRunning.load(std::memory_order_acquire)) {
        Time::Timestamp now = Time::Now();
        ForEachThread(CheckHeartbeat, &now);
        Time::Sleep(kWatchdogPassMilliseconds);
    }
    g_watchdogStopped.store(true, std::memory_order_release);
    return 0;
}

}  // namespace

void Heartbeat(ThreadRecord* record) {
    if (!record) {
        record = GetCurrent();
    }
    if (record) {
        record->m_lastAlive.store(Time::Now(), std::memory_order_release);
    }
}

void SetHeartbeatTimeout(ThreadRecord* record, uint64_t timeoutNanoseconds) {
    if (!record) {
        record = GetCurrent();
    }
    if (!record) {
        return;
    }
    record->m_heartbeatTimeout.store(static_cast<int64_t>(timeoutNanoseconds), std::memory_order_release);
    // A timeout of 0 only ends the watching of this record; the watchdog thread keeps running.
    if (timeoutNanoseconds != 0) {
        Heartbeat(record);
        StartWatchdog();
    }
}

void SetHangCallback(HangCallback callback) { g_hangCallback.store(callback, std::memory_order_release); }

bool StartWatchdog() {
    bool idle = false;
    if (!g_watchdogRunning.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) {
        return true;
    }
    // Reset before the new thread exists; left set from an earlier run, it would let StopWatchdog
    // return too early.
    g_watchdogStopped.store(false, std::memory_order_release);
    if (!CreateDetached(WatchdogMain, nullptr, nullptr)) {
        g_watchdogRunning.store(false, std::memory_order_release);
        return false;
    }
    return true;
}

void StopWatchdog() {
    // Only the caller that clears the flag waits. It must not be the hang callback, which runs on
    // the watchdog thread and would wait for itself.
    if (!g_watchdogRunning.exchange(false, std::memory_order_acq_rel)) {
        return;
    }
    while (!g_watchdogStopped.load(std::memory_order_acquire)) {
        Time::Sleep(1);
    }
}

}  // namespace Korvanta::Thread
