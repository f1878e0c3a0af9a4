// Threads adding files to one archive at the same time: each file gets
// bytes of its own, and the archive written back holds them all.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "core/iostack/HArcFile.h"
#include "testbed/archive/ArchiveFixtureReader.h"
#include "tests/archive/files/FilesTestSupport.h"
#include "tests/archive/write/WriteTestSupport.h"

namespace WriteTest {
namespace {

// Lets four threads share one archive handle, each creating, filling in pieces and releasing its
// own six files. The test parameter is the raw chunk request for the new archive. All threads are
// joined before the archive is closed, and only then does the fixture reader load the path and
// compare each file with bytes recomputed from its thread and file numbers.
class ConcurrentWriters : public FilesTest::ArchiveCallTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(ConcurrentWriters, FilesWrittenFromSeveralThreadsAllReadBack) {
    const std::string path = m_dir / "threads.vsa";
    ArchiveHandle archive = 0;
    ArchiveCreateParams params;
    params.m_rawChunkRequest = GetParam();
    ASSERT_TRUE(ArcFileCreateArchive(path.c_str(), 0, 0, &archive, &params));
    constexpr int kThreads = 4;
    constexpr int kFiles = 6;
    std::vector<std::thread> threads;
    // Sized before any thread starts and indexed by thread number, so no two threads touch the
    // same element and no lock is needed.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes it while threads run;
        // the rest is by reference and outlives the joins.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFiles; ++i) {
                // File 3 of thread 2 gets 12000 bytes and the number 203; with six files per
                // thread these numbers never collide.
                const Bytes data = MixedData(9000 + 1000 * i, uint32_t(100 * t + i));
                const std::string name = "t" + std::to_string(t) + "\\f" + std::to_string(i);
                HArcFile* file = nullptr;
                const uint32_t flags = i % 3 == 2 ? 0 : 0x200;
                bool ok = ArcFileCreateFile(archive, name.c_str(), uint32_t(data.size()), flags, &file);
                // 9000 bytes go out as three writes of 2500 and one of 1500.
                for (size_t at = 0; ok && at < data.size(); at += 2500) {
                    ok = ArcFileWriteFile(file, data.data() + at,
                                          uint32_t(std::min<size_t>(2500, data.size() - at)));
                }
                // Release stands first so that it runs even after a failed create or write.
                ok = HArcFile::Release(file) && ok;
                failures[size_t(t)] += ok ? 0 : 1;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    EXPECT_TRUE(ArcFileCloseArchive(archive));
    const KvTest::ArchiveFixtureReader reader = KvTest::ArchiveFixtureReader::FromFile(path);
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "t" + std::to_string(t) + "\\f" + std::to_string(i);
            EXPECT_EQ(reader.Read(name), MixedData(9000 + 1000 * i, uint32_t(100 * t + i))) << name;
        }
    }
    EXPECT_EQ(reader.Listfile().size(), size_t(kThreads * kFiles));
}

// Without raw chunks, and with them (each file's digests are written at its close).
INSTANTIATE_TEST_SUITE_P(RawChunks, ConcurrentWriters, ::testing::Values(0, 4096));

}  // namespace
}  // namespace WriteTest
