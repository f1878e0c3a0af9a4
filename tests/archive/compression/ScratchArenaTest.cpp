// The scratch arena: bump allocation in whole granules, the heap behind it,
// overflowing requests, freeing, and one arena per thread that goes with its
// thread; which coders use it; Compress and Decompress on several threads
// at once.
#include "archive/compression/ScratchArena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "archive/compression/ArcComp.h"
#include "tests/archive/compression/CompressionTestSupport.h"

namespace System_ArcComp {
namespace {

using Arena = ArcCompScratchArena;
constexpr size_t kGranule = Arena::kGranule;

bool IsAligned(const void* pointer) {
    return reinterpret_cast<uintptr_t>(pointer) % kGranule == 0;
}

TEST(ScratchArena, BumpAllocationInGranules) {
    auto arena = std::make_unique<Arena>();
    // The request is for 3 * 5 = 15 bytes, yet the next block starts a whole granule further on.
    // Rounding each size up keeps every block aligned without storing any padding information.
    void* first = ScratchAlloc(arena.get(), 3, 5);
    void* second = ScratchAlloc(arena.get(), 1, 1);
    void* third = ScratchAlloc(arena.get(), 2, kGranule);
    EXPECT_EQ(first, arena->m_storage);
    EXPECT_EQ(second, arena->m_storage + kGranule);
    EXPECT_EQ(third, arena->m_storage + 2 * kGranule);
    EXPECT_TRUE(IsAligned(first) && IsAligned(second) && IsAligned(third));
    // One granule each for the first two blocks and two for the third make four.
    EXPECT_EQ(arena->Remaining(), Arena::kSize - 4 * kGranule);
    // Arena blocks are never freed one by one.
    ScratchFree(arena.get(), second);
    ScratchFree(arena.get(), nullptr);
    EXPECT_EQ(arena->Remaining(), Arena::kSize - 4 * kGranule);
}

TEST(ScratchArena, HeapTakesWhatTheArenaCannotHold) {
    auto arena = std::make_unique<Arena>();
    void* whole = ScratchAlloc(arena.get(), 1, Arena::kSize);  // not smaller than what is left
    ASSERT_NE(whole, nullptr);
    EXPECT_FALSE(arena->Contains(whole));
    EXPECT_EQ(arena->Remaining(), Arena::kSize);
    // ScratchFree has to tell heap blocks from arena blocks by their address, so it needs the same
    // arena that the allocation was given.
    ScratchFree(arena.get(), whole);

    // Leaves exactly two granules. A request must be smaller than what is left, so asking for both
    // goes to the heap and takes nothing from the arena; a single granule still fits afterwards.
    void* most = ScratchAlloc(arena.get(), 1, Arena::kSize - 2 * kGranule);
    EXPECT_TRUE(arena->Contains(most));
    void* exact = ScratchAlloc(arena.get(), 1, 2 * kGranule);  // equal to what is left
    EXPECT_FALSE(arena->Contains(exact));
    ScratchFree(arena.get(), exact);
    void* fits = ScratchAlloc(arena.get(), 1, kGranule);
    EXPECT_TRUE(arena->Contains(fits));

    // Without an arena the heap serves the request, and the block is freed with a null arena as
    // well.
    void* noArena = ScratchAlloc(nullptr, 4, 4);
    ASSERT_NE(noArena, nullptr);
    ScratchFree(nullptr, noArena);
}

TEST(ScratchArena, OverflowingRequestsGetNothing) {
    auto arena = std::make_unique<Arena>();
    // The three requests overflow at different steps. The first already wraps in the product of
    // count and size. The others have a product that fits, but rounding it up to a granule wraps:
    // SIZE_MAX - kGranule + 2 is the smallest such size, as adding kGranule - 1 gives SIZE_MAX +
    // 1.
    EXPECT_EQ(ScratchAlloc(arena.get(), SIZE_MAX / 2, 3), nullptr);
    EXPECT_EQ(ScratchAlloc(arena.get(), 1, SIZE_MAX), nullptr);
    EXPECT_EQ(ScratchAlloc(arena.get(), 1, SIZE_MAX - kGranule + 2), nullptr);
    EXPECT_EQ(arena->Remaining(), Arena::kSize);
}

TEST(ScratchArena, OneArenaPerThreadDeletedWithItsThread) {
    Arena* mine = GetThreadScratchArena();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(GetThreadScratchArena(), mine);
    // Taken after this thread has its own arena, so that the count includes it and only the arenas
    // of the new threads could change it.
    const size_t before = CountLiveScratchArenas();

    std::vector<Arena*> seen(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] {
            // Each thread writes only its own element, and the vector does not grow while they
            // run, so no lock is needed.
            seen[i] = GetThreadScratchArena();
            ResetThreadScratchArena();
            ScratchAlloc(seen[i], 1, 100);
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    // These arenas are gone once their threads are joined, so the pointers are compared but never
    // followed. They are not compared with each other either: a thread that starts late may get
    // the address of one already freed.
    for (Arena* arena : seen) {
        EXPECT_NE(arena, nullptr);
        EXPECT_NE(arena, mine);
    }
    EXPECT_EQ(CountLiveScratchArenas(), before);

    ScratchAlloc(mine, 1, 100);
    EXPECT_EQ(ResetThreadScratchArena(), mine);
    EXPECT_EQ(mine->Remaining(), Arena::kSize);
    // From here on mine points to a deleted arena. The next GetThreadScratchArena makes a new one,
    // which brings the count back.
    ReleaseThreadScratchArena();
    EXPECT_EQ(CountLiveScratchArenas(), before - 1);
    EXPECT_NE(GetThreadScratchArena(), nullptr);
    EXPECT_EQ(CountLiveScratchArenas(), before);
}

TEST(ScratchArena, LzmaWorksInTheArenaAndDeflateWithout) {
    const auto data = ArcCompTest::MakeData(ArcCompTest::DataKind::Text, 70000);
    Arena* arena = ResetThreadScratchArena();
    // Deflate has to come first: the arena must still be untouched when it is checked, and LZMA
    // leaves it partly used.
    for (const CompressionPass pass : {CompressionPass{0x02, 0}, CompressionPass{0x12, 0}}) {
        std::vector<uint8_t> stored(data.size());
        uint32_t length = uint32_t(stored.size());
        uint8_t flag = 0;
        ASSERT_TRUE(Compress(stored.data(), &length, &flag, data.data(), uint32_t(data.size()), 1, &pass));
        // The type byte in front shows that the pass was really applied and the data not merely
        // stored.
        ASSERT_EQ(stored[0], pass.m_type);
        // libdeflate keeps its own coders for the thread; LZMA's state lives
        // in the arena.
        if (pass.m_type == 0x02) {
            EXPECT_EQ(arena->Remaining(), Arena::kSize);
        } else {
            EXPECT_LT(arena->Remaining(), Arena::kSize);
        }
        std::vector<uint8_t> back(data.size());
        uint32_t expanded = uint32_t(back.size());
        ASSERT_TRUE(Decompress(back.data(), &expanded, stored.data(), length));
        EXPECT_EQ(back, data);
    }
}

TEST(ScratchArena, CodersOnSeveralThreadsAtOnce) {
    const std::vector<CompressionPass> passes = {{0x02, 0}, {0x12, 0}, {0x22, 0}, {0x10, 0}, {0x20, 0}};
    const size_t before = CountLiveScratchArenas();
    // Failures are counted per thread and checked after the joins, because a fatal assertion
    // inside a thread would only leave its lambda and not the test.
    std::vector<int> failures(6, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < failures.size(); ++t) {
        threads.emplace_back([&, t] {
            for (size_t round = 0; round < 6; ++round) {
                // The six rounds use 1000 to 16000 bytes. The seed t * 10 + round differs for
                // every thread and round, so scratch state shared between threads would mix unlike
                // data and show up in the comparison.
                const auto data = ArcCompTest::MakeData(ArcCompTest::DataKind::Sparse, 1000 + 3000 * round,
                                                        uint32_t(t * 10 + round));
                for (const CompressionPass& pass : passes) {
                    std::vector<uint8_t> stored(data.size());
                    uint32_t length = uint32_t(stored.size());
                    uint8_t flag = 0;
                    if (!Compress(stored.data(), &length, &flag, data.data(), uint32_t(data.size()), 1,
                                  &pass)) {
                        ++failures[t];
                        continue;
                    }
                    // An unchanged length means that the pass brought no gain: the output is then
                    // the plain input without a type byte, and is compared directly.
                    if (length == data.size()) {
                        failures[t] += stored != data;
                        continue;
                    }
                    std::vector<uint8_t> back(data.size());
                    uint32_t expanded = uint32_t(back.size());
                    if (!Decompress(back.data(), &expanded, stored.data(), length) || back != data) {
                        ++failures[t];
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (size_t t = 0; t < failures.size(); ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    }
    // The arenas that the workers made must be gone again after the joins.
    EXPECT_EQ(CountLiveScratchArenas(), before);
}

}  // namespace
}  // namespace System_ArcComp
