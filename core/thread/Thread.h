// Korvanta::Thread: the counted, named record of every thread the system
// starts, thread creation through one trampoline, joining, suspension,
// cooperative cancellation, the thread registry and heartbeats.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "core/time/Time.h"

namespace Korvanta::Lock {
class Event;
}

namespace Korvanta::Thread {

struct PoolWorker;

// The thread function: takes the argument, returns the thread's result.
using EntryFunction = uint32_t (*)(void* argument);

constexpr int32_t kStateSuspended = 0;  // made, not yet released to run
constexpr int32_t kStateRunning = 1;    // released to run
constexpr int32_t kStateFinished = -1;  // entry returned (or never ran after a cancel)

constexpr uint32_t kStartSuspended = 1;  // Create / RunOnThreadPool flags bit 0

// What became of a record's native thread; a thread is joined or detached,
// never both.
enum class NativeState : int32_t { None, Joinable, Joining, Joined, Detached };

// One heap block per thread: the record, then the name's characters.
struct ThreadRecord {
    pthread_t m_native{};
    std::atomic<uint32_t> m_reserved[2]{};
    void* m_argument = nullptr;
    EntryFunction m_entry = nullptr;
    std::atomic<int32_t> m_state{kStateSuspended};
    std::atomic<int32_t> m_refCount{2};
    std::atomic<uint32_t> m_result{0};
    // Set on a pool worker's own record and on the records of its jobs.
    std::atomic<PoolWorker*> m_worker{nullptr};
    std::atomic<Time::Timestamp> m_lastAlive{0};
    std::atomic<int64_t> m_heartbeatTimeout{0};  // nanoseconds; 0 = not watched
    std::atomic<bool> m_cancelRequested{false};
    std::atomic<NativeState> m_nativeState{NativeState::None};
    // Present only on the record of a job run on a pool; signalled when the
    // job has finished.
    Lock::Event* m_completion = nullptr;
    char* m_name = nullptr;
};

// Makes a record (state suspended, count 2: the creator's and the thread's)
// and enters it into the thread set. Null when memory runs out.
ThreadRecord* NewRecord(EntryFunction entry, void* argument, const char* name);
// Removes the record from the thread set and frees it; for records whose
// last reference has gone.
void FreeRecord(ThreadRecord* record);
// Drops one reference; the last one detaches a thread that was never joined,
// removes the record from the thread set and frees it. Always true.
bool Release(ThreadRecord* record);
// Adds a reference unless the record is already on its way out.
bool TryAddRef(ThreadRecord* record);

// Starts entry(argument) on a new thread named name. Flags bit 0 starts it
// suspended until Resume. A stack size of 0 takes the default stack size.
// The caller owns one reference to *outRecord. False (and *outRecord null)
// when the thread cannot be started.
bool Create(EntryFunction entry, void* argument, ThreadRecord** outRecord, const char* name,
            uint32_t flags, int32_t stackSize);
// Create with flags 0 and the default stack, keeping no reference.
bool CreateDetached(EntryFunction entry, void* argument, const char* name);
bool StartNative(ThreadRecord* record, uint32_t flags, int32_t stackSize);
void SetDefaultStackSize(int32_t bytes);

// Waits until the thread (or pooled job) has finished. True at once for null
// or a finished record.
bool Join(ThreadRecord* record);
// pthread_join of the record's own thread, once, whoever asks.
bool JoinNative(ThreadRecord* record);
// Releases a suspended thread or pooled job to run.
bool Resume(ThreadRecord* record);
bool Start(ThreadRecord* record);
// Asks the thread (or pooled job) to stop: it sees IsCancelRequested. One
// still suspended ends without running its entry. False for null.
bool Cancel(ThreadRecord* record);
// Null asks about the calling thread (or the job it is running).
bool IsCancelRequested(ThreadRecord* record);

bool IsRunning(const ThreadRecord* record);
int32_t GetState(const ThreadRecord* record);
uint32_t GetResult(const ThreadRecord* record);

// The calling thread's record: null on threads not started by Create, other
// than the main thread.
ThreadRecord* GetCurrentRecord();
// As GetCurrentRecord, but on a pool worker the record of its running job.
ThreadRecord* GetCurrent();
bool IsMainThread();
// "" when there is no record; null means the calling thread.
const char* GetName(const ThreadRecord* record);
pthread_t GetNativeHandle(const ThreadRecord* record);

// Calls visitor(record, userData) for every registered record, each kept
// alive by a reference of its own during the call, without the set's lock.
using ThreadVisitor = void (*)(ThreadRecord* record, void* userData);
void ForEachThread(ThreadVisitor visitor, void* userData);

// Heartbeats: null means the calling thread (on a pool worker, its job).
void Heartbeat(ThreadRecord* record);
// A non-zero timeout records a heartbeat and starts the watchdog.
void SetHeartbeatTimeout(ThreadRecord* record, uint64_t timeoutNanoseconds);
using HangCallback = void (*)(ThreadRecord* record, const Time::Timestamp* now);
void SetHangCallback(HangCallback callback);
// The watchdog reports, through the hang callback, every watched thread whose
// last heartbeat is at least its timeout old; one pass every 250 ms.
bool StartWatchdog();
// Ends the watchdog and waits for it; a later StartWatchdog starts afresh.
void StopWatchdog();

}  // namespace Korvanta::Thread
