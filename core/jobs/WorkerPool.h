// Korvanta::Jobs::WorkerPool: runs ready jobs on a thread pool of its own and
// collects them when their work is done. The pool is pumped, never signalled:
// the thread that owns it calls Pump until it reports no more work.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/jobs/Job.h"
#include "core/thread/Thread.h"
#include "core/threadpool/ThreadPool.h"
#include "core/util/ThreadSafeQueue.h"

namespace Korvanta::Jobs {

class WorkerPool {
public:
    // A thread pool with thread-count workers that never grows beyond them.
    explicit WorkerPool(int32_t threadCount);
    // Ends the workers (each after its running job), then releases every
    // finished job and every job still waiting.
    virtual ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs function(argument) on the pool's threads without keeping a record.
    virtual bool Run(Thread::EntryFunction function, void* argument);

    // Starts the job now (on the calling thread when the job asks for it, on
    // a worker otherwise). False when stopping or when no worker is free.
    bool Submit(const RefPtr<Job>& job);
    // The next job whose work is done, or null; while stopping, finished jobs
    // are released and null is answered.
    RefPtr<Job> TakeNextJob();
    // Submits waiting jobs, at most one per thread; true while jobs are
    // waiting, running or finished and not yet taken.
    bool Pump();
    // Drops the waiting jobs, refuses new submissions and releases the
    // finished ones; running jobs finish and are released when taken.
    void Stop();
    void Restart();

    // A job appended here waits for Pump to submit it.
    void Enqueue(const RefPtr<Job>& job);
    // A cancelled job is not run: it fails at once and goes straight onto
    // the finished queue, as if a worker had been through it. False for a
    // job that is not cancelled.
    bool FinishCancelled(const RefPtr<Job>& job);

    int32_t GetQueuedCount() const;
    int32_t GetRunningCount() const;
    int32_t GetFinishedCount() const;
    // Jobs submitted and not yet taken off the finished queue.
    int32_t GetOutstandingCount() const { return m_outstanding.load(std::memory_order_acquire); }
    int32_t GetThreadCount() const { return m_threadCount; }
    bool IsStopping() const { return m_stopping.load(std::memory_order_acquire); }

private:
    void DrainFinished();

    int32_t m_threadCount;
    // Changed only by the pumping thread; atomic because the counts may be
    // read from anywhere.
    std::atomic<int32_t> m_outstanding{0};
    std::atomic<bool> m_stopping{false};
    Thread::ThreadPool* m_threadPool = nullptr;
    Util::ThreadSafeQueue<RefPtr<Job>> m_ready;
    // Each job here still holds the reference taken when it was submitted.
    Util::ThreadSafeQueue<Job*> m_finished;
};

}  // namespace Korvanta::Jobs
