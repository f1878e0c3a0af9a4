// Thread pools: running jobs on workers, suspended jobs, the maximum, the
// default pool, cancellation, and destroying pools with idle, busy and
// never-started work.
#include "core/threadpool/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/thread/ThreadModule.h"
#include "tests/core/thread/ThreadTestSupport.h"

namespace Korvanta::Thread {
namespace {

using KvTest::Gate;
using KvTest::WaitUntil;

// Drives thread pools through job records: RunOnThreadPool hands a function to a worker and gives
// the caller a ThreadRecord, which the test joins, asks for its state or result and then releases.
// Counting jobs show whether they ran, and jobs held at a Gate keep a worker busy until the test
// opens it, so full and busy pools can be set up without timing. The fixture frees m_pool and the
// default pool after each test, so a test that frees m_pool's pool itself must set the member to
// null first.
class ThreadPoolTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeModule(); }
    void TearDown() override {
        ThreadPool::Free(m_pool);
        FreeDefaultThreadPool();
    }
    // A maximum of 0 does not mean a cap of zero workers: MakePool(3, 0) starts three. The pool is
    // kept in m_pool so that TearDown frees it, also when an assertion ends the test early.
    ThreadPool* MakePool(uint32_t initial, uint32_t maximum) {
        // The two zeros after the maximum are the reserved words, and creation fails if either is
        // not 0.
        EXPECT_TRUE(CreateThreadPool(&m_pool, initial, maximum, 0, 0, 1, 0));
        return m_pool;
    }
    ThreadPool* m_pool = nullptr;
};

uint32_t Increment(void* argument) {
    static_cast<std::atomic<int>*>(argument)->fetch_add(1);
    // Not 0, so that GetResult tells a job that ran from one that was skipped, whose result is 0.
    return 5;
}

uint32_t WaitAtGate(void* argument) {
    static_cast<Gate*>(argument)->Wait();
    return 9;
}

// The worker records of a pool, each with a reference the caller releases.
std::vector<ThreadRecord*> WorkerRecordsOf(ThreadPool* pool) {
    struct Collect {
        ThreadPool* pool;
        std::vector<ThreadRecord*> found;
    } collect{pool, {}};
    ForEachThread(
        [](ThreadRecord* record, void* userData) {
            auto* c = static_cast<Collect*>(userData);
            PoolWorker* worker = record->m_worker.load();
            // Records with a completion and workers of other pools are passed over. TryAddRef
            // comes last, so a reference is taken only for a record that goes into the list, and a
            // record that refuses one is left out.
            if (!record->m_completion && worker && worker->m_pool == c->pool && TryAddRef(record)) {
                c->found.push_back(record);
            }
        },
        &collect);
    return collect.found;
}

TEST_F(ThreadPoolTest, JobRunsOnANamedWorkerThatAnswersTheJobAsCurrent) {
    ThreadPool* pool = MakePool(1, 0);
    struct Seen {
        ThreadRecord* current = nullptr;
        ThreadRecord* own = nullptr;
        std::string workerName;
    } seen;
    ThreadRecord* job = nullptr;
    ASSERT_TRUE(RunOnThreadPool(
        pool,
        [](void* argument) -> uint32_t {
            auto* s = static_cast<Seen*>(argument);
            // Inside a job GetCurrent answers the job's record, while GetCurrentRecord answers a
            // different one, that of the worker thread. GetName with null gives the worker's name.
            s->current = GetCurrent();
            s->own = GetCurrentRecord();
            s->workerName = GetName(nullptr);
            return 17;
        },
        &seen, &job, 0, 0));
    // The fields of seen are not atomic; they may be read only once Join has shown that the job is
    // over.
    ASSERT_TRUE(Join(job));
    EXPECT_EQ(GetState(job), kStateFinished);
    EXPECT_EQ(GetResult(job), 17u);
    EXPECT_EQ(seen.current, job);
    EXPECT_NE(seen.own, job);
    EXPECT_EQ(seen.workerName, "Korvanta Thread Pool Worker");
    Release(job);
}

TEST_F(ThreadPoolTest, SuspendedJobWaitsForResumeAndJoinWaitsForTheJob) {
    ThreadPool* pool = MakePool(1, 0);
    std::atomic<int> runs{0};
    ThreadRecord* job = nullptr;
    ASSERT_TRUE(RunOnThreadPool(pool, Increment, &runs, &job, kStartSuspended, 0));
    // The joiner can only see the count its Join waited for: the job
    // cannot run before the Resume below.
    std::atomic<bool> joined{false};
    std::thread joiner([&] {
        EXPECT_TRUE(Join(job));
        EXPECT_EQ(runs.load(), 1);
        joined = true;
    });
    // Nothing releases the job before the Resume below, so these three checks hold however far the
    // joiner has got.
    EXPECT_EQ(GetState(job), kStateSuspended);
    EXPECT_EQ(runs.load(), 0);
    EXPECT_FALSE(joined.load());
    EXPECT_TRUE(Resume(job));
    joiner.join();
    EXPECT_EQ(GetResult(job), 5u);
    Release(job);
}

TEST_F(ThreadPoolTest, StartReleasesASuspendedJobLikeResume) {
    ThreadPool* pool = MakePool(1, 0);
    std::atomic<int> runs{0};
    ThreadRecord* job = nullptr;
    ASSERT_TRUE(RunOnThreadPool(pool, Increment, &runs, &job, kStartSuspended, 0));
    EXPECT_TRUE(Start(job));
    EXPECT_TRUE(Join(job));
    EXPECT_EQ(runs.load(), 1);
    Release(job);
}

TEST_F(ThreadPoolTest, FullPoolRefusesWorkUntilAWorkerIsIdleAgain) {
    // The pool starts empty and may grow to two workers. The two gated jobs take one each, so the
    // third job finds no idle worker and no room for another.
    ThreadPool* pool = MakePool(0, 2);
    Gate first;
    Gate second;
    ThreadRecord* a = nullptr;
    ThreadRecord* b = nullptr;
    ASSERT_TRUE(RunOnThreadPool(pool, WaitAtGate, &first, &a, 0, 0));
    ASSERT_TRUE(RunOnThreadPool(pool, WaitAtGate, &second, &b, 0, 0));
    std::atomic<int> runs{0};
    ThreadRecord* c = nullptr;
    EXPECT_FALSE(RunOnThreadPool(pool, Increment, &runs, &c, 0, 0));
    EXPECT_EQ(c, nullptr);

    // Only the first gate opens, so the new job has to run on the worker that a leaves. It is
    // submitted right after Join(a), without a retry: that worker must be usable again by the time
    // Join returns. The count therefore stays at 2.
    first.Open();
    ASSERT_TRUE(Join(a));
    ASSERT_TRUE(RunOnThreadPool(pool, Increment, &runs, &c, 0, 0));
    EXPECT_TRUE(Join(c));
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(pool->WorkerCount(), 2u);
    second.Open();
    EXPECT_TRUE(Join(b));
    Release(a);
    Release(b);
    Release(c);
}

TEST_F(ThreadPoolTest, PoolMadeWithoutWorkersAcceptsWork) {
    ThreadPool* pool = MakePool(0, 0);
    EXPECT_TRUE(pool->IsAcceptingWork());
    EXPECT_EQ(pool->WorkerCount(), 0u);
    std::atomic<int> runs{0};
    ASSERT_TRUE(RunOnThreadPoolDetached(pool, Increment, &runs, 0, 0));
    // A detached job leaves no record to join, so its effect is polled for.
    EXPECT_TRUE(WaitUntil([&] { return runs.load() == 1; }));
    EXPECT_EQ(pool->WorkerCount(), 1u);
}

TEST_F(ThreadPoolTest, ReservedWordsMustBeZero) {
    // A non-null marker that is never followed: the null check below shows that a failed creation
    // overwrites the caller's pointer.
    ThreadPool* pool = reinterpret_cast<ThreadPool*>(1);
    EXPECT_FALSE(CreateThreadPool(&pool, 1, 0, 1, 0, 0, 0));
    EXPECT_EQ(pool, nullptr);
    EXPECT_FALSE(CreateThreadPool(&pool, 1, 0, 0, 1, 0, 0));
}

TEST_F(ThreadPoolTest, DefaultPoolIsMadeOnFirstUseWithOneWorkerAndGrows) {
    std::atomic<int> runs{0};
    ThreadRecord* job = nullptr;
    ASSERT_TRUE(RunOnThreadPool(Increment, &runs, &job));
    ASSERT_TRUE(Join(job));
    Release(job);
    // Answers the pool that the job above caused to be made, so its one worker is already counted.
    ThreadPool* pool = CreateDefaultThreadPool();
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->WorkerCount(), 1u);

    ASSERT_TRUE(RunOnThreadPoolDetached(Increment, &runs));
    EXPECT_TRUE(WaitUntil([&] { return runs.load() == 2; }));
    EXPECT_EQ(pool->WorkerCount(), 1u);  // the idle worker was reused

    Gate gate;
    ThreadRecord* held = nullptr;
    // The held job occupies the idle worker, so the next one makes the pool start a second.
    // Joining that job before the gate opens shows that it did not queue behind the held one.
    ASSERT_TRUE(RunOnThreadPool(WaitAtGate, &gate, &held));
    ASSERT_TRUE(RunOnThreadPool(Increment, &runs, &job));
    EXPECT_TRUE(Join(job));
    EXPECT_EQ(pool->WorkerCount(), 2u);  // no maximum
    gate.Open();
    EXPECT_TRUE(Join(held));
    Release(job);
    Release(held);
}

// Raises the flag before the loop, so the test knows the body has been entered. IsCancelRequested
// with null asks about the job that is running here, and 77 is reached only after a cancel has
// been seen.
uint32_t RunUntilCancelled(void* argument) {
    static_cast<std::atomic<bool>*>(argument)->store(true);
    while (!IsCancelRequested(nullptr)) {
        Time::Sleep(1);
    }
    return 77;
}

TEST_F(ThreadPoolTest, CancelStopsARunningJobAndSkipsASuspendedOne) {
    ThreadPool* pool = MakePool(2, 0);
    std::atomic<bool> started{false};
    ThreadRecord* running = nullptr;
    ASSERT_TRUE(RunOnThreadPool(pool, RunUntilCancelled, &started, &running, 0, 0));
    // The cancel is meant to meet a running body; the 77 below comes from the body's own return,
    // where a skipped job would give 0.
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
    EXPECT_TRUE(Cancel(running));
    EXPECT_TRUE(Join(running));
    EXPECT_EQ(GetResult(running), 77u);

    std::atomic<int> runs{0};
    ThreadRecord* suspended = nullptr;
    ASSERT_TRUE(RunOnThreadPool(pool, Increment, &runs, &suspended, kStartSuspended, 0));
    // No Resume follows. The cancel alone lets Join return, with the function not called and the
    // result left at 0.
    EXPECT_TRUE(Cancel(suspended));
    EXPECT_TRUE(Join(suspended));
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(GetResult(suspended), 0u);

    // Both workers are fit for more work.
    ThreadRecord* after = nullptr;
    ASSERT_TRUE(RunOnThreadPool(pool, Increment, &runs, &after, 0, 0));
    EXPECT_TRUE(Join(after));
    EXPECT_EQ(runs.load(), 1);
    Release(running);
    Release(suspended);
    Release(after);
}

// Several joiners per job on a one-worker pool while the worker already
// takes the next job: each Join returns only after its own job has run.
TEST_F(ThreadPoolTest, EveryJoinerOfAJobWakesAfterThatJob) {
    ThreadPool* pool = MakePool(1, 1);
    constexpr int kJobs = 60;
    std::atomic<int> done[kJobs] = {};
    std::atomic<int> mismatches{0};
    std::vector<ThreadRecord*> jobs;
    std::vector<std::thread> joiners;
    for (int i = 0; i < kJobs; ++i) {
        ThreadRecord* job = nullptr;
        // With a single worker and no room for a second, the pool refuses a job while the previous
        // one is still running, so the submission is repeated until it is accepted.
        ASSERT_TRUE(WaitUntil([&] {
            return RunOnThreadPool(
                pool,
                [](void* argument) -> uint32_t {
                    // The pause before the store leaves time in which a Join that returned too
                    // early would still read 0 and count as a mismatch.
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    static_cast<std::atomic<int>*>(argument)->store(1);
                    return 0;
                },
                &done[i], &job, 0, 0);
        }));
        jobs.push_back(job);
        for (int j = 0; j < 3; ++j) {
            // job and i are captured by value because both change on the next pass while the
            // joiner runs. Three joiners for each of 60 jobs make 180 threads.
            joiners.emplace_back([&, job, i] {
                if (!Join(job) || done[i].load() != 1) {
                    ++mismatches;
                }
            });
        }
    }
    for (std::thread& t : joiners) {
        t.join();
    }
    // The records are released only after every joiner has ended, since the joiners still use
    // them.
    for (ThreadRecord* job : jobs) {
        Release(job);
    }
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(ThreadPoolTest, DestroyingAPoolOfIdleWorkersEndsEveryWorkerThread) {
    ThreadPool* pool = MakePool(3, 0);
    // These references keep the records readable after the pool is gone.
    std::vector<ThreadRecord*> workers = WorkerRecordsOf(pool);
    ASSERT_EQ(workers.size(), 3u);
    ThreadPool::Free(pool);
    m_pool = nullptr;
    for (ThreadRecord* record : workers) {
        // Read without waiting: Free must not return to an outside caller before the idle workers
        // have finished.
        EXPECT_EQ(GetState(record), kStateFinished);
        Release(record);
    }
}

// A job already handed to a worker keeps its function however soon the pool
// goes, and a busy worker finishes its job before it ends.
TEST_F(ThreadPoolTest, DestroyLetsHandedOverAndRunningJobsComplete) {
    // Free follows the submission at once, so from round to round it may find the worker at a
    // different point of taking or running the job. The pool is a local here, which leaves m_pool
    // unused until MakePool below.
    for (int round = 0; round < 30; ++round) {
        ThreadPool* pool = nullptr;
        ASSERT_TRUE(CreateThreadPool(&pool, 1, 0, 0, 0, 1, 0));
        std::atomic<int> runs{0};
        ThreadRecord* job = nullptr;
        ASSERT_TRUE(RunOnThreadPool(pool, Increment, &runs, &job, 0, 0));
        ThreadPool::Free(pool);
        EXPECT_TRUE(Join(job));
        EXPECT_EQ(runs.load(), 1) << "round " << round;
        EXPECT_EQ(GetResult(job), 5u);
        Release(job);
    }

    ThreadPool* pool = MakePool(1, 0);
    Gate gate;
    ThreadRecord* busy = nullptr;
    ASSERT_TRUE(RunOnThreadPool(pool, WaitAtGate, &gate, &busy, 0, 0));
    std::atomic<bool> freed{false};
    std::thread destroyer([&] {
        ThreadPool::Free(pool);
        freed = true;
    });
    // Free stops the pool from accepting work before it waits for the busy worker. The pool may
    // still be used here because Free cannot finish while the gate is closed.
    ASSERT_TRUE(WaitUntil([&] { return !pool->IsAcceptingWork(); }));
    // The busy job is held at the gate, so the destroy cannot be through.
    EXPECT_FALSE(freed.load());
    EXPECT_EQ(GetState(busy), kStateRunning);
    std::atomic<int> late{0};
    EXPECT_FALSE(RunOnThreadPool(pool, Increment, &late, nullptr, 0, 0));
    gate.Open();
    destroyer.join();
    m_pool = nullptr;
    EXPECT_TRUE(Join(busy));
    EXPECT_EQ(GetResult(busy), 9u);
    Release(busy);
}

TEST_F(ThreadPoolTest, DestroyEndsAJobThatWasNeverReleasedToRun) {
    ThreadPool* pool = MakePool(1, 0);
    std::atomic<int> runs{0};
    ThreadRecord* job = nullptr;
    ASSERT_TRUE(RunOnThreadPool(pool, Increment, &runs, &job, kStartSuspended, 0));
    // This job is suspended and has no record through which anyone could resume it, so Free has to
    // end it without help.
    ASSERT_TRUE(RunOnThreadPoolDetached(pool, Increment, &runs, kStartSuspended, 0));
    ThreadPool::Free(pool);
    m_pool = nullptr;
    // The job's record outlives the pool through the reference held here, so it can still be
    // joined and read.
    EXPECT_TRUE(Join(job));
    EXPECT_EQ(GetState(job), kStateFinished);
    EXPECT_EQ(runs.load(), 0);
    Release(job);
}

// A job controller torn down from one of its own jobs: the job frees the
// pool it runs on, completes, and its worker ends without the pool.
TEST_F(ThreadPoolTest, AJobMayFreeItsOwnPool) {
    ThreadPool* pool = MakePool(2, 0);
    m_pool = nullptr;  // the job frees it
    // Collected before the job is submitted: from then on the pool may be freed at any moment, and
    // its workers could no longer be looked up by it.
    std::vector<ThreadRecord*> workers = WorkerRecordsOf(pool);
    ASSERT_EQ(workers.size(), 2u);
    ThreadRecord* job = nullptr;
    ASSERT_TRUE(RunOnThreadPool(
        pool,
        [](void* argument) -> uint32_t {
            ThreadPool::Free(static_cast<ThreadPool*>(argument));
            return 17;
        },
        pool, &job, 0, 0));
    EXPECT_TRUE(Join(job));
    EXPECT_EQ(GetResult(job), 17u);
    Release(job);
    for (ThreadRecord* record : workers) {
        // Polled, unlike after a Free from outside: the worker that runs the job can finish only
        // after Free has returned to that job.
        EXPECT_TRUE(WaitUntil([&] { return GetState(record) == kStateFinished; }));
        Release(record);
    }
}

}  // namespace
}  // namespace Korvanta::Thread
