// The handle table under several threads at once: opens, lookups of live and
// stale handles, releases and closes. Every record must be deleted exactly
// once and every slot must end free, which a lost or doubled increment breaks.
#include <array>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive/ArcFile.h"
#include "tests/archive/handles/HandleTestSupport.h"
#include "tests/core/thread/ThreadTestSupport.h"

namespace {

using namespace HandleTest;

// Lets several threads loose on the one shared handle table, with a gate that holds them back
// until all can start together. What a thread sees depends on scheduling, so outcomes are counted
// in atomics and the exact totals are checked after every thread has been joined. Archives are
// opened with CountDeletion as their commit, which makes the deletion count the measure of records
// deleted too often or not at all.
constexpr int kOpeners = 4;
constexpr int kReaders = 4;
// Four openers make 16000 opens. The table holds fewer than the 384 archives tried in the fill
// test, so slots are reused many times over.
constexpr int kOpensPerThread = 4000;

TEST_F(HandleTableTest, OpenGetReleaseCloseOnManyThreads) {
    // Entries start as the null handle and are overwritten but never cleared on close, so readers
    // draw live, closed and null handles alike.
    std::array<std::atomic<ArchiveHandle>, 32> published{};
    std::atomic<int> openersDone{0};
    std::atomic<int> readerHits{0};
    std::atomic<int> badNames{0};
    KvTest::Gate start;

    std::vector<std::thread> threads;
    for (int t = 0; t < kOpeners; ++t) {
        threads.emplace_back([&, t] {
            start.Wait();
            // Fixed seeds, different for each thread, repeat the choice of entries from run to
            // run; the interleaving still varies.
            std::mt19937 random(t);
            for (int i = 0; i < kOpensPerThread; ++i) {
                // An opener has one archive open at a time and a reader holds at most one record,
                // so no more than eight slots are taken at once and a zero handle is a failure.
                const ArchiveHandle handle = OpenRecord("race.vsa", {.priority = t, .commit = CountDeletion});
                ASSERT_NE(handle, 0u);
                published[random() % published.size()].store(handle);
                for (int k = 0; k < 3; ++k) {
                    // The handle is still open here, so this lookup must succeed whatever the
                    // readers do to the same slot.
                    ArchiveRecord* record = Get(handle, true);
                    ASSERT_NE(record, nullptr);
                    EXPECT_EQ(record->m_handle, handle);
                    EXPECT_TRUE(ReleaseArchivePtr(record));
                }
                // The last handle stays open until some reader has held a
                // record, however the threads were scheduled.
                for (int wait = 0; i == kOpensPerThread - 1 && wait < 5000 && readerHits.load() == 0;
                     ++wait) {
                    // With one millisecond per turn the wait ends after about five seconds, so a
                    // run without reader hits fails at the final check instead of hanging.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                EXPECT_TRUE(Close(handle));
            }
            // Raised only after the opener's last close, which keeps the readers running as long
            // as handles still change.
            openersDone.fetch_add(1);
        });
    }
    for (int t = 0; t < kReaders; ++t) {
        threads.emplace_back([&, t] {
            start.Wait();
            std::mt19937 random(100 + t);
            while (openersDone.load() < kOpeners) {
                const ArchiveHandle handle = published[random() % published.size()].load();
                ArchiveRecord* record = Get(handle, true);
                // A refusal is normal here: the entry may be unfilled, its archive closed, or its
                // slot already given to another.
                if (record == nullptr) {
                    continue;
                }
                // Held by this reference, the record stays whole even after its close.
                readerHits.fetch_add(1);
                // A record deleted or replaced under this reference could show up as a different
                // name or handle.
                if (std::string(record->m_name) != "race.vsa" || record->m_handle != handle) {
                    badNames.fetch_add(1);
                }
                // Giving way while the reference is held lets an opener close the archive, so that
                // this release may be the one that deletes it.
                std::this_thread::yield();
                EXPECT_TRUE(ReleaseArchivePtr(record));
            }
        });
    }
    start.Open();
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The last reference may have been dropped by an opener or by a reader; the total is 4 * 4000
    // = 16000 either way.
    EXPECT_EQ(Deletions().load(), kOpeners * kOpensPerThread);
    EXPECT_EQ(badNames.load(), 0);
    EXPECT_GT(readerHits.load(), 0);
}

TEST_F(HandleTableTest, CloseRacesWithHolders) {
    // A single round could pass without the close and the holders ever overlapping, so it is
    // repeated.
    for (int round = 0; round < 20; ++round) {
        Deletions().store(0);
        const ArchiveHandle handle = OpenRecord("held.vsa", {.commit = CountDeletion});
        std::atomic<bool> closing{false};
        KvTest::Gate start;
        std::vector<std::thread> holders;
        for (int t = 0; t < 4; ++t) {
            holders.emplace_back([&] {
                start.Wait();
                for (int i = 0; i < 200; ++i) {
                    ArchiveRecord* record = Get(handle, true);
                    if (record == nullptr) {
                        // Read after the refusal: a close that caused it had begun before.
                        EXPECT_TRUE(closing.load()) << "an open handle was refused";
                        return;
                    }
                    // No deletion may be counted between taking the reference and releasing it,
                    // even when the close has already returned.
                    EXPECT_EQ(Deletions().load(), 0) << "deleted while referenced";
                    EXPECT_TRUE(ReleaseArchivePtr(record));
                }
            });
        }
        start.Open();
        std::this_thread::yield();
        // Must come before the close. Set afterwards, a holder could be refused by a proper close
        // and still read false.
        closing.store(true);
        EXPECT_TRUE(Close(handle));
        for (std::thread& holder : holders) {
            holder.join();
        }
        // Checked after the joins, because the last holder, not the close, may have run the
        // deletion.
        EXPECT_EQ(Deletions().load(), 1);
        EXPECT_EQ(Get(handle, false), nullptr);
    }
}

TEST_F(HandleTableTest, ConcurrentClosesOfOneHandle) {
    for (int round = 0; round < 20; ++round) {
        Deletions().store(0);
        const ArchiveHandle handle = OpenRecord("twice.vsa", {.commit = CountDeletion});
        // The six closes end in one of three ways: the real one leaves no error, one that finds
        // the record closed but still referenced is stale, and one after the deletion does not
        // know the handle.
        std::atomic<int> real{0};
        std::atomic<int> stale{0};
        std::atomic<int> unknown{0};
        KvTest::Gate start;
        std::vector<std::thread> closers;
        for (int t = 0; t < 6; ++t) {
            closers.emplace_back([&] {
                // The outcome is told from the message in the chain, so nothing older may be left
                // in it.
                Korvanta::File::SetErrorChain(nullptr);
                start.Wait();
                const bool result = Close(handle);
                const std::string message = ChainMessage();
                if (message.empty()) {
                    EXPECT_TRUE(result);
                    real.fetch_add(1);
                } else if (message.rfind("ArcFileCloseArchive - Stale Archive Handle", 0) == 0) {
                    stale.fetch_add(1);
                } else {
                    EXPECT_EQ(message, "GetArchivePtr - ARCFILE_ERROR_INVALID_HANDLE");
                    EXPECT_FALSE(result);
                    unknown.fetch_add(1);
                }
                Korvanta::File::SetErrorChain(nullptr);
            });
        }
        start.Open();
        for (std::thread& closer : closers) {
            closer.join();
        }
        EXPECT_EQ(real.load(), 1);
        // How the other five divide into stale and unknown depends on timing, so only the sum is
        // fixed.
        EXPECT_EQ(real.load() + stale.load() + unknown.load(), 6);
        EXPECT_EQ(Deletions().load(), 1);
    }
}

TEST_F(HandleTableTest, ThreadsFillingTheTableGetDistinctSlots) {
    constexpr int kThreads = 8;
    constexpr int kEach = 48;  // more than the table holds in all
    std::array<std::vector<ArchiveHandle>, kThreads> opened;
    KvTest::Gate start;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.Wait();
            for (int i = 0; i < kEach; ++i) {
                const ArchiveHandle handle = OpenRecord("fill.vsa", {.commit = CountDeletion});
                if (handle != 0) {
                    // Each thread appends to its own list, so no lock is needed; the lists are
                    // read after the joins.
                    opened[t].push_back(handle);
                }
            }
        });
    }
    start.Open();
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::set<uint32_t> slots;
    size_t total = 0;
    for (const auto& list : opened) {
        for (ArchiveHandle handle : list) {
            slots.insert(ArchiveHandleSlotIndex(handle));
            ++total;
        }
    }
    // A racing attempt may pass over a free slot; none may be handed out twice.
    EXPECT_LE(total, kArchiveSlotCount);
    // The set drops duplicates and nothing has been closed yet, so equal sizes mean that no two
    // live handles share a slot.
    EXPECT_EQ(slots.size(), total);
    // What is left can still be had, up to the full table and not beyond.
    std::vector<ArchiveHandle>& rest = opened[0];
    // One thread is left, so a zero handle now means a full table and not a lost race. The new
    // handles go into the first list and are closed with the others below.
    for (ArchiveHandle handle = OpenRecord("fill.vsa", {.commit = CountDeletion}); handle != 0;
         handle = OpenRecord("fill.vsa", {.commit = CountDeletion})) {
        rest.push_back(handle);
        slots.insert(ArchiveHandleSlotIndex(handle));
        ++total;
    }
    EXPECT_EQ(total, kArchiveSlotCount);
    EXPECT_EQ(slots.size(), total);
    for (const auto& list : opened) {
        for (ArchiveHandle handle : list) {
            EXPECT_TRUE(Close(handle));
        }
    }
    EXPECT_EQ(Deletions().load(), static_cast<int>(total));
}

}  // namespace
