// Korvanta::Jobs::JobGraph: jobs and the edges that wire each job's output
// into one input slot of another, with the checks that make a graph runnable.
#pragma once

#include <cstdint>
#include <vector>

#include "core/jobs/Job.h"

namespace Korvanta::Jobs {

class JobGraph {
public:
    struct Edge {
        int32_t from;
        int32_t to;
        int32_t slot;  // input slot of the "to" job
    };

    // Answers the job's index; -1 for a null job, which is not added.
    int32_t AddJob(const RefPtr<Job>& job);
    // Null outside [0, job count).
    RefPtr<Job> GetJob(int32_t index) const;
    int32_t GetJobCount() const { return static_cast<int32_t>(m_jobs.size()); }

    // False, changing nothing, when either index is not a job, the slot is
    // outside [0, input count) of "to", an edge already leaves "from" (a job
    // feeds at most one other), an edge already feeds (to, slot), or that
    // slot already holds a result.
    bool AddEdge(int32_t from, int32_t to, int32_t slot);
    // The "to" index of the edge leaving the job, or -1.
    int32_t FindEdgeFrom(int32_t from) const;
    bool HasEdgeTo(int32_t to, int32_t slot) const;
    // True when following the edges from the job comes back to a job
    // already passed.
    bool HasCycle(int32_t start) const;
    // False when any job starts a cycle, or when one of a job's input slots
    // is both fed by an edge and already filled, or neither.
    bool Validate() const;
    // Sets each "from" job's downstream job and slot from its edge.
    void Connect();

    const std::vector<Edge>& GetEdges() const { return m_edges; }

private:
    bool IsIndex(int32_t index) const { return index >= 0 && index < GetJobCount(); }

    std::vector<RefPtr<Job>> m_jobs;
    std::vector<Edge> m_edges;
};

}  // namespace Korvanta::Jobs
