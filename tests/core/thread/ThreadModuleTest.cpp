// The thread module's entry points: idempotent initialisation, and the
// cleanup that frees the main record and ends the default pool, even with
// work that will never start.
#include "core/thread/ThreadModule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/thread/Thread.h"
#include "core/threadpool/ThreadPool.h"
#include "tests/core/thread/ThreadTestSupport.h"

namespace Korvanta::Thread {
namespace {

using KvTest::Gate;

uint32_t Increment(void* argument) {
    static_cast<std::atomic<int>*>(argument)->fetch_add(1);
    return 0;
}

uint32_t WaitAtGate(void* argument) {
    static_cast<Gate*>(argument)->Wait();
    return 0;
}

int CountWorkers() {
    int count = 0;
    ForEachThread(
        [](ThreadRecord* record, void* userData) {
            if (!record->m_completion && record->m_worker.load()) {
                ++*static_cast<int*>(userData);
            }
        },
        &count);
    return count;
}

TEST(ThreadModuleTest, InitialisingTwiceKeepsTheOneMainRecord) {
    InitializeModule();
    ThreadRecord* main = GetCurrentRecord();
    ASSERT_NE(main, nullptr);
    InitializeModule();
    EXPECT_EQ(GetCurrentRecord(), main);
    EXPECT_TRUE(IsMainThread());
    EXPECT_EQ(GetState(main), kStateRunning);
}

TEST(ThreadModuleTest, CleanupFreesTheMainRecordAndEndsTheDefaultPool) {
    InitializeModule();
    std::atomic<int> runs{0};
    ThreadRecord* job = nullptr;
    ASSERT_TRUE(RunOnThreadPool(Increment, &runs, &job));
    ASSERT_TRUE(Join(job));
    Release(job);
    EXPECT_EQ(CountWorkers(), 1);

    CleanupModule();
    EXPECT_EQ(CountWorkers(), 0);
    EXPECT_EQ(GetCurrentRecord(), nullptr);
    EXPECT_FALSE(IsMainThread());
    CleanupModule();  // a second cleanup finds nothing left to do

    InitializeModule();
    EXPECT_NE(GetCurrentRecord(), nullptr);
    EXPECT_TRUE(IsMainThread());
}

// At exit nobody will resume a suspended job or wait for it: the cleanup
// must still come back, and the job ends unrun.
TEST(ThreadModuleTest, CleanupReturnsWithSuspendedAndBusyDefaultPoolWork) {
    InitializeModule();
    std::atomic<int> runs{0};
    ThreadRecord* suspended = nullptr;
    ASSERT_TRUE(RunOnThreadPool(nullptr, Increment, &runs, &suspended, kStartSuspended, 0));
    ASSERT_TRUE(RunOnThreadPoolDetached(nullptr, Increment, &runs, kStartSuspended, 0));
    Gate gate;
    ThreadRecord* busy = nullptr;
    ASSERT_TRUE(RunOnThreadPool(WaitAtGate, &gate, &busy));

    std::atomic<bool> cleaned{false};
    std::thread exiting([&] {
        CleanupModule();
        cleaned = true;
    });
    // The busy job is held at the gate and is let finish, so the clean-up
    // cannot be through.
    EXPECT_FALSE(cleaned.load());
    gate.Open();
    exiting.join();
    EXPECT_TRUE(cleaned.load());
    EXPECT_TRUE(Join(suspended));
    EXPECT_TRUE(Join(busy));
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(CountWorkers(), 0);
    Release(suspended);
    Release(busy);
    InitializeModule();
}

}  // namespace
}  // namespace Korvanta::Thread
