// Tables loaded from many threads at once: one load, and every thread sees
// the loaded tables.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "archive/handles/ArchiveRecord.h"
#include "archive/tables/InitializeTables.h"
#include "archive/tables/TableHooks.h"
#include "testbed/archive/ArchiveFixtureWriter.h"
#include "tests/archive/header/ArchiveOpenSupport.h"

namespace HeaderTest {
namespace {

// Races six threads into InitializeTables on one freshly opened archive and repeats that for 20
// rounds. CountLoad, registered as the attributes reader, counts how often a load really runs,
// while each thread checks for itself that its call succeeded and that all 40 blocks are there.
// The counter is atomic since a reader may run on whichever thread does the load.
std::atomic<int> g_loads{0};
bool CountLoad(ArchiveRecord*, bool) {
    g_loads.fetch_add(1);
    return true;
}

class ConcurrentLoadTest : public ArchiveTest {};

TEST_F(ConcurrentLoadTest, ManyThreadsLoadOnce) {
    KvTest::ArchiveFixtureWriter writer;
    for (int i = 0; i < 40; ++i) {
        writer.AddFile("file" + std::to_string(i), Bytes(size_t(i) + 1, 'x'));
    }
    RegisterAttributesReader(&CountLoad);
    for (int round = 0; round < 20; ++round) {
        g_loads.store(0);
        OpenedArchive archive(writer.Build(), 0);
        ASSERT_TRUE(archive.Ok());
        ArchiveRecord* record = archive.Record();
        std::atomic<int> ready{0};
        std::atomic<int> loaded{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t) {
            threads.emplace_back([&] {
                ready.fetch_add(1);
                // Spins until all six threads have arrived, so that their calls start close
                // together and a thread created early cannot finish the load alone.
                while (ready.load() < 6) {
                }
                if (InitializeTables(record) && record->m_blocks.size() == 40) {
                    loaded.fetch_add(1);
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(loaded.load(), 6);
        EXPECT_EQ(g_loads.load(), 1);
    }
}

}  // namespace
}  // namespace HeaderTest
