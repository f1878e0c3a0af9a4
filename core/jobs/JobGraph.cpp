// Building, checking and wiring a job graph.
#include "core/jobs/JobGraph.h"

#include <set>

namespace Korvanta::Jobs {

int32_t JobGraph::AddJob(const RefPtr<Job>& job) {
    if (!job) {
        return -1;
    }
    m_jobs.push_back(job);
    return GetJobCount() - 1;
}

RefPtr<Job> JobGraph::GetJob(int32_t index) const {
    return IsIndex(index) ? m_jobs[index] : nullptr;
}

bool JobGraph::AddEdge(int32_t from, int32_t to, int32_t slot) {
    if (!IsIndex(from) || !IsIndex(to)) {
        return false;
    }
    const Job* target = m_jobs[to].get();
    if (slot < 0 || slot >= target->GetInputCount()) {
        return false;
    }
    // At most one edge leaves a job and at most one enters a slot, so chains may join but never
    // fork. FindEdgeFrom can therefore stop at its first match, and Connect sets each downstream
    // job once.
    if (FindEdgeFrom(from) != -1 || HasEdgeTo(to, slot) || target->HasInput(slot)) {
        return false;
    }
    m_edges.push_back(Edge{from, to, slot});
    return true;
}

int32_t JobGraph::FindEdgeFrom(int32_t from) const {
    for (const Edge& edge : m_edges) {
        if (edge.from == from && edge.to != -1) {
            return edge.to;
        }
    }
    return -1;
}

bool JobGraph::HasEdgeTo(int32_t to, int32_t slot) const {
    for (const Edge& edge : m_edges) {
        if (edge.to == to && edge.slot == slot) {
            return true;
        }
    }
    return false;
}

bool JobGraph::HasCycle(int32_t start) const {
    std::set<int32_t> visited;
    // The walk is a single path, so it either runs out at -1 or repeats an index. With edges 0 to
    // 1, 1 to 2 and 2 to 1, a walk from 0 passes 0, 1 and 2, then fails to insert 1 again.
    for (int32_t at = start; at != -1; at = FindEdgeFrom(at)) {
        if (!visited.insert(at).second) {
            return true;
        }
    }
    return false;
}

bool JobGraph::Validate() const {
    for (int32_t index = 0; index < GetJobCount(); ++index) {
        if (HasCycle(index)) {
            return false;
        }
        const Job* job = m_jobs[index].get();
        for (int32_t slot = 0; slot < job->GetInputCount(); ++slot) {
            // Equality catches both mistakes: true on both sides is a slot filled twice, false on
            // both is a slot that nothing feeds.
            if (HasEdgeTo(index, slot) == job->HasInput(slot)) {
                return false;
            }
        }
    }
    return true;
}

void JobGraph::Connect() {
    for (const Edge& edge : m_edges) {
        m_jobs[edge.from]->SetDownstream(m_jobs[edge.to], edge.slot);
    }
}

}  // namespace Korvanta::Jobs
