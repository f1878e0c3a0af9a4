// One worker pool with real threads: submitting, the per-pump limit, the
// counts, stopping and restarting, and destruction with work on a thread.
#include "core/jobs/WorkerPool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "core/thread/Thread.h"
#include "tests/core/jobs/TestJobs.h"
#include "tests/core/thread/ThreadTestSupport.h"

using Korvanta::Jobs::Job;
using Korvanta::Jobs::RefPtr;
using Korvanta::Jobs::WorkerPool;
using KvTest::Gate;
using KvTest::TestJob;
using KvTest::WaitUntil;

namespace {

// Opens the gate when the test leaves, before the pools declared ahead of it
// wait for their threads.
struct OpenOnExit {
    Gate& gate;
    ~OpenOnExit() { gate.Open(); }
};

// Takes finished jobs until count have come back; false after the bound.
bool TakeJobs(WorkerPool& pool, int count, std::vector<RefPtr<Job>>* taken = nullptr) {
    int got = 0;
    return WaitUntil([&] {
        while (RefPtr<Job> job = pool.TakeNextJob()) {
            ++got;
            if (taken) {
                taken->push_back(job);
            }
        }
        return got >= count;
    });
}

}  // namespace

TEST(WorkerPoolTest, SubmitRunsOnAPoolWorker) {
    WorkerPool pool(1);
    auto job = TestJob::Make(0);
    std::atomic<bool> onWorker{false};
    std::thread::id submitter = std::this_thread::get_id();
    job->SetWork([&] {
        onWorker = std::this_thread::get_id() != submitter &&
                   std::strcmp(Korvanta::Thread::GetName(Korvanta::Thread::GetCurrentRecord()),
                               "Korvanta Thread Pool Worker") == 0;
    });
    ASSERT_TRUE(pool.Submit(job.get()));
    std::vector<RefPtr<Job>> taken;
    ASSERT_TRUE(TakeJobs(pool, 1, &taken));
    EXPECT_EQ(taken[0].get(), job.get());
    EXPECT_TRUE(onWorker);
    EXPECT_FALSE(job->Failed());
    EXPECT_EQ(KvTest::ValueOf(job->GetOutput()), 1);
    EXPECT_EQ(pool.GetOutstandingCount(), 0);
    taken.clear();
    EXPECT_EQ(job->RefCount(), 1);  // the submission's reference is gone
}

TEST(WorkerPoolTest, JobMarkedForTheSubmittingThreadRunsInsideSubmit) {
    WorkerPool pool(1);
    auto job = TestJob::Make(0);
    std::thread::id ranOn;
    job->SetWork([&] { ranOn = std::this_thread::get_id(); });
    job->SetRunOnSubmittingThread(true);
    ASSERT_TRUE(pool.Submit(job.get()));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(pool.GetFinishedCount(), 1);
    EXPECT_EQ(pool.GetRunningCount(), 0);
    EXPECT_EQ(pool.TakeNextJob().get(), job.get());
    EXPECT_EQ(pool.TakeNextJob().get(), nullptr);
}

TEST(WorkerPoolTest, StoppingPoolRefusesUntilRestart) {
    WorkerPool pool(1);
    auto job = TestJob::Make(0);
    pool.Stop();
    EXPECT_TRUE(pool.IsStopping());
    EXPECT_FALSE(pool.Submit(job.get()));
    EXPECT_EQ(job->RefCount(), 1);
    EXPECT_EQ(pool.GetOutstandingCount(), 0);
    pool.Restart();
    EXPECT_TRUE(pool.Submit(job.get()));
    EXPECT_TRUE(TakeJobs(pool, 1));
    EXPECT_EQ(job->Runs(), 1);
}

// Each pump submits at most one job per thread; the counts follow the jobs
// from waiting to running to finished.
TEST(WorkerPoolTest, PumpSubmitsOneJobPerThreadAndCounts) {
    Gate gate;
    WorkerPool pool(2);
    OpenOnExit opener{gate};
    std::atomic<int> started{0};
    std::vector<RefPtr<TestJob>> jobs;
    for (int i = 0; i < 5; ++i) {
        jobs.push_back(TestJob::Make(0));
        jobs.back()->SetWork([&] {
            started.fetch_add(1);
            gate.Wait();
        });
        pool.Enqueue(jobs.back().get());
    }
    EXPECT_EQ(pool.GetQueuedCount(), 5);
    EXPECT_TRUE(pool.Pump());
    EXPECT_EQ(pool.GetQueuedCount(), 3);
    EXPECT_EQ(pool.GetOutstandingCount(), 2);
    ASSERT_TRUE(WaitUntil([&] { return started.load() == 2; }));
    EXPECT_EQ(pool.GetRunningCount(), 2);
    EXPECT_TRUE(pool.Pump());  // both threads busy: nothing more goes out
    EXPECT_EQ(pool.GetQueuedCount(), 3);
    EXPECT_EQ(pool.GetOutstandingCount(), 2);

    gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return pool.GetFinishedCount() == 2; }));
    EXPECT_EQ(pool.GetRunningCount(), 0);
    int taken = 0;
    ASSERT_TRUE(WaitUntil([&] {
        while (pool.TakeNextJob()) {
            ++taken;
        }
        return !pool.Pump();
    }));
    EXPECT_EQ(taken, 5);
    for (const auto& job : jobs) {
        EXPECT_EQ(job->Runs(), 1);
        EXPECT_EQ(job->RefCount(), 1);
    }
}

// Stop drops the waiting jobs and the finished ones; the job on a thread
// finishes its work and is released by the next pump, never handed out.
TEST(WorkerPoolTest, StopDropsWaitingAndFinishedJobs) {
    Gate gate;
    WorkerPool pool(1);
    OpenOnExit opener{gate};
    std::atomic<bool> started{false};
    auto running = TestJob::Make(0);
    running->SetWork([&] {
        started = true;
        gate.Wait();
    });
    auto finished = TestJob::Make(0);
    finished->SetRunOnSubmittingThread(true);
    auto waiting = TestJob::Make(0);

    ASSERT_TRUE(pool.Submit(finished.get()));
    ASSERT_TRUE(pool.Submit(running.get()));
    pool.Enqueue(waiting.get());
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
    EXPECT_EQ(pool.GetOutstandingCount(), 2);

    pool.Stop();
    EXPECT_EQ(pool.GetQueuedCount(), 0);
    EXPECT_EQ(pool.GetFinishedCount(), 0);
    EXPECT_EQ(pool.GetOutstandingCount(), 1);
    EXPECT_EQ(finished->RefCount(), 1);
    EXPECT_EQ(waiting->RefCount(), 1);

    gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return pool.GetFinishedCount() == 1; }));
    EXPECT_EQ(pool.TakeNextJob().get(), nullptr);  // released, not handed out
    EXPECT_EQ(pool.GetOutstandingCount(), 0);
    EXPECT_FALSE(pool.Pump());
    EXPECT_EQ(running->Runs(), 1);
    EXPECT_EQ(waiting->Runs(), 0);
    EXPECT_EQ(running->RefCount(), 1);
}

// The destructor waits for the job on a thread before it tears down the
// queue that job reports to, and lets go of every job it held.
TEST(WorkerPoolTest, DestructionWaitsForTheRunningJob) {
    Gate gate;
    auto running = TestJob::Make(0);
    auto waiting = TestJob::Make(0);
    std::atomic<bool> started{false};
    running->SetWork([&] {
        started = true;
        gate.Wait();
    });
    {
        auto pool = std::make_unique<WorkerPool>(1);
        ASSERT_TRUE(pool->Submit(running.get()));
        pool->Enqueue(waiting.get());
        ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
        std::thread opener([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            gate.Open();
        });
        pool.reset();
        opener.join();
    }
    EXPECT_EQ(running->Runs(), 1);
    EXPECT_EQ(running->RefCount(), 1);
    EXPECT_EQ(waiting->RefCount(), 1);
    EXPECT_EQ(waiting->Runs(), 0);
}
