// Korvanta::Thread::ThreadPool: reusable "Korvanta Thread Pool Worker"
// threads that run one function at a time, each run answering a thread record
// that can be joined, resumed or released; and the process default pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/lock/Event.h"
#include "core/lock/Mutex.h"
#include "core/thread/Thread.h"

namespace Korvanta::Thread {

class ThreadPool;

struct PoolWorker {
    ThreadRecord* m_record = nullptr;  // the worker's own thread
    ThreadPool* m_pool = nullptr;
    Lock::Event m_start;  // a job is ready, or the worker must end
    Lock::Event m_done;   // the worker is idle (and, once stopped, stays so)
    std::atomic<ThreadRecord*> m_job{nullptr};
    // Written by the pool while the worker is idle, before m_job is set.
    EntryFunction m_function = nullptr;
    void* m_argument = nullptr;
    std::atomic<uint32_t> m_reserved[2]{};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_stopped{false};
    // Set when the worker's own job destroyed the pool: the pool is gone, and
    // the worker frees itself when its thread ends.
    std::atomic<bool> m_orphaned{false};
};

class ThreadPool {
public:
    ThreadPool() = default;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Starts the initial workers; a maximum of 0 means no maximum. False when
    // a worker cannot be started.
    bool Init(uint32_t initialCount, uint32_t maximumCount, uint32_t config0, uint32_t config1);
    void SetConfiguration(uint32_t word0, uint32_t word1);
    // An idle worker, or a new one while the maximum allows; null when the
    // pool does not accept work or is full.
    PoolWorker* AcquireWorker(int32_t stackSize);
    // Hands function(argument) to a worker; see RunOnThreadPool.
    bool Run(EntryFunction function, void* argument, ThreadRecord** outRecord, uint32_t flags,
             int32_t stackSize);
    // Stops accepting work and ends every worker, after its running job.
    void Destroy();
    bool IsAcceptingWork();
    uint32_t WorkerCount();

    // Destroy and free; the default pool is also forgotten.
    static void Free(ThreadPool* pool);

    static PoolWorker* InitWorker();
    bool StartWorker(PoolWorker* worker, int32_t stackSize);
    // Ends the worker's thread (a running job first completes; a job never
    // released to run ends unrun) and frees the worker. Called from the
    // worker's own job, it leaves the worker to end and free itself after
    // the job, without touching the pool again.
    static void DestroyWorker(PoolWorker* worker);

private:
    friend uint32_t PoolWorkerMain(void* argument);
    void ReturnIdle(PoolWorker* worker);

    uint32_t m_initialCount = 0;
    uint32_t m_maximumCount = 0;
    bool m_acceptingWork = false;  // guarded by m_mutex
    Lock::RecursiveMutex m_mutex;
    std::vector<PoolWorker*> m_allWorkers;
    std::vector<PoolWorker*> m_idleWorkers;
    uint32_t m_configuration[2] = {0, 0};
};

// False when a reserved word is not 0 or the pool cannot start.
bool CreateThreadPool(ThreadPool** outPool, uint32_t initialCount, uint32_t maximumCount, uint32_t reserved0,
                      uint32_t reserved1, uint32_t config0, uint32_t config1);
// The process default pool (one initial worker, no maximum), made on first
// call; null when it cannot be made.
ThreadPool* CreateDefaultThreadPool();
// Destroys the default pool when it exists (the thread module's cleanup).
void FreeDefaultThreadPool();

// Runs function(argument) on a worker of the pool (null: the default pool).
// The caller owns one reference to *outRecord; flags bit 0 keeps the job
// suspended until Resume. False when no worker can be had.
bool RunOnThreadPool(ThreadPool* pool, EntryFunction function, void* argument, ThreadRecord** outRecord,
                     uint32_t flags, int32_t stackSize);
bool RunOnThreadPool(EntryFunction function, void* argument, ThreadRecord** outRecord);
// The same, keeping no record.
bool RunOnThreadPoolDetached(ThreadPool* pool, EntryFunction function, void* argument, uint32_t flags,
                             int32_t stackSize);
bool RunOnThreadPoolDetached(EntryFunction function, void* argument);

}  // namespace Korvanta::Thread
