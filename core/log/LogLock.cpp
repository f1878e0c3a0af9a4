// The log's state and its lifecycle: the once-made lock, starting the log
// (start time and flush thread) on the first lock, and the cleanup after
// which every call does nothing.
#include "core/CoreTesting.h"
#include "core/lock/Atomic.h"
#include "core/log/LogState.h"

namespace Korvanta::Log {
namespace {

// Constant-initialised and trivially destructible, so exit-time code that
// logs after the cleanup still finds it.
constinit LogState g_state;
Lock::OnceRecord g_stateOnce;

void MakeState(void*) {
    Lock::MutexCreate(&g_state.m_mutex);
}

// Status 0 to 1 under the lock, so only one caller starts the flush thread.
void Start(LogState* state) {
    Lock::MutexEnter(&state->m_mutex);
    if (state->m_status.load(std::memory_order_acquire) == kStatusNotStarted) {
        state->m_startTime = Time::Now();
        state->m_status.store(kStatusRunning, std::memory_order_release);
        state->m_flushThreadStarted.store(true, std::memory_order_release);
        Thread::ThreadRecord* record = nullptr;
        if (Thread::Create(FlushThreadMain, nullptr, &record, nullptr, 0, kFlushThreadStack)) {
            state->m_flushThread = record;
        }
    }
    Lock::MutexLeave(&state->m_mutex);
}

}  // namespace

LogState* EnsureFileTable() {
    Lock::CallOnce(&g_stateOnce, MakeState, nullptr);
    return &g_state;
}

bool LockTable(int32_t channel) {
    if (channel < 0) {
        return false;
    }
    LogState* state = EnsureFileTable();
    if (state->m_status.load(std::memory_order_acquire) == kStatusShutDown) {
        return false;
    }
    Lock::MutexEnter(&state->m_mutex);
    // The cleanup may have run while this caller waited for the lock.
    if (state->m_status.load(std::memory_order_acquire) == kStatusShutDown || !GrowChannelTable(channel)) {
        Lock::MutexLeave(&state->m_mutex);
        return false;
    }
    return true;
}

bool Lock(int32_t channel) {
    if (channel < 0) {
        return false;
    }
    LogState* state = EnsureFileTable();
    if (state->m_status.load(std::memory_order_acquire) == kStatusNotStarted) {
        Start(state);
    }
    return LockTable(channel);
}

void Unlock() {
    Lock::MutexLeave(&g_state.m_mutex);
}

void Cleanup() {
    LogState* state = EnsureFileTable();
    Thread::ThreadRecord* flushThread = nullptr;
    {
        // Waits for a writer in progress; later ones see the status and leave.
        Lock::ScopedMutex lock(&state->m_mutex);
        if (state->m_status.exchange(kStatusShutDown, std::memory_order_acq_rel) == kStatusShutDown) {
            return;
        }
        flushThread = state->m_flushThread;
        state->m_flushThread = nullptr;
    }
    if (flushThread) {
        Thread::Join(flushThread);
        Thread::Release(flushThread);
    }
    Lock::ScopedMutex lock(&state->m_mutex);
    CloseIdleFiles(true);
    for (FileSlot& slot : state->m_slots) {
        slot = FileSlot{};
    }
    FreeNamePool();
    FreeChannelTable();
}

void ResetForTesting() {
    Cleanup();
    LogState* state = EnsureFileTable();
    Lock::ScopedMutex lock(&state->m_mutex);
    state->m_startTime = 0;
    state->m_flushThreadStarted.store(false, std::memory_order_release);
    state->m_flushThreadEnded.store(false, std::memory_order_release);
    state->m_textCallback.store(nullptr, std::memory_order_release);
    state->m_status.store(kStatusNotStarted, std::memory_order_release);
}

}  // namespace Korvanta::Log
