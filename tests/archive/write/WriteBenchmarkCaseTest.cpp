// The bench's write case runs and writes what it says, at a small size.
#include <gtest/gtest.h>

#include "testbed/archive/ArchiveFixtureReader.h"
#include "tests/archive/files/FilesTestSupport.h"
#include "tests/archive/write/WriteBenchmarkCase.h"
#include "tests/archive/write/WriteTestSupport.h"

namespace WriteTest {
namespace {

// Runs the benchmark's writing helpers at a small size and reads the finished archives back from
// disk with the tests' own reader, so the check does not rest on the library reading its own
// output.
class WriteBenchmarkCase : public FilesTest::ArchiveCallTest {};

TEST_F(WriteBenchmarkCase, WritesReadableArchivesOfFilesAndOfManyNames) {
    const std::vector<Bytes> files = {MixedData(20000, 1), MixedData(5000, 2)};
    ASSERT_TRUE(WriteBenchmark::WriteGeneratedArchive(m_dir / "bench.vsa", files));
    EXPECT_GT(WriteBenchmark::ZlibSectorsFromMemory(files), 0u);
    const KvTest::ArchiveFixtureReader reader = KvTest::ArchiveFixtureReader::FromFile(m_dir / "bench.vsa");
    // Names count from zero, so "file1" is the second, 5000-byte entry.
    EXPECT_EQ(reader.Read("file1"), files[1]);

    ArchiveHandle archive = 0;
    ASSERT_TRUE(ArcFileCreateArchive((m_dir / "names.vsa").c_str(), 0, 0, &archive, nullptr));
    EXPECT_TRUE(WriteBenchmark::AddNames(archive, 3000));
    EXPECT_TRUE(ArcFileCloseArchive(archive));
    const KvTest::ArchiveFixtureReader names = KvTest::ArchiveFixtureReader::FromFile(m_dir / "names.vsa");
    EXPECT_EQ(names.Listfile().size(), 3000u);
    // 4096 is the smallest power of two that holds 3000 names; 2048 would be too small.
    EXPECT_EQ(names.Archive().m_hashTable.size(), 4096u);
    EXPECT_EQ(names.Read("dir\\name2999").size(), 16u);
}

}  // namespace
}  // namespace WriteTest
