// WaitAll and StopAll with a job on a thread: what is thrown away, what is
// waited for, and that the pools take work again after ResumeAll. The fake
// clock turns WaitAll's 10 ms rounds into counted sleeps.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/jobs/JobController.h"
#include "tests/core/jobs/TestJobs.h"
#include "tests/support/FakeClock.h"

using Korvanta::Jobs::JobController;
using Korvanta::Jobs::RefPtr;
using KvTest::TestJob;

namespace {

void SpinUntil(const std::atomic<bool>& flag) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!flag.load() && std::chrono::steady_clock::now() < end) {
        std::this_thread::yield();
    }
}

}  // namespace

TEST(JobControllerWaitTest, WaitAllDropsWaitingWorkAndWaitsForRunningJobs) {
    KvTest::FakeClock clock;
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    {
        JobController controller;
        ASSERT_EQ(controller.AddWorkerPool(1), 0);
        auto running = TestJob::Make(0);
        auto afterRunning = TestJob::Make(1);
        running->SetDownstream(afterRunning.get(), 0);
        running->SetWork([&] {
            started = true;
            SpinUntil(release);
        });
        auto waiting = TestJob::Make(0);
        ASSERT_TRUE(controller.Dispatch(running.get()));
        ASSERT_TRUE(controller.Dispatch(waiting.get()));
        EXPECT_TRUE(controller.Pump());
        SpinUntil(started);
        ASSERT_TRUE(started);

        // Let the job go only once WaitAll has been through several rounds.
        uint64_t sleptBefore = clock.SleptMicroseconds();
        std::thread releaser([&] {
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (clock.SleptMicroseconds() < sleptBefore + 30000 &&
                   std::chrono::steady_clock::now() < end) {
                std::this_thread::yield();
            }
            release = true;
        });
        controller.WaitAll();
        releaser.join();

        EXPECT_GE(clock.SleptMicroseconds(), sleptBefore + 30000);
        EXPECT_EQ(running->Runs(), 1);
        EXPECT_FALSE(running->Failed());
        EXPECT_EQ(waiting->Runs(), 0);            // thrown away by the stop
        EXPECT_FALSE(afterRunning->HasInput(0));  // the finished job was not completed
        EXPECT_EQ(running->RefCount(), 1);
        EXPECT_EQ(waiting->RefCount(), 1);
        EXPECT_EQ(controller.GetPool(0)->GetOutstandingCount(), 0);

        // Stopped pools accept dispatches but run nothing until ResumeAll.
        auto later = TestJob::Make(0);
        ASSERT_TRUE(controller.Dispatch(later.get()));
        EXPECT_TRUE(controller.Pump());
        EXPECT_EQ(controller.GetReadyCount(0), 1);
        controller.ResumeAll();
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (controller.Pump() && std::chrono::steady_clock::now() < end) {
            std::this_thread::yield();
        }
        EXPECT_EQ(later->Runs(), 1);

        // With nothing on a thread WaitAll is done in one round, without
        // sleeping.
        uint64_t slept = clock.SleptMicroseconds();
        controller.WaitAll();
        EXPECT_EQ(clock.SleptMicroseconds(), slept);
    }
}
