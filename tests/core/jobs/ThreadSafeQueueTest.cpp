// The thread-safe queue alone and with real threads pushing, popping,
// peeking and swapping at once.
#include "core/util/ThreadSafeQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using Korvanta::Util::ThreadSafeQueue;

TEST(ThreadSafeQueueTest, EmptyQueueLeavesOutputsAlone) {
    ThreadSafeQueue<int> queue;
    int out = 42;
    EXPECT_FALSE(queue.TryPop(out));
    EXPECT_EQ(out, 42);
    EXPECT_FALSE(queue.PopFront());
    EXPECT_EQ(queue.Front(), 0);  // a default value, not a dangling address
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_EQ(queue.Size(), 0u);
}

TEST(ThreadSafeQueueTest, FirstInFirstOut) {
    ThreadSafeQueue<std::string> queue;
    queue.Push("a");
    queue.Push("b");
    queue.Push("c");
    EXPECT_EQ(queue.Size(), 3u);
    EXPECT_EQ(queue.Front(), "a");
    EXPECT_TRUE(queue.PopFront());
    std::string out;
    EXPECT_TRUE(queue.TryPop(out));
    EXPECT_EQ(out, "b");
    queue.Clear();
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_FALSE(queue.TryPop(out));
    EXPECT_EQ(out, "b");
}

TEST(ThreadSafeQueueTest, SwapExchangesWholeContents) {
    ThreadSafeQueue<int> queue;
    queue.Push(1);
    queue.Push(2);
    std::deque<int> mine{7};
    queue.Swap(mine);
    EXPECT_EQ(mine, (std::deque<int>{1, 2}));
    EXPECT_EQ(queue.Size(), 1u);
    EXPECT_EQ(queue.Front(), 7);
    mine.clear();
    queue.Swap(mine);
    EXPECT_EQ(mine, std::deque<int>{7});
    EXPECT_TRUE(queue.IsEmpty());
}

// Producers push numbered values while one consumer pops, one swaps batches
// out and one keeps counting: every value arrives exactly once and in the
// order its producer pushed it.
TEST(ThreadSafeQueueTest, ConcurrentProducersAndConsumers) {
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 5000;
    ThreadSafeQueue<int> queue;
    std::atomic<int> producersLeft{kProducers};
    std::vector<std::vector<int>> seenPerConsumer(2);

    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                queue.Push(p * kPerProducer + i);
            }
            producersLeft.fetch_sub(1);
        });
    }
    threads.emplace_back([&] {
        int value = 0;
        while (producersLeft.load() > 0 || !queue.IsEmpty()) {
            if (queue.TryPop(value)) {
                seenPerConsumer[0].push_back(value);
            } else {
                std::this_thread::yield();
            }
        }
    });
    threads.emplace_back([&] {
        std::deque<int> batch;
        while (producersLeft.load() > 0 || !queue.IsEmpty()) {
            queue.Swap(batch);
            seenPerConsumer[1].insert(seenPerConsumer[1].end(), batch.begin(), batch.end());
            batch.clear();
            std::this_thread::yield();
        }
    });
    std::atomic<bool> stopCounting{false};
    std::thread counter([&] {
        while (!stopCounting.load()) {
            EXPECT_LE(queue.Size(), static_cast<size_t>(kProducers * kPerProducer));
        }
    });
    for (auto& t : threads) {
        t.join();
    }
    stopCounting = true;
    counter.join();

    std::vector<int> count(kProducers * kPerProducer, 0);
    for (const auto& seen : seenPerConsumer) {
        std::vector<int> last(kProducers, -1);
        for (int value : seen) {
            ++count[value];
            int producer = value / kPerProducer;
            EXPECT_GT(value, last[producer]) << "out of order";
            last[producer] = value;
        }
    }
    for (int value = 0; value < kProducers * kPerProducer; ++value) {
        ASSERT_EQ(count[value], 1) << value;
    }
}

// Front answers a copy: a reader keeps what it was given while another
// thread pops and destroys the element (under AddressSanitizer a returned
// address would be read after it was freed).
TEST(ThreadSafeQueueTest, FrontCopyOutlivesConcurrentPop) {
    ThreadSafeQueue<std::shared_ptr<std::string>> queue;
    constexpr int kRounds = 20000;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            std::shared_ptr<std::string> front = queue.Front();
            if (front) {
                EXPECT_EQ(front->substr(0, 5), "item-");
            }
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        queue.Push(std::make_shared<std::string>("item-" + std::to_string(i)));
        EXPECT_TRUE(queue.PopFront());
    }
    done = true;
    reader.join();
    EXPECT_TRUE(queue.IsEmpty());
}
