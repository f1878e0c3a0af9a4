// Thread-local slots: values made on first access, per thread, destroyed
// at thread end, by ClearValue and by the module cleanup; the slot limit.
#include "core/thread/ThreadLocalStorage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/thread/Thread.h"
#include "core/thread/ThreadModule.h"

namespace Korvanta::ThreadLocalStorage {
namespace {

// Exercises the slot functions by counting: MakeCounter and DestroyCounter bump two global
// counters, so a test can tell how often values were made and destroyed. The fixture zeroes both
// before each test and afterwards clears the calling thread's value and deletes the key. Tests
// that use other threads join them before the final checks, so destruction at thread end has been
// counted by then.
std::atomic<int> g_made{0};
std::atomic<int> g_destroyed{0};

void* MakeCounter(void* argument) {
    ++g_made;
    // The int behind the argument is copied, so it may be a local of the caller; a null argument
    // gives 0.
    return new int(argument ? *static_cast<int*>(argument) : 0);
}

void DestroyCounter(void* value) {
    ++g_destroyed;
    delete static_cast<int*>(value);
}

class ThreadLocalStorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::InitializeModule();
        g_made = 0;
        g_destroyed = 0;
    }
    void TearDown() override {
        // The value goes before the key: a slot without a key reads as null, so ClearValue could
        // no longer reach the value.
        ClearValue(&m_slot);
        DeleteKey(&m_slot);
    }
    Slot m_slot;
};

TEST_F(ThreadLocalStorageTest, FactoryRunsOncePerThreadUntilTheValueIsCleared) {
    EXPECT_FALSE(IsCreated(&m_slot));
    void* first = GetValue(&m_slot, MakeCounter, nullptr, DestroyCounter);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(IsCreated(&m_slot));
    // The second call answers the stored pointer without running the factory, so the count below
    // stays at 1.
    EXPECT_EQ(GetValue(&m_slot, MakeCounter, nullptr, DestroyCounter), first);
    EXPECT_EQ(g_made.load(), 1);

    EXPECT_TRUE(ClearValue(&m_slot));
    EXPECT_EQ(g_destroyed.load(), 1);
    EXPECT_EQ(GetRawValue(&m_slot), nullptr);
    EXPECT_NE(GetValue(&m_slot, MakeCounter, nullptr, DestroyCounter), nullptr);
    EXPECT_EQ(g_made.load(), 2);
}

TEST_F(ThreadLocalStorageTest, EachThreadHasItsOwnValueDestroyedWhenItEnds) {
    int seven = 7;
    int* mine = static_cast<int*>(GetValue(&m_slot, MakeCounter, &seven, DestroyCounter));
    std::vector<std::thread> threads;
    std::atomic<int> distinct{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            // The values 100 to 103 differ from each other and from the 7 of the calling thread,
            // so a match proves that this thread's own argument was used.
            int own = 100 + i;
            int* value = static_cast<int*>(GetValue(&m_slot, MakeCounter, &own, DestroyCounter));
            if (value != mine && *value == own) {
                ++distinct;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(distinct.load(), 4);
    // Four and not five: the calling thread has not ended, and its value is still read on the next
    // line.
    EXPECT_EQ(g_destroyed.load(), 4);
    EXPECT_EQ(*mine, 7);
}

TEST_F(ThreadLocalStorageTest, NullFromTheFactoryIsAskedForAgain) {
    std::atomic<int> calls{0};
    auto nothing = [](void* argument) -> void* {
        ++*static_cast<std::atomic<int>*>(argument);
        return nullptr;
    };
    // A null result is not kept as the thread's value, so the second call runs the factory again
    // and the count reaches 2.
    EXPECT_EQ(GetValue(&m_slot, nothing, &calls, nullptr), nullptr);
    EXPECT_EQ(GetValue(&m_slot, nothing, &calls, nullptr), nullptr);
    EXPECT_EQ(calls.load(), 2);
}

TEST_F(ThreadLocalStorageTest, IntegerCellReadsZeroOnEveryThreadsFirstAccess) {
    int32_t* cell = SetInt(&m_slot, 5);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(*GetInt(&m_slot), 5);
    EXPECT_EQ(GetInt(&m_slot), cell);
    // Starts at -1 so that the 0 read by the other thread differs from nothing having been stored.
    std::atomic<int32_t> seen{-1};
    std::thread other([&] {
        seen = *GetInt(&m_slot);
        SetInt(&m_slot, 9);
    });
    other.join();
    EXPECT_EQ(seen.load(), 0);
    // The 9 went into the other thread's cell and leaves this one at 5.
    EXPECT_EQ(*GetInt(&m_slot), 5);
}

// The exiting thread's values are destroyed once, by the cleanup, and not a
// second time by the key's own destructor when that thread ends.
TEST_F(ThreadLocalStorageTest, ModuleCleanupDestroysTheCallersValuesOnce) {
    std::thread exiting([&] {
        GetValue(&m_slot, MakeCounter, nullptr, DestroyCounter);
        CleanupModule();
        EXPECT_EQ(g_destroyed.load(), 1);
        EXPECT_EQ(GetRawValue(&m_slot), nullptr);
    });
    exiting.join();
    EXPECT_EQ(g_destroyed.load(), 1);
}

TEST_F(ThreadLocalStorageTest, DeletedKeyCanBeMadeAgain) {
    ASSERT_TRUE(CreateKey(&m_slot, DestroyCounter));
    EXPECT_TRUE(CreateKey(&m_slot, DestroyCounter));  // the slot keeps its one key
    // The value is stored without a factory; ClearValue still destroys it, with the destructor
    // that CreateKey was given.
    EXPECT_TRUE(SetRawValue(&m_slot, new int(1)));
    ClearValue(&m_slot);
    EXPECT_EQ(g_destroyed.load(), 1);
    DeleteKey(&m_slot);
    EXPECT_FALSE(IsCreated(&m_slot));
    EXPECT_EQ(GetRawValue(&m_slot), nullptr);
    // Without a key the store is refused, even for null.
    EXPECT_FALSE(SetRawValue(&m_slot, nullptr));
    EXPECT_TRUE(EnsureKey(&m_slot, DestroyCounter));
    EXPECT_TRUE(IsCreated(&m_slot));
}

TEST_F(ThreadLocalStorageTest, SlotListHoldsAtMostOneHundredTwentyEightSlots) {
    std::vector<std::unique_ptr<Slot>> slots;
    // Makes one attempt more than kMaxSlots, so a refusal must come on the last pass at the
    // latest. It may come sooner, which is why the size is checked against a range and not an
    // exact number.
    for (int i = 0; i <= kMaxSlots; ++i) {
        auto slot = std::make_unique<Slot>();
        if (!CreateKey(slot.get())) {
            EXPECT_FALSE(IsCreated(slot.get()));
            break;
        }
        slots.push_back(std::move(slot));
    }
    EXPECT_LE(slots.size(), static_cast<size_t>(kMaxSlots));
    EXPECT_GT(slots.size(), 0u);
    // The keys are given back one by one while their Slot objects still exist; the vector frees
    // those only at the end of the test.
    for (auto& slot : slots) {
        DeleteKey(slot.get());
    }
    // Room again once they are gone.
    Slot again;
    EXPECT_TRUE(CreateKey(&again));
    DeleteKey(&again);
}

}  // namespace
}  // namespace Korvanta::ThreadLocalStorage
