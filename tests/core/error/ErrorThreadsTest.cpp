// The error chain belongs to its thread: threads the system did not start
// (std::thread, a bare pthread) get their own state, never see another
// thread's records, and free their chain when they end.
#include "core/error/ErrorState.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace File = Korvanta::File;

namespace {

// Pushes errors on threads of different origin and checks that each sees only its own records and
// code. The live-record count spans all threads, so the main thread takes it with its own chain
// empty and compares again after joining. A difference then means that an ended thread left
// records behind.
class ErrorThreadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        File::SetErrorChain(nullptr);
        File::SetErrorTracking(true);
        m_baseline = File::CountLiveErrorRecords();
    }
    void TearDown() override { File::SetErrorChain(nullptr); }

    size_t m_baseline = 0;
};

// Entry point for pthread_create. The argument is the test's atomic flag, which outlives the
// thread because the test joins it before returning.
void* PushFromPthread(void* argument) {
    auto* ok = static_cast<std::atomic<bool>*>(argument);
    // Read before the first push, as afterwards neither the chain nor the code would be empty.
    bool fresh = File::GetErrorChain() == nullptr && File::GetLastError() == 0;
    for (int i = 0; i < 5; ++i) {
        File::PushError(20, "Streaming - pthread", File::kOriginStreaming);
    }
    // Five pushes give depths 0 to 4, so the head must be at 4.
    ok->store(fresh && File::GetLastError() == 20 && File::GetErrorChain()->m_depth == 4);
    return nullptr;
}

}  // namespace

TEST_F(ErrorThreadsTest, EachThreadHasItsOwnChain) {
    File::PushError(4, "main thread", 1);
    File::ErrorRecord* mainChain = File::GetErrorChain();

    std::thread other([] {
        EXPECT_EQ(File::GetErrorChain(), nullptr);
        EXPECT_EQ(File::GetLastError(), 0);
        File::PushError(11, "other thread", 22);
        EXPECT_STREQ(File::GetErrorChain()->m_message, "other thread");
    });
    other.join();

    // The head address, code and text are all compared, since a shared state could have changed
    // the contents while keeping the address.
    EXPECT_EQ(File::GetErrorChain(), mainChain);
    EXPECT_EQ(File::GetLastError(), 4);
    EXPECT_STREQ(mainChain->m_message, "main thread");
    EXPECT_EQ(mainChain->m_next, nullptr);
}

TEST_F(ErrorThreadsTest, ChainIsFreedWhenAStdThreadEnds) {
    std::thread worker([] {
        for (int i = 0; i < 10; ++i) {
            File::PushError(8, "Posix SetPosition - worker", 1);
        }
        // A lower bound, because records of other threads are counted too.
        EXPECT_GE(File::CountLiveErrorRecords(), 10u);
        // The thread ends with its chain still set.
    });
    // The chain is freed as the thread ends, so the count is settled only after the join.
    worker.join();
    EXPECT_EQ(File::CountLiveErrorRecords(), m_baseline);
}

TEST_F(ErrorThreadsTest, ChainIsFreedWhenABarePthreadEnds) {
    // Starts false, so a thread that never stores its verdict fails the test.
    std::atomic<bool> ok{false};
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, PushFromPthread, &ok), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    EXPECT_TRUE(ok.load());
    EXPECT_EQ(File::CountLiveErrorRecords(), m_baseline);
}

TEST_F(ErrorThreadsTest, ConcurrentPushesStayApart) {
    constexpr int kThreads = 8;
    constexpr int kPushes = 200;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is copied because the loop changes it, while the counter is shared and
        // outlives the threads.
        threads.emplace_back([t, &mismatches] {
            const std::string mine = "thread " + std::to_string(t);
            for (int i = 0; i < kPushes; ++i) {
                File::PushError(1000 + t, mine.c_str(), 20);
                const File::ErrorRecord* r = File::GetErrorChain();
                int count = 0;
                for (; r; r = r->m_next, ++count) {
                    // Each thread uses its own code and message, so a record that strayed in from
                    // another thread shows up as a mismatch.
                    if (r->m_code != 1000 + t || mine != r->m_message) {
                        mismatches.fetch_add(1);
                    }
                }
                // With 200 pushes the chain passes its cap many times over, so dropping old
                // records is tested under concurrency too.
                if (count > File::kMaxErrorRecords || File::GetLastError() != 1000 + t) {
                    mismatches.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(File::CountLiveErrorRecords(), m_baseline);
}
