// Memory, reference counts, once-initialisation and the small buffers.
#include "core/memory/Memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <pthread.h>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/lock/Atomic.h"
#include "core/memory/Buffers.h"
#include "core/memory/Callbacks.h"
#include "core/memory/RefCounted.h"

using namespace Korvanta;

TEST(MemoryTest, CopyHandlesOverlapInBothDirections) {
    // The source is "56789a" at offset 5. With shift 3, a plain forward copy would overwrite "89a"
    // before reading it; with shift -3 a backward copy would fail in the same way. Both targets, 2
    // to 7 and 8 to 13, lie within the 16 bytes.
    for (int shift : {-3, 3}) {
        char buf[16];
        std::memcpy(buf, "0123456789abcdef", 16);
        char* src = buf + 5;
        Memory::Copy(src + shift, src, 6);
        EXPECT_EQ(std::string(src + shift, 6), "56789a") << shift;
    }
}

TEST(MemoryTest, AllocateZeroFillAndCallocOverflow) {
    auto* p = static_cast<uint8_t*>(Memory::Allocate(4096, Memory::kZeroFill, "", 0, "calloc"));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 4096; ++i) {
        ASSERT_EQ(p[i], 0);
    }
    Memory::Free(p);
    // The product does not fit in size_t. The call must answer null and not allocate a wrapped,
    // smaller size.
    EXPECT_EQ(Memory::Calloc(SIZE_MAX / 2, 3, "", 0), nullptr);
    // Null is accepted by both ways of freeing, and FreeBlock reports it as success.
    Memory::Free(nullptr);
    EXPECT_TRUE(Memory::FreeBlock(nullptr));
    // On overflow the result is left untouched, so the 7 must survive.
    size_t out = 7;
    EXPECT_FALSE(Memory::CheckedAdd(SIZE_MAX, 1, &out));
    EXPECT_EQ(out, 7u);
    char f[4];
    // Only the low byte of the value is used, as with memset: 0x141 fills with 0x41.
    Memory::Fill(f, 4, 0x141);
    EXPECT_EQ(static_cast<uint8_t>(f[3]), 0x41);
}

namespace {
// Counts its own destructions in an int of the test, which must outlive the object.
struct Counted : Lock::RefCounted {
    explicit Counted(int* deaths) : m_deaths(deaths) {}
    ~Counted() override { ++*m_deaths; }
    int* m_deaths;
};
}  // namespace

TEST(RefCountedTest, LastReleaseDeletesOnceAndSelfAssignIsSafe) {
    int deaths = 0;
    {
        Jobs::RefPtr<Counted> p(new Counted(&deaths));
        EXPECT_EQ(p->RefCount(), 1);
        // The count is 1 here. An assignment that released the old pointer before taking the new
        // one would delete the object and then keep a dangling pointer.
        p = p.get();
        EXPECT_EQ(deaths, 0);
        EXPECT_EQ(p->RefCount(), 1);
        Jobs::RefPtr<Counted> q = p;
        EXPECT_EQ(p->RefCount(), 2);
    }
    EXPECT_EQ(deaths, 1);
}

namespace {
std::atomic<int> g_onceRuns{0};
std::atomic<bool> g_onceFinished{false};
// The flag is set only after the pause, so a caller that returns from CallOnce too early finds it
// still false.
void SlowInit(void*) {
    ++g_onceRuns;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    g_onceFinished = true;
}
}  // namespace

TEST(CallOnceTest, RunsOnceAndLaterCallersWaitForIt) {
    static Lock::OnceRecord once;
    std::vector<std::thread> threads;
    std::atomic<int> sawUnfinished{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            Lock::CallOnce(&once, SlowInit, nullptr);
            // Checked right after the call returns, in the threads that lost the race as well. The
            // 20 ms pause gives them time to arrive while the first is still running.
            if (!g_onceFinished) {
                ++sawUnfinished;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(g_onceRuns, 1);
    EXPECT_EQ(sawUnfinished, 0);
}

TEST(AutoBufferTest, MovesBetweenInlineAndHeapKeepingBytes) {
    Util::AutoBuffer<4096> buf;
    // 5000 bytes exceed the 4096 held inline, so the data goes to the heap.
    ASSERT_TRUE(buf.SetSize(5000));
    EXPECT_FALSE(buf.IsInline());
    for (int i = 0; i < 5000; ++i) {
        buf.Data()[i] = static_cast<uint8_t>(i);
    }
    uint8_t* heap = buf.Data();
    // Asking for the same size again must not move the data, so pointers to it stay valid.
    ASSERT_TRUE(buf.SetSize(5000));
    EXPECT_EQ(buf.Data(), heap);
    // 100 bytes fit inline again. The first 100 bytes have to be copied back before the heap block
    // goes.
    ASSERT_TRUE(buf.SetSize(100));
    EXPECT_TRUE(buf.IsInline());
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(buf.Data()[i], static_cast<uint8_t>(i));
    }
    EXPECT_EQ(buf.Size(), 100u);
}

TEST(AutoBufferTest, FailedGrowthKeepsTheOldStorage) {
    Util::AutoBuffer<16> buf;
    ASSERT_TRUE(buf.SetSize(8));
    std::memcpy(buf.Data(), "abcdefgh", 8);
    // A size that cannot be allocated fails without touching the size or the bytes, so the caller
    // can go on with the old content.
    EXPECT_FALSE(buf.SetSize(SIZE_MAX / 2));
    EXPECT_EQ(buf.Size(), 8u);
    EXPECT_EQ(std::memcmp(buf.Data(), "abcdefgh", 8), 0);
    Util::HeapBuffer heap;
    ASSERT_TRUE(heap.SetSize(4));
    EXPECT_FALSE(heap.SetSize(SIZE_MAX / 2));
    EXPECT_EQ(heap.Size(), 4u);
    // Size 0 is a success that leaves no block, so Data is null afterwards.
    ASSERT_TRUE(heap.SetSize(0));
    EXPECT_EQ(heap.Data(), nullptr);
}

TEST(BufferNodeTest, ChainFreeReleasesFollowersOnly) {
    Util::BufferNode head;
    ASSERT_TRUE(Util::BufferNode::Init(&head, 8));
    head.next = new Util::BufferNode;
    ASSERT_TRUE(Util::BufferNode::Init(head.next, 16));
    // The size in use is 2 of 8 bytes, and the 9 lies beyond it. Clear must wipe it all the same.
    head.size = 2;
    head.data[7] = 9;
    Util::BufferNode::Clear(&head);
    EXPECT_EQ(head.data[7], 0);  // whole capacity
    // Frees the nodes after the head along with their data. The head is on the stack and keeps its
    // own data, which the test frees itself.
    Util::BufferNode::FreeChain(&head);
    EXPECT_EQ(head.next, nullptr);
    Memory::Free(head.data);
}

TEST(CountedBlockTest, FreedWithTheLastHolder) {
    // The block's first word is its count, set here to one per holder. A holder does not add to it
    // but takes one off when it goes: 2 becomes 1 after b, and a frees the block.
    auto* block = static_cast<uint32_t*>(Memory::Allocate(16));
    *block = 2;
    {
        Util::CountedBlockHolder a(block);
        {
            Util::CountedBlockHolder b(block);
        }
        EXPECT_EQ(*block, 1u);
    }  // freed here; ASan would report a leak otherwise
}

namespace {
struct Target {
    int sum = 0;
    void Add(int v) { sum += v; }
    void Throw(int) { throw std::runtime_error("x"); }
};
}  // namespace

TEST(CallbackTest, MemberCallbackSwallowsExceptionsButNotThreadCancellation) {
    Target t;
    Util::MemberCallback add(&t, &Target::Add, 5);
    add.Invoke();
    EXPECT_EQ(t.sum, 5);
    // After Cancel, Invoke does nothing, so the sum stays 5 and does not become 10.
    add.Cancel();
    add.Invoke();
    EXPECT_EQ(t.sum, 5);
    Util::MemberCallback thrower(&t, &Target::Throw, 0);
    EXPECT_NO_THROW(thrower.Invoke());

    // A cancelled thread's forced unwind passes through Invoke to the thread's end.
    static std::atomic<bool> reachedAfter{false};
    static std::atomic<bool> cleanedUp{false};
    struct Canceller {
        void Run(int) {
            struct Mark {
                ~Mark() { cleanedUp = true; }
            } mark;
            // Under the default deferred mode this only marks the thread as cancelled. The unwind
            // starts at pthread_testcancel.
            pthread_cancel(pthread_self());
            pthread_testcancel();
        }
    };
    pthread_t th;
    pthread_create(
        &th, nullptr,
        [](void*) -> void* {
            Canceller c;
            // With glibc, cancellation unwinds the stack like an exception, and a catch-all that
            // does not rethrow it ends the process. Invoke therefore has to swallow ordinary
            // exceptions yet let this one pass.
            Util::MemberCallback cb(&c, &Canceller::Run, 0);
            cb.Invoke();
            reachedAfter = true;
            return nullptr;
        },
        nullptr);
    void* result = nullptr;
    pthread_join(th, &result);
    // The three checks together show a complete unwind: the thread ended as cancelled, Mark's
    // destructor ran, and nothing after Invoke did.
    EXPECT_EQ(result, PTHREAD_CANCELED);
    EXPECT_TRUE(cleanedUp);
    EXPECT_FALSE(reachedAfter);
}

TEST(CallbackTest, ScopedCallbackRunsOnDestruction) {
    int hits = 0;
    {
        Util::ScopedCallback cb([](void* p) { ++*static_cast<int*>(p); }, &hits);
    }
    EXPECT_EQ(hits, 1);
}
