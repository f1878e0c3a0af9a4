// Thread pools: starting and ending workers, handing one job at a time to a
// worker through its start and done events, the worker loop, and the
// process default pool.
#include "core/threadpool/ThreadPool.h"

#include <new>

#include "core/lock/Atomic.h"

namespace Korvanta::Thread {
namespace {

constexpr const char* kWorkerName = "Korvanta Thread Pool Worker";

// Never destroyed: the thread module's cleanup uses it from exit-time
// destructors.
Lock::Mutex g_defaultPoolMutex;
Lock::OnceRecord g_defaultPoolMutexOnce;
ThreadPool* g_defaultPool = nullptr;  // guarded by g_defaultPoolMutex

Lock::Mutex* DefaultPoolMutex() {
    Lock::CallOnce(
        &g_defaultPoolMutexOnce, [](void*) { Lock::MutexCreate(&g_defaultPoolMutex); }, nullptr);
    return &g_defaultPoolMutex;
}

// Waits until the worker is idle, waiting on its start event. False when the
// worker has stopped; the done signal is passed on so that every other waiter
// learns it too.
bool WaitIdle(PoolWorker* worker) {
    if (worker->m_stopped.load(std::memory_order_acquire)) {
        return false;
    }
    if (!worker->m_done.Wait()) {
        return false;
    }
    if (worker->m_stopped.load(std::memory_order_acquire)) {
        worker->m_done.Signal();
        return false;
    }
    return true;
}

// Both references of a job record that never reached a worker.
void DropJobRecord(ThreadRecord* job) {
    Release(job);
    Release(job);
}

}  // namespace

uint32_t PoolWorkerMain(void* argument) {
    PoolWorker* worker = static_cast<PoolWorker*>(argument);
    for (;;) {
        worker->m_done.Signal();
        ThreadRecord* job = nullptr;
        bool run = true;
        for (;;) {
            if (worker->m_stopRequested.load(std::memory_order_acquire)) {
                // A job handed over before the pool closed still completes;
                // one never released to run ends without running, so that
                // nobody waits on it for ever.
                job = worker->m_job.load(std::memory_order_acquire);
                run = job && job->m_state.load(std::memory_order_acquire) != kStateSuspended;
                break;
            }
            if (!worker->m_start.Wait()) {
                Time::Sleep(1);
                continue;
            }
            job = worker->m_job.load(std::memory_order_acquire);
            if (job && (job->m_state.load(std::memory_order_acquire) != kStateSuspended ||
                        job->m_cancelRequested.load(std::memory_order_acquire))) {
                break;
            }
        }
        if (!job) {
            break;
        }
        uint32_t result = 0;
        if (run && !job->m_cancelRequested.load(std::memory_order_acquire)) {
            job->m_state.store(kStateRunning, std::memory_order_release);
            result = worker->m_function(worker->m_argument);
        }
        job->m_result.store(result, std::memory_order_release);
        // Idle again before the job reports done, so a caller that has
        // joined the job can have this worker at once.
        if (!worker->m_orphaned.load(std::memory_order_acquire)) {
            worker->m_pool->ReturnIdle(worker);
        }
        worker->m_function = nullptr;
        worker->m_argument = nullptr;
        worker->m_job.store(nullptr, std::memory_order_release);
        job->m_state.store(kStateFinished, std::memory_order_release);
        job->m_completion->Signal();
        Release(job);
    }
    if (worker->m_orphaned.load(std::memory_order_acquire)) {
        // Nobody else holds this worker any more; the thread's own reference
        // keeps the record until the thread has ended.
        ThreadRecord* record = worker->m_record;
        record->m_worker.store(nullptr, std::memory_order_release);
        delete worker;
        Release(record);
        return 0;
    }
    worker->m_stopped.store(true, std::memory_order_release);
    worker->m_done.Signal();
    return 0;
}

bool ThreadPool::Init(uint32_t initialCount, uint32_t maximumCount, uint32_t config0, uint32_t config1) {
    std::lock_guard<Lock::RecursiveMutex> lock(m_mutex);
    m_initialCount = initialCount;
    m_maximumCount = maximumCount;
    m_configuration[0] = config0;
    m_configuration[1] = config1;
    m_acceptingWork = true;
    for (uint32_t i = 0; i < initialCount; ++i) {
        PoolWorker* worker = InitWorker();
        if (!worker) {
            return false;
        }
        if (!StartWorker(worker, 0)) {
            DestroyWorker(worker);
            return false;
        }
        m_allWorkers.push_back(worker);
        m_idleWorkers.push_back(worker);
    }
    return true;
}

void ThreadPool::SetConfiguration(uint32_t word0, uint32_t word1) {
    std::lock_guard<Lock::RecursiveMutex> lock(m_mutex);
    m_configuration[0] = word0;
    m_configuration[1] = word1;
    auto copy = [&](std::atomic<uint32_t>* words) {
        words[0].store(word0, std::memory_order_relaxed);
        words[1].store(word1, std::memory_order_relaxed);
    };
    for (PoolWorker* worker : m_allWorkers) {
        copy(worker->m_reserved);
        if (worker->m_record) {
            copy(worker->m_record->m_reserved);
        }
    }
    for (PoolWorker* worker : m_idleWorkers) {
        copy(worker->m_reserved);
    }
}

PoolWorker* ThreadPool::InitWorker() {
    PoolWorker* worker = new (std::nothrow) PoolWorker;
    if (!worker) {
        return nullptr;
    }
    if (!worker->m_start.Create() || !worker->m_done.Create()) {
        delete worker;
        return nullptr;
    }
    return worker;
}

bool ThreadPool::StartWorker(PoolWorker* worker, int32_t stackSize) {
    worker->m_pool = this;
    ThreadRecord* record = nullptr;
    // Suspended until the record carries its worker link, which GetCurrent
    // on the worker reads.
    if (!Create(PoolWorkerMain, worker, &record, kWorkerName, kStartSuspended, stackSize)) {
        return false;
    }
    record->m_worker.store(worker, std::memory_order_release);
    worker->m_record = record;
    Resume(record);
    return true;
}

void ThreadPool::DestroyWorker(PoolWorker* worker) {
    if (worker->m_record) {
        if (worker->m_record == GetCurrentRecord()) {
            // The worker's own job is destroying the pool: it cannot wait for
            // itself, and its state must outlive this call.
            worker->m_orphaned.store(true, std::memory_order_release);
            worker->m_stopRequested.store(true, std::memory_order_release);
            return;
        }
        worker->m_stopRequested.store(true, std::memory_order_release);
        worker->m_start.Signal();
        if (!Join(worker->m_record)) {
            return;
        }
        Release(worker->m_record);
        worker->m_record = nullptr;
    }
    delete worker;
}

PoolWorker* ThreadPool::AcquireWorker(int32_t stackSize) {
    std::lock_guard<Lock::RecursiveMutex> lock(m_mutex);
    if (!m_acceptingWork) {
        return nullptr;
    }
    if (!m_idleWorkers.empty()) {
        PoolWorker* worker = m_idleWorkers.back();
        m_idleWorkers.pop_back();
        return worker;
    }
    if (m_maximumCount != 0 && m_allWorkers.size() >= m_maximumCount) {
        return nullptr;
    }
    PoolWorker* worker = InitWorker();
    if (!worker) {
        return nullptr;
    }
    if (!StartWorker(worker, stackSize)) {
        DestroyWorker(worker);
        return nullptr;
    }
    m_allWorkers.push_back(worker);
    return worker;
}

void ThreadPool::ReturnIdle(PoolWorker* worker) {
    std::lock_guard<Lock::RecursiveMutex> lock(m_mutex);
    if (m_acceptingWork) {
        m_idleWorkers.push_back(worker);
    }
}

// The hand-over happens under the pool's mutex, so Destroy sees each worker
// either before it was given a job or with the job fully handed over.
bool ThreadPool::Run(EntryFunction function, void* argument, ThreadRecord** outRecord, uint32_t flags,
                     int32_t stackSize) {
    if (outRecord) {
        *outRecord = nullptr;
    }
    if (!function) {
        return false;
    }
    ThreadRecord* job = NewRecord(function, argument, nullptr);
    if (!job) {
        return false;
    }
    job->m_completion = new (std::nothrow) Lock::Event;
    if (!job->m_completion || !job->m_completion->Create()) {
        DropJobRecord(job);
        return false;
    }
    std::lock_guard<Lock::RecursiveMutex> lock(m_mutex);
    PoolWorker* worker = AcquireWorker(stackSize);
    if (!worker) {
        DropJobRecord(job);
        return false;
    }
    if (!WaitIdle(worker)) {
        DropJobRecord(job);
        return false;
    }
    bool suspended = (flags & kStartSuspended) != 0;
    job->m_state.store(suspended ? kStateSuspended : kStateRunning, std::memory_order_release);
    job->m_worker.store(worker, std::memory_order_release);
    worker->m_function = function;
    worker->m_argument = argument;
    worker->m_job.store(job, std::memory_order_release);
    if (outRecord) {
        *outRecord = job;
    } else {
        Release(job);
    }
    if (!suspended) {
        worker->m_start.Signal();
    }
    return true;
}

void ThreadPool::Destroy() {
    std::vector<PoolWorker*> workers;
    {
        std::lock_guard<Lock::RecursiveMutex> lock(m_mutex);
        m_acceptingWork = false;
        m_idleWorkers.clear();
        workers.swap(m_allWorkers);
    }
    for (PoolWorker* worker : workers) {
        DestroyWorker(worker);
    }
}

bool ThreadPool::IsAcceptingWork() {
    std::lock_guard<Lock::RecursiveMutex> lock(m_mutex);
    return m_acceptingWork;
}

uint32_t ThreadPool::WorkerCount() {
    std::lock_guard<Lock::RecursiveMutex> lock(m_mutex);
    return static_cast<uint32_t>(m_allWorkers.size());
}

void ThreadPool::Free(ThreadPool* pool) {
    if (!pool) {
        return;
    }
    {
        Lock::ScopedMutex lock(DefaultPoolMutex());
        if (g_defaultPool == pool) {
            g_defaultPool = nullptr;
        }
    }
    pool->Destroy();
    delete pool;
}

bool CreateThreadPool(ThreadPool** outPool, uint32_t initialCount, uint32_t maximumCount, uint32_t reserved0,
                      uint32_t reserved1, uint32_t config0, uint32_t config1) {
    *outPool = nullptr;
    if (reserved0 != 0 || reserved1 != 0) {
        return false;
    }
    ThreadPool* pool = new (std::nothrow) ThreadPool;
    if (!pool) {
        return false;
    }
    if (!pool->Init(initialCount, maximumCount, config0, config1)) {
        ThreadPool::Free(pool);
        return false;
    }
    *outPool = pool;
    return true;
}

ThreadPool* CreateDefaultThreadPool() {
    Lock::ScopedMutex lock(DefaultPoolMutex());
    if (!g_defaultPool) {
        CreateThreadPool(&g_defaultPool, 1, 0, 0, 0, 1, 0);
    }
    return g_defaultPool;
}

void FreeDefaultThreadPool() {
    ThreadPool* pool = nullptr;
    {
        Lock::ScopedMutex lock(DefaultPoolMutex());
        pool = g_defaultPool;
        g_defaultPool = nullptr;
    }
    ThreadPool::Free(pool);
}

bool RunOnThreadPool(ThreadPool* pool, EntryFunction function, void* argument, ThreadRecord** outRecord,
                     uint32_t flags, int32_t stackSize) {
    if (pool) {
        return pool->Run(function, argument, outRecord, flags, stackSize);
    }
    // Held for the whole run so that the default pool cannot be freed under
    // a caller.
    Lock::ScopedMutex lock(DefaultPoolMutex());
    ThreadPool* defaultPool = CreateDefaultThreadPool();
    if (!defaultPool) {
        if (outRecord) {
            *outRecord = nullptr;
        }
        return false;
    }
    return defaultPool->Run(function, argument, outRecord, flags, stackSize);
}

bool RunOnThreadPool(EntryFunction function, void* argument, ThreadRecord** outRecord) {
    return RunOnThreadPool(nullptr, function, argument, outRecord, 0, 0);
}

bool RunOnThreadPoolDetached(ThreadPool* pool, EntryFunction function, void* argument, uint32_t flags,
                             int32_t stackSize) {
    return RunOnThreadPool(pool, function, argument, nullptr, flags, stackSize);
}

bool RunOnThreadPoolDetached(EntryFunction function, void* argument) {
    return RunOnThreadPoolDetached(nullptr, function, argument, 0, 0);
}

}  // namespace Korvanta::Thread
