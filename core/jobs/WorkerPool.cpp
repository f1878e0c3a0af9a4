// Submitting jobs to the worker threads, collecting the finished ones and
// pumping one pool.
#include "core/jobs/WorkerPool.h"

#include <new>

#include "core/time/Time.h"

namespace Korvanta::Jobs {

namespace {

struct JobTask {
    Job* job;
    Util::ThreadSafeQueue<Job*>* finished;
};

uint32_t RunJobTask(void* argument) {
    JobTask* task = static_cast<JobTask*>(argument);
    task->job->Execute();
    // The queue's lock publishes the job's output and flags to the thread
    // that takes it.
    task->finished->Push(task->job);
    Time::Sleep(0);
    delete task;
    return 0;
}

}  // namespace

WorkerPool::WorkerPool(int32_t threadCount) : m_threadCount(threadCount) {
    uint32_t count = threadCount > 0 ? static_cast<uint32_t>(threadCount) : 0;
    if (!Thread::CreateThreadPool(&m_threadPool, count, count, 0, 0, 1, 0)) {
        m_threadPool = nullptr;  // Run then fails and jobs stay queued
    }
}

WorkerPool::~WorkerPool() {
    // The workers go first: a job still running pushes onto the finished
    // queue, which must outlive it.
    Thread::ThreadPool::Free(m_threadPool);
    m_threadPool = nullptr;
    DrainFinished();
}

bool WorkerPool::Run(Thread::EntryFunction function, void* argument) {
    if (!m_threadPool) {
        return false;
    }
    return Thread::RunOnThreadPoolDetached(m_threadPool, function, argument, 0, 0);
}

bool WorkerPool::Submit(const RefPtr<Job>& job) {
    if (!job || IsStopping()) {
        return false;
    }
    JobTask* task = new (std::nothrow) JobTask{job.get(), &m_finished};
    if (!task) {
        return false;
    }
    job->AddRef();
    if (job->RunsOnSubmittingThread()) {
        RunJobTask(task);
    } else if (!Run(RunJobTask, task)) {
        job->Release();
        delete task;
        return false;
    }
    m_outstanding.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

RefPtr<Job> WorkerPool::TakeNextJob() {
    Job* job = nullptr;
    if (!m_finished.TryPop(job)) {
        return nullptr;
    }
    m_outstanding.fetch_sub(1, std::memory_order_acq_rel);
    RefPtr<Job> taken(job);
    job->Release();  // the reference held since submission
    if (IsStopping()) {
        return nullptr;
    }
    return taken;
}

void WorkerPool::DrainFinished() {
    Job* job = nullptr;
    while (m_finished.TryPop(job)) {
        m_outstanding.fetch_sub(1, std::memory_order_acq_rel);
        job->Release();
    }
}

bool WorkerPool::Pump() {
    if (IsStopping()) {
        DrainFinished();
    }
    for (int32_t i = 0; i < m_threadCount && !m_ready.IsEmpty(); ++i) {
        if (Submit(m_ready.Front())) {
            m_ready.PopFront();
        }
    }
    return GetOutstandingCount() != 0 || !m_ready.IsEmpty() || !m_finished.IsEmpty();
}

void WorkerPool::Stop() {
    m_ready.Clear();
    m_stopping.store(true, std::memory_order_release);
    DrainFinished();
}

void WorkerPool::Restart() {
    m_stopping.store(false, std::memory_order_release);
}

void WorkerPool::Enqueue(const RefPtr<Job>& job) {
    m_ready.Push(job);
}

bool WorkerPool::FinishCancelled(const RefPtr<Job>& job) {
    if (!job || !job->Cancelled()) {
        return false;
    }
    job->Execute();  // fails without running the job's work
    job->AddRef();
    m_finished.Push(job.get());
    m_outstanding.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

int32_t WorkerPool::GetQueuedCount() const {
    return static_cast<int32_t>(m_ready.Size());
}

int32_t WorkerPool::GetRunningCount() const {
    return GetOutstandingCount() - static_cast<int32_t>(m_finished.Size());
}

int32_t WorkerPool::GetFinishedCount() const {
    return static_cast<int32_t>(m_finished.Size());
}

}  // namespace Korvanta::Jobs
