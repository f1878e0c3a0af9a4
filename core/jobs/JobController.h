// Korvanta::Jobs::JobController: worker pools chosen by job kind, dispatch of
// ready jobs, running a job graph, and the pump that completes finished jobs
// and passes their results on.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/jobs/Job.h"
#include "core/jobs/JobGraph.h"
#include "core/jobs/WorkerPool.h"
#include "core/lock/Mutex.h"

namespace Korvanta::Jobs {

class JobController {
public:
    JobController() = default;
    // Destroys every pool (each after its running jobs).
    virtual ~JobController();
    JobController(const JobController&) = delete;
    JobController& operator=(const JobController&) = delete;

    // Makes the pools AddWorkerPool adds.
    virtual WorkerPool* CreateWorkerPool(int32_t threadCount);

    // Answers the new pool's index; -1 when no pool could be made.
    int32_t AddWorkerPool(int32_t threadCount);
    // Jobs of the kind go to the pool; kinds never set go to pool 0.
    void SetKindPool(int32_t kind, int32_t poolIndex);
    // The pool's waiting jobs; 0 for an index that is not a pool.
    int32_t GetReadyCount(int32_t poolIndex) const;
    int32_t GetTotalReadyCount() const;
    int32_t GetPoolCount() const;
    // Null for an index that is not a pool.
    WorkerPool* GetPool(int32_t poolIndex) const;

    // Queues a ready job on its kind's pool; a cancelled one is finished at
    // once without running. False when the job is not ready or its kind
    // leads to no pool.
    bool Dispatch(const RefPtr<Job>& job);
    // Validates and connects the graph, then dispatches the jobs that start
    // its chains.
    bool RunGraph(JobGraph& graph);
    // Completes every finished job, dispatches downstream jobs that became
    // ready and pumps every pool; true while any pool has work left.
    bool Pump();
    void StopAll();
    void ResumeAll();
    // Stops every pool and waits until each job handed to a thread is back.
    void WaitAll();

private:
    WorkerPool* PoolAt(int32_t index) const;

    std::vector<std::unique_ptr<WorkerPool>> m_pools;
    std::map<int32_t, int32_t> m_kindPools;
    mutable Lock::RecursiveMutex m_mutex;
};

}  // namespace Korvanta::Jobs
