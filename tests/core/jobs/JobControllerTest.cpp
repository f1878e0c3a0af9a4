// The job controller with real pools: routing by kind, graphs whose results
// and failures flow down their chains, and many chains on two pools at once.
#include "core/jobs/JobController.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/core/jobs/TestJobs.h"
#include "tests/core/thread/ThreadTestSupport.h"

using Korvanta::Jobs::JobController;
using Korvanta::Jobs::JobGraph;
using Korvanta::Jobs::RefPtr;
using KvTest::Gate;
using KvTest::TestJob;
using KvTest::ValueOf;
using KvTest::WaitUntil;

namespace {

struct OpenOnExit {
    Gate& gate;
    ~OpenOnExit() { gate.Open(); }
};

bool PumpUntilIdle(JobController& controller) {
    return WaitUntil([&] { return !controller.Pump(); }, std::chrono::milliseconds(20000));
}

}  // namespace

TEST(JobControllerTest, KindsChooseThePool) {
    JobController controller;
    auto job = TestJob::Make(0, 7);
    EXPECT_FALSE(controller.Dispatch(job.get()));  // no pool yet
    EXPECT_FALSE(controller.Pump());
    EXPECT_EQ(controller.AddWorkerPool(1), 0);
    EXPECT_EQ(controller.AddWorkerPool(1), 1);
    controller.SetKindPool(7, 1);
    controller.SetKindPool(8, 2);  // no such pool

    EXPECT_TRUE(controller.Dispatch(job.get()));
    EXPECT_TRUE(controller.Dispatch(TestJob::Make(0, 3).get()));
    EXPECT_TRUE(controller.Dispatch(TestJob::Make(0, 5).get()));
    EXPECT_FALSE(controller.Dispatch(TestJob::Make(0, 8).get()));
    EXPECT_FALSE(controller.Dispatch(TestJob::Make(1, 7).get()));  // not ready
    EXPECT_EQ(controller.GetReadyCount(0), 2);
    EXPECT_EQ(controller.GetReadyCount(1), 1);
    EXPECT_EQ(controller.GetReadyCount(-1), 0);
    EXPECT_EQ(controller.GetReadyCount(2), 0);
    EXPECT_EQ(controller.GetTotalReadyCount(), 3);
    EXPECT_TRUE(PumpUntilIdle(controller));
    EXPECT_EQ(job->Runs(), 1);
}

// Two producers feed one job, which runs only once the slower of them has
// completed, and passes its sum on to the last job of the chain.
TEST(JobControllerTest, GraphResultsFlowDownTheChain) {
    Gate slow;
    JobController controller;
    OpenOnExit opener{slow};
    controller.AddWorkerPool(2);
    auto a = TestJob::Make(0);
    auto b = TestJob::Make(0);
    auto c = TestJob::Make(2);
    auto d = TestJob::Make(1);
    b->SetWork([&] { slow.Wait(); });
    JobGraph graph;
    graph.AddJob(a.get());
    graph.AddJob(b.get());
    graph.AddJob(c.get());
    graph.AddJob(d.get());
    ASSERT_TRUE(graph.AddEdge(0, 2, 0));
    ASSERT_TRUE(graph.AddEdge(1, 2, 1));
    ASSERT_TRUE(graph.AddEdge(2, 3, 0));
    ASSERT_TRUE(controller.RunGraph(graph));
    EXPECT_EQ(controller.GetTotalReadyCount(), 2);

    ASSERT_TRUE(WaitUntil([&] {
        controller.Pump();
        return c->HasInput(0);
    }));
    EXPECT_FALSE(c->IsReady());
    EXPECT_EQ(controller.GetTotalReadyCount(), 0);
    EXPECT_EQ(c->Runs(), 0);

    slow.Open();
    ASSERT_TRUE(PumpUntilIdle(controller));
    for (const auto& job : {a, b, c, d}) {
        EXPECT_EQ(job->Runs(), 1);
    }
    EXPECT_EQ(ValueOf(d->GetOutput()), 4);  // a 1, b 1, c 1 + 1 + 1, d 3 + 1
}

// A failing job cancels its consumer, which is skipped and cancels its own;
// the other producer of a skipped job still runs.
TEST(JobControllerTest, FailureSkipsTheRestOfTheChain) {
    JobController controller;
    controller.AddWorkerPool(2);
    auto failing = TestJob::Make(0);
    failing->SetFails(true);
    auto healthy = TestJob::Make(0);
    auto joined = TestJob::Make(2);
    auto last = TestJob::Make(1);
    JobGraph graph;
    graph.AddJob(failing.get());
    graph.AddJob(healthy.get());
    graph.AddJob(joined.get());
    graph.AddJob(last.get());
    ASSERT_TRUE(graph.AddEdge(0, 2, 0));
    ASSERT_TRUE(graph.AddEdge(1, 2, 1));
    ASSERT_TRUE(graph.AddEdge(2, 3, 0));
    ASSERT_TRUE(controller.RunGraph(graph));
    ASSERT_TRUE(PumpUntilIdle(controller));

    EXPECT_EQ(failing->Runs(), 1);
    EXPECT_EQ(healthy->Runs(), 1);
    EXPECT_EQ(joined->Runs(), 0);
    EXPECT_EQ(last->Runs(), 0);
    EXPECT_TRUE(joined->Cancelled());
    EXPECT_TRUE(joined->Failed());
    EXPECT_TRUE(last->Cancelled());
    EXPECT_TRUE(last->Failed());
    EXPECT_EQ(last->GetOutput(), nullptr);
}

TEST(JobControllerTest, RunGraphStartsOnlyJobsThatFeedAnother) {
    JobController controller;
    controller.AddWorkerPool(1);
    auto lone = TestJob::Make(0);
    auto first = TestJob::Make(0);
    auto second = TestJob::Make(1);
    JobGraph graph;
    graph.AddJob(lone.get());
    graph.AddJob(first.get());
    graph.AddJob(second.get());
    ASSERT_TRUE(graph.AddEdge(1, 2, 0));
    ASSERT_TRUE(controller.RunGraph(graph));
    ASSERT_TRUE(PumpUntilIdle(controller));
    EXPECT_EQ(lone->Runs(), 0);  // ready, but RunGraph leaves it alone
    EXPECT_EQ(first->Runs(), 1);
    EXPECT_EQ(second->Runs(), 1);

    JobGraph invalid;
    auto looped = TestJob::Make(1);
    invalid.AddJob(looped.get());
    ASSERT_TRUE(invalid.AddEdge(0, 0, 0));
    EXPECT_FALSE(controller.RunGraph(invalid));
    EXPECT_EQ(looped->GetDownstream(), nullptr);  // not connected
    EXPECT_EQ(controller.GetTotalReadyCount(), 0);
}

// Many three-job chains spread over two pools, pumped from one thread while
// the workers run them.
TEST(JobControllerTest, ManyChainsOnTwoPools) {
    constexpr int kChains = 60;
    JobController controller;
    controller.AddWorkerPool(3);
    controller.AddWorkerPool(2);
    controller.SetKindPool(1, 1);
    std::vector<RefPtr<TestJob>> ends;
    JobGraph graph;
    for (int i = 0; i < kChains; ++i) {
        auto head = TestJob::Make(0, i % 2);
        auto middle = TestJob::Make(1, (i + 1) % 2);
        auto end = TestJob::Make(1, i % 2);
        int32_t h = graph.AddJob(head.get());
        int32_t m = graph.AddJob(middle.get());
        int32_t e = graph.AddJob(end.get());
        ASSERT_TRUE(graph.AddEdge(h, m, 0));
        ASSERT_TRUE(graph.AddEdge(m, e, 0));
        ends.push_back(end);
    }
    ASSERT_TRUE(controller.RunGraph(graph));
    ASSERT_TRUE(PumpUntilIdle(controller));
    for (const auto& end : ends) {
        EXPECT_EQ(end->Runs(), 1);
        EXPECT_EQ(ValueOf(end->GetOutput()), 3);
    }
}
