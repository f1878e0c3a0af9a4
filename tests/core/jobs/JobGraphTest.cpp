// Graph building and validation as tables of small graphs.
#include "core/jobs/JobGraph.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/core/jobs/TestJobs.h"

using Korvanta::Jobs::JobGraph;
using Korvanta::Jobs::RefPtr;
using KvTest::IntData;
using KvTest::TestJob;

namespace {

// Adds one job per input count and answers the jobs in index order.
std::vector<RefPtr<TestJob>> AddJobs(JobGraph& graph, std::vector<int32_t> inputCounts) {
    std::vector<RefPtr<TestJob>> jobs;
    for (int32_t n : inputCounts) {
        jobs.push_back(TestJob::Make(n));
        // AddJob answers the new job's index, which is the number of jobs before it: the third job
        // gets 2. The tables below rely on this when they name jobs by position.
        EXPECT_EQ(graph.AddJob(jobs.back().get()), static_cast<int32_t>(jobs.size()) - 1);
    }
    return jobs;
}

void Fill(const RefPtr<TestJob>& job, int32_t slot) {
    // The value 0 does not matter; these tests look only at whether the slot is filled.
    ASSERT_TRUE(job->SetInput(slot, new IntData(0)));
}

struct ValidateCase {
    const char* name;
    std::vector<int32_t> inputCounts;
    std::vector<JobGraph::Edge> edges;  // every one must be accepted
    // Runs after the edges are in, because AddEdge refuses a slot that is already filled. A slot
    // both fed and filled can be made only in this order.
    std::function<void(std::vector<RefPtr<TestJob>>&)> afterEdges;
    bool valid;
};

}  // namespace

TEST(JobGraphTest, ValidateTable) {
    // A graph is valid when each counted slot has exactly one source, an edge or a direct fill,
    // and no path leads back to its start. In the cycle cases all slots are fed, so the cycle
    // alone makes them invalid: in the chain leading into one, job 1 gets slot 0 from job 0 and
    // slot 1 from job 2.
    const std::vector<ValidateCase> cases = {
        {"empty graph", {}, {}, nullptr, true},
        {"lone job without inputs", {0}, {}, nullptr, true},
        {"chain", {0, 1, 1}, {{0, 1, 0}, {1, 2, 0}}, nullptr, true},
        {"two producers into one job", {0, 0, 2}, {{0, 2, 0}, {1, 2, 1}}, nullptr, true},
        {"slot filled directly", {1}, {}, [](auto& j) { Fill(j[0], 0); }, true},
        {"one slot fed, one filled", {0, 2}, {{0, 1, 1}}, [](auto& j) { Fill(j[1], 0); }, true},
        {"self-loop", {1}, {{0, 0, 0}}, nullptr, false},
        {"two-job cycle", {1, 1}, {{0, 1, 0}, {1, 0, 0}}, nullptr, false},
        {"three-job cycle", {1, 1, 1}, {{0, 1, 0}, {1, 2, 0}, {2, 0, 0}}, nullptr, false},
        {"chain leading into a cycle", {0, 2, 1}, {{0, 1, 0}, {1, 2, 0}, {2, 1, 1}}, nullptr, false},
        {"slot both fed and filled", {0, 1}, {{0, 1, 0}}, [](auto& j) { Fill(j[1], 0); }, false},
        {"slot neither fed nor filled", {0, 2}, {{0, 1, 0}}, nullptr, false},
        {"lone job with an empty slot", {1}, {}, nullptr, false},
    };
    for (const ValidateCase& c : cases) {
        JobGraph graph;
        auto jobs = AddJobs(graph, c.inputCounts);
        for (const auto& e : c.edges) {
            // Even the edges that close a cycle are accepted here; cycles are found by Validate,
            // not by AddEdge.
            EXPECT_TRUE(graph.AddEdge(e.from, e.to, e.slot)) << c.name;
        }
        if (c.afterEdges) {
            c.afterEdges(jobs);
        }
        EXPECT_EQ(graph.Validate(), c.valid) << c.name;
    }
}

TEST(JobGraphTest, AddEdgeRefusals) {
    struct Case {
        const char* name;
        int32_t from, to, slot;
    };
    // Jobs: 0 and 1 have no inputs, 2 has two, 3 has one (already filled);
    // the edge 0 -> 2 slot 0 is in place.
    const Case refused[] = {
        {"from below range", -1, 2, 1},  {"from past the end", 4, 2, 1},
        {"to below range", 1, -1, 0},    {"to past the end", 1, 4, 0},
        {"slot below range", 1, 2, -1},  {"slot past the count", 1, 2, 2},
        {"slot of the 4", 1, 2, 4},      {"second edge from a job", 0, 2, 1},
        {"slot already fed", 1, 2, 0},   {"slot already filled", 1, 3, 0},
        {"job without inputs", 1, 0, 0},
    };
    JobGraph graph;
    auto jobs = AddJobs(graph, {0, 0, 2, 1});
    Fill(jobs[3], 0);
    ASSERT_TRUE(graph.AddEdge(0, 2, 0));
    // Each case breaks one rule. The second edge from job 0, for instance, aims at slot 1 of job
    // 2, which is free, so it is refused because a job can feed only one other.
    for (const Case& c : refused) {
        EXPECT_FALSE(graph.AddEdge(c.from, c.to, c.slot)) << c.name;
    }
    EXPECT_EQ(graph.GetEdges().size(), 1u);
    // Job 1 and slot 1 both appeared in refused calls, yet this edge is accepted, so the refusals
    // left no trace.
    EXPECT_TRUE(graph.AddEdge(1, 2, 1));
}

TEST(JobGraphTest, LookupsAndConnect) {
    JobGraph graph;
    auto jobs = AddJobs(graph, {0, 1, 1});
    // A null job gets -1 instead of an index and is not counted.
    EXPECT_EQ(graph.AddJob(nullptr), -1);
    EXPECT_EQ(graph.GetJobCount(), 3);
    EXPECT_EQ(graph.GetJob(-1).get(), nullptr);
    EXPECT_EQ(graph.GetJob(3).get(), nullptr);
    EXPECT_EQ(graph.GetJob(1).get(), jobs[1].get());

    ASSERT_TRUE(graph.AddEdge(0, 1, 0));
    ASSERT_TRUE(graph.AddEdge(1, 2, 0));
    // The answer matches the job the edge leads to; the edge's own position in the list would be
    // 0.
    EXPECT_EQ(graph.FindEdgeFrom(0), 1);
    EXPECT_EQ(graph.FindEdgeFrom(2), -1);
    EXPECT_TRUE(graph.HasEdgeTo(2, 0));
    EXPECT_FALSE(graph.HasEdgeTo(0, 0));
    EXPECT_FALSE(graph.HasCycle(0));

    // Connect carries the recorded edges over into the jobs' own downstream links. Job 2 has no
    // outgoing edge, so its link stays null.
    graph.Connect();
    EXPECT_EQ(jobs[0]->GetDownstream(), jobs[1].get());
    EXPECT_EQ(jobs[1]->GetDownstream(), jobs[2].get());
    EXPECT_EQ(jobs[1]->GetDownstreamSlot(), 0);
    EXPECT_EQ(jobs[2]->GetDownstream(), nullptr);
}
