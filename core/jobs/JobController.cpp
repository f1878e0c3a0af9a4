// Routing jobs to pools by kind, running graphs, pumping completions and
// stopping or waiting for every pool.
#include "core/jobs/JobController.h"

#include <mutex>
#include <new>

#include "core/time/Time.h"

namespace Korvanta::Jobs {

using Hold = std::lock_guard<Lock::RecursiveMutex>;

JobController::~JobController() {
    Hold hold(m_mutex);
    m_pools.clear();
}

WorkerPool* JobController::CreateWorkerPool(int32_t threadCount) {
    return new (std::nothrow) WorkerPool(threadCount);
}

int32_t JobController::AddWorkerPool(int32_t threadCount) {
    Hold hold(m_mutex);
    WorkerPool* pool = CreateWorkerPool(threadCount);
    if (!pool) {
        return -1;
    }
    m_pools.emplace_back(pool);
    return static_cast<int32_t>(m_pools.size()) - 1;
}

void JobController::SetKindPool(int32_t kind, int32_t poolIndex) {
    Hold hold(m_mutex);
    m_kindPools[kind] = poolIndex;
}

WorkerPool* JobController::PoolAt(int32_t index) const {
    if (index < 0 || index >= static_cast<int32_t>(m_pools.size())) {
        return nullptr;
    }
    return m_pools[index].get();
}

int32_t JobController::GetReadyCount(int32_t poolIndex) const {
    Hold hold(m_mutex);
    WorkerPool* pool = PoolAt(poolIndex);
    return pool ? pool->GetQueuedCount() : 0;
}

int32_t JobController::GetTotalReadyCount() const {
    Hold hold(m_mutex);
    int32_t total = 0;
    for (const auto& pool : m_pools) {
        total += pool->GetQueuedCount();
    }
    return total;
}

int32_t JobController::GetPoolCount() const {
    Hold hold(m_mutex);
    return static_cast<int32_t>(m_pools.size());
}

WorkerPool* JobController::GetPool(int32_t poolIndex) const {
    Hold hold(m_mutex);
    return PoolAt(poolIndex);
}

bool JobController::Dispatch(const RefPtr<Job>& job) {
    Hold hold(m_mutex);
    if (!job || !job->IsReady()) {
        return false;
    }
    auto kind = m_kindPools.find(job->GetKind());
    WorkerPool* pool = PoolAt(kind == m_kindPools.end() ? 0 : kind->second);
    if (!pool) {
        return false;
    }
    if (job->Cancelled()) {
        pool->FinishCancelled(job);
    } else {
        // A stopped pool takes the job all the same; it waits there until
        // ResumeAll.
        pool->Enqueue(job);
    }
    return true;
}

// Only jobs that feed another are started here. A job with no edge at all is
// never run, however ready it is, and a graph whose starting jobs are all
// refused still answers true: the answer says the graph was valid, not that
// anything runs.
bool JobController::RunGraph(JobGraph& graph) {
    if (!graph.Validate()) {
        return false;
    }
    graph.Connect();
    for (int32_t index = 0; index < graph.GetJobCount(); ++index) {
        RefPtr<Job> job = graph.GetJob(index);
        if (graph.FindEdgeFrom(index) != -1 && job->IsReady()) {
            Dispatch(job);
        }
    }
    return true;
}

bool JobController::Pump() {
    Hold hold(m_mutex);
    if (m_pools.empty()) {
        return false;
    }
    for (const auto& pool : m_pools) {
        while (RefPtr<Job> finished = pool->TakeNextJob()) {
            RefPtr<Job> next = finished->Complete();
            if (next && next->IsReady()) {
                Dispatch(next);
            }
        }
    }
    bool workLeft = false;
    for (const auto& pool : m_pools) {
        if (pool->Pump()) {
            workLeft = true;
        }
    }
    return workLeft;
}

void JobController::StopAll() {
    Hold hold(m_mutex);
    for (const auto& pool : m_pools) {
        pool->Stop();
    }
}

void JobController::ResumeAll() {
    Hold hold(m_mutex);
    for (const auto& pool : m_pools) {
        pool->Restart();
    }
}

// Not a wait for the work to finish: StopAll first throws away every job
// still waiting, and the jobs that come back from the threads are released
// without being completed, so nothing downstream of them ever runs. What it
// waits for is that no job is left on a thread. The pools stay stopped
// afterwards until ResumeAll. Each round compares a pool's finished count
// with its outstanding count before pumping it, so the round that sees them
// equal is also the one that releases those last jobs.
void JobController::WaitAll() {
    StopAll();
    for (;;) {
        bool settled = true;
        {
            Hold hold(m_mutex);
            for (const auto& pool : m_pools) {
                if (pool->GetFinishedCount() != pool->GetOutstandingCount()) {
                    settled = false;
                }
                pool->Pump();
            }
        }
        if (settled) {
            return;
        }
        Time::Sleep(10);
    }
}

}  // namespace Korvanta::Jobs
