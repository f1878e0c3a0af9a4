// Helper threads and their set: posting, refusal while busy, destroying a
// busy helper, and the limit on helpers handed out.
#include "core/thread/HelperThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/thread/ThreadModule.h"
#include "tests/core/sys/FakeMachine.h"
#include "tests/core/thread/ThreadTestSupport.h"
#include "tests/support/FakeClock.h"

namespace Korvanta::Thread {
namespace {

using KvTest::Gate;
using KvTest::WaitUntil;

class HelperThreadTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeModule(); }
};

void Count(void* userData) { static_cast<std::atomic<int>*>(userData)->fetch_add(1); }

struct Blocked {
    Gate gate;
    std::atomic<bool> entered{false};
    std::atomic<int> valueSeenAfterGate{0};
    int value = 0;
};

void BlockThenRead(void* userData) {
    auto* b = static_cast<Blocked*>(userData);
    b->entered = true;
    b->gate.Wait();
    b->valueSeenAfterGate = b->value;
}

TEST_F(HelperThreadTest, PostedCallbacksRunOneAtATime) {
    HelperThread helper;
    ASSERT_TRUE(HelperThread::Start(&helper));
    Blocked blocked;
    blocked.value = 21;
    ASSERT_TRUE(HelperThread::Post(&helper, BlockThenRead, &blocked));
    ASSERT_TRUE(WaitUntil([&] { return blocked.entered.load(); }));
    std::atomic<int> count{0};
    EXPECT_FALSE(HelperThread::Post(&helper, Count, &count));
    blocked.gate.Open();
    ASSERT_TRUE(helper.m_done.Wait());
    EXPECT_EQ(blocked.valueSeenAfterGate.load(), 21);

    ASSERT_TRUE(HelperThread::Post(&helper, Count, &count));
    ASSERT_TRUE(helper.m_done.Wait());
    EXPECT_EQ(count.load(), 1);
    HelperThread::Destroy(&helper);
}

TEST_F(HelperThreadTest, DestroyLetsARunningCallbackFinishWithItsData) {
    HelperThread helper;
    ASSERT_TRUE(HelperThread::Start(&helper));
    Blocked blocked;
    blocked.value = 8;
    ASSERT_TRUE(HelperThread::Post(&helper, BlockThenRead, &blocked));
    ASSERT_TRUE(WaitUntil([&] { return blocked.entered.load(); }));
    // The destroy waits for the callback in short sleeps; the clock counts
    // them, so the test knows when the destroy has begun to wait.
    KvTest::FakeClock clock(KvTest::FakeClock::Sleeping::StandsStill);
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        HelperThread::Destroy(&helper);
        destroyed = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return clock.SleepCalls() > 0; }));
    EXPECT_FALSE(destroyed.load());
    blocked.gate.Open();
    destroyer.join();
    EXPECT_EQ(blocked.valueSeenAfterGate.load(), 8);
    EXPECT_EQ(helper.m_record, nullptr);
}

TEST_F(HelperThreadTest, SetHandsOutNoMoreThanItsLimitAndReusesReturnedHelpers) {
    HelperThreadSet set;
    HelperThreadSet::Init(&set);
    EXPECT_GE(set.m_limit, 1);
    set.m_limit = 2;
    HelperThread* helpers[3] = {};
    EXPECT_EQ(AcquireHelperThreads(&set, 3, helpers), 2);
    HelperThread* more[1] = {};
    EXPECT_EQ(AcquireHelperThreads(&set, 1, more), 0);

    ReleaseHelperThreads(&set, 1, &helpers[1]);
    EXPECT_EQ(AcquireHelperThreads(&set, 1, more), 1);
    EXPECT_EQ(more[0], helpers[1]);

    std::atomic<int> count{0};
    ASSERT_TRUE(HelperThread::Post(more[0], Count, &count));
    ASSERT_TRUE(more[0]->m_done.Wait());
    EXPECT_EQ(count.load(), 1);

    ReleaseHelperThreads(&set, 1, &helpers[0]);
    ReleaseHelperThreads(&set, 1, more);
    EXPECT_EQ(set.m_handedOut, 0);
    HelperThreadSet::Destroy(&set);
}

// A helper torn down by its own callback: Destroy returns, the callback may
// then free the helper (once the poster is done with it), and the thread
// ends after the callback without touching the helper again.
TEST_F(HelperThreadTest, DestroyFromTheHelpersOwnCallbackReturns) {
    auto* helper = new HelperThread;
    ASSERT_TRUE(HelperThread::Start(helper));
    ThreadRecord* record = helper->m_record;
    ASSERT_TRUE(TryAddRef(record));
    struct Context {
        HelperThread* helper;
        Gate posted;
        std::atomic<bool> returned{false};
    } context{helper, {}, {}};
    ASSERT_TRUE(HelperThread::Post(
        helper,
        [](void* userData) {
            auto* c = static_cast<Context*>(userData);
            HelperThread::Destroy(c->helper);
            EXPECT_EQ(c->helper->m_record, nullptr);
            c->posted.Wait();
            delete c->helper;
            c->returned = true;
        },
        &context));
    context.posted.Open();
    EXPECT_TRUE(WaitUntil([&] { return context.returned.load(); }));
    EXPECT_TRUE(WaitUntil([&] { return GetState(record) == kStateFinished; }));
    Release(record);
}

// Helpers do processor-bound work: one per core, not per hardware thread.
TEST_F(HelperThreadTest, SetLimitIsThePhysicalCoreCount) {
    KvTest::FakeMachine machine;
    std::vector<KvTest::FakeProcessor> processors;
    for (int thread = 0; thread < 2; ++thread) {
        for (int core = 0; core < 3; ++core) {
            processors.push_back({0, core});
        }
    }
    machine.Data().m_files["/proc/cpuinfo"] = KvTest::CpuInfoText(processors);
    HelperThreadSet set;
    HelperThreadSet::Init(&set);
    EXPECT_EQ(set.m_limit, 3);
    HelperThreadSet::Destroy(&set);
}

}  // namespace
}  // namespace Korvanta::Thread
