// Dispatch on many threads while others push and remove layers on the
// process stack and a layer removes itself: every request is answered by a
// live layer, and nothing is freed while a request runs in it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/core/file/FileStackFakes.h"

namespace File = Korvanta::File;

namespace {

std::atomic<long> g_bottomAnswers{0};
std::atomic<long> g_upperPasses{0};

bool Bottom(FileStackCell*, FileStackRequest* request) {
    g_bottomAnswers.fetch_add(1, std::memory_order_relaxed);
    request->m_count = 1;
    return true;
}

bool Upper(FileStackCell* cursor, FileStackRequest* request) {
    g_upperPasses.fetch_add(1, std::memory_order_relaxed);
    return FileStack::PassDown(cursor, request);
}

extern const FileStackOps kSelfRemoving;

// Takes itself off the top (when it is there) in the middle of its call.
bool SelfRemoving(FileStackCell* cursor, FileStackRequest* request) {
    File::RemoveTopLayer(&kSelfRemoving);
    return FileStack::PassDown(cursor, request);
}

const FileStackOps kBottom = KvTest::Fill(&Bottom);
const FileStackOps kUpper = KvTest::Fill(&Upper);
const FileStackOps kSelfRemoving = KvTest::Fill(&SelfRemoving);
const FileStackOps kStreaming = KvTest::Fill(&Upper);

TEST(FileStackThreads, DispatchWhileLayersArePushedAndRemoved) {
    KvTest::ProcessStack stack({&kBottom});
    File::FileStack_Streaming::SetIdentity(&kStreaming);
    g_bottomAnswers = 0;
    constexpr int kDispatchers = 6;
    constexpr int kRequests = 10000;
    std::atomic<bool> stop{false};
    std::atomic<long> answered{0};

    std::vector<std::thread> threads;
    for (int i = 0; i < kDispatchers; ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; n < kRequests; ++n) {
                FileStackCell chain;
                if (i % 2) {
                    File::GetFileStackBelowStreaming(&chain);
                } else {
                    File::GetFileStack(&chain);
                }
                FileStackRequest request(FileStackCode::kRead);
                if (FileStack::Dispatch(&chain, &request) && request.m_count == 1) {
                    answered.fetch_add(1, std::memory_order_relaxed);
                }
            }
        });
    }
    // Each mutator takes its own layers off again before it pushes anew,
    // waiting while the other's layer lies on top, so the chain stays short.
    threads.emplace_back([&] {
        while (!stop.load()) {
            File::PushLayer(&kUpper);
            File::PushLayer(&kSelfRemoving);
            while (File::FindLayer(&kSelfRemoving) && !File::RemoveTopLayer(&kSelfRemoving)) {
                std::this_thread::yield();
            }
            while (!File::RemoveTopLayer(&kUpper)) {
                std::this_thread::yield();
            }
        }
    });
    threads.emplace_back([&] {
        while (!stop.load()) {
            File::FileStack_Streaming::Install();
            while (File::FindLayer(&kStreaming)) {
                File::FileStack_Streaming::Uninstall();
                std::this_thread::yield();
            }
            FileStackCell found = File::FindLayer(&kBottom);
            EXPECT_TRUE(found);
        }
    });
    for (int i = 0; i < kDispatchers; ++i) {
        threads[static_cast<size_t>(i)].join();
    }
    stop = true;
    threads[kDispatchers].join();
    threads[kDispatchers + 1].join();

    EXPECT_EQ(answered.load(), long{kDispatchers} * kRequests);
    EXPECT_EQ(g_bottomAnswers.load(), long{kDispatchers} * kRequests);
    // Every layer pushed was taken off again.
    EXPECT_EQ(KvTest::ProcessStack::Current(), (std::vector<const FileStackOps*>{&kBottom}));
}

}  // namespace
