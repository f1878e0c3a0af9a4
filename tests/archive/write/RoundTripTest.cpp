// Archives made through the writing calls, closed and opened again, give
// back every file byte for byte, through the library's reader and through
// the tests' own: every compression list, sector and single-unit files,
// stored files, with and without checksum attributes, both header versions.
#include <gtest/gtest.h>

#include "archive/ArcFile.h"
#include "archive/files/ArchivedFiles.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/open/ArchiveOpen.h"
#include "testbed/archive/ArchiveFixtureReader.h"
#include "tests/archive/files/FilesTestSupport.h"
#include "tests/archive/write/WriteTestSupport.h"

namespace WriteTest {
namespace {

// Builds one archive per parameter set from a fixed collection of files and compares what two
// independent readers return with the data that went in. The fixture reader is used first and also
// shows the version, the block flags and the listfile; the library then opens the same file
// through its normal calls. Each set names a test, the compression passes, the checksum flags and
// the header choice. A separate test without parameters looks at the block flags that the writer
// picks by file size.
struct Case {
    const char* m_label;
    std::vector<CompressionPass> m_passes;
    uint32_t m_checksumFlags;
    bool m_version3;
    int32_t m_rawChunk;
};

// RoundTrip runs once for each Case, while ChecksumFlag below has no parameter and needs a fixture
// of its own for TEST_F.
class RoundTrip : public FilesTest::ArchiveCallTest, public ::testing::WithParamInterface<Case> {};
class ChecksumFlag : public FilesTest::ArchiveCallTest {};

// The lengths are chosen around the 4096-byte sector: 50000 leaves a partial thirteenth sector,
// 4096 * 3 ends exactly on a boundary, and 3000 stays under one sector. The file of 20000 would
// span five sectors but asks for a single unit. One name uses a forward slash to test the
// conversion.
std::vector<NewFile> EveryKindOfFile() {
    return {
        {"docs\\readme.txt", MixedData(50000, 1), 0x200},
        {"bin/tool", MixedData(4096 * 3, 2), 0x200, 1000},  // written in pieces
        {"one-sector", MixedData(3000, 3), 0x200},
        {"single-unit", MixedData(20000, 4), 0x200 | 0x1000000},
        {"stored", MixedData(7000, 5), 0},
        {"empty", {}, 0x200},
        {"noise", Noise(9000, 7), 0x200},
    };
}

TEST_P(RoundTrip, BothReadersGetEveryFileBack) {
    const Case& c = GetParam();
    const std::string path = m_dir / "made.vsa";
    ArchiveCreateParams params;
    params.m_extendedFormat = c.m_version3 ? 1 : 0;
    params.m_rawChunkRequest = c.m_rawChunk;
    const std::vector<NewFile> files = EveryKindOfFile();
    ASSERT_TRUE(MakeArchive(path, params, c.m_passes, c.m_checksumFlags, files));

    const KvTest::ArchiveFixtureReader reader = KvTest::ArchiveFixtureReader::FromFile(path);
    EXPECT_EQ(reader.Archive().m_version, c.m_version3 ? 3 : 1);
    EXPECT_EQ(reader.Archive().m_sectorSize, 4096u);
    for (const NewFile& file : files) {
        std::string name = file.m_name;
        // Archive names use backslashes, so bin/tool has to be looked up as bin\tool in the
        // fixture reader. The original name stays unchanged in files.
        std::replace(name.begin(), name.end(), '/', '\\');
        EXPECT_EQ(reader.Read(name), file.m_data) << name;
    }
    // The listfile names every file, sorted without regard to case.
    std::vector<std::string> expected;
    for (const NewFile& file : files) {
        std::string name = file.m_name;
        std::replace(name.begin(), name.end(), '/', '\\');
        expected.push_back(name);
    }
    // The comparison ignores case just as the stored order does; a plain sort would place
    // upper-case names first and could disagree with the listfile.
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    EXPECT_EQ(reader.Listfile(), expected);
    const auto single = reader.Find("single-unit");
    ASSERT_TRUE(single);
    EXPECT_NE(reader.Archive().m_blockTable[*single].m_flags & 0x1000000u, 0u);
    const auto empty = reader.Find("empty");
    ASSERT_TRUE(empty);
    // An empty file still gets a block and a name although compression was asked for, but takes no
    // bytes in the archive.
    EXPECT_EQ(reader.Archive().m_blockTable[*empty].m_storedSize, 0u);

    ArchiveHandle archive = 0;
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, 0, &archive));
    for (const NewFile& file : files) {
        std::string name = file.m_name;
        std::replace(name.begin(), name.end(), '/', '\\');
        EXPECT_EQ(LoadThroughLibrary(archive, name), file.m_data) << name;
    }
    EXPECT_TRUE(ArcFileCloseArchive(archive));
}

// A compressed file of several sectors is marked as carrying sector
// checksums whether or not a sector got one; one unit never is.
TEST_F(ChecksumFlag, StaysOnSectorFilesWhateverTheirSectorsWon) {
    const std::string path = m_dir / "flags.vsa";
    ASSERT_TRUE(MakeArchive(path, {}, {{0x02, 0}}, 5,
                            {{"all-zlib", MixedData(5 * 4096, 1), 0x200},
                             {"one-sector", MixedData(3000, 3), 0x200}}));
    const KvTest::ArchiveFixtureReader reader = KvTest::ArchiveFixtureReader::FromFile(path);
    // The result of Find is dereferenced without a check, so the lambda may only be given names
    // that are in the archive.
    const auto flags = [&](const char* name) { return reader.Archive().m_blockTable[*reader.Find(name)].m_flags; };
    // The mask keeps the checksum bit 0x4000000 and the single-unit bit 0x1000000. Five full
    // sectors must show the first and not the second.
    EXPECT_EQ(flags("all-zlib") & 0x5000000u, 0x4000000u);
    // Only 0x200 was asked for, yet 3000 bytes fit in one sector, so the writer made the file a
    // single unit by itself.
    EXPECT_EQ(flags("one-sector") & 0x5000000u, 0x1000000u);
    EXPECT_EQ(reader.Read("all-zlib"), MixedData(5 * 4096, 1));
    ArchiveHandle archive = 0;
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, 0, &archive));
    EXPECT_EQ(LoadThroughLibrary(archive, "all-zlib"), MixedData(5 * 4096, 1));
    EXPECT_TRUE(ArcFileCloseArchive(archive));
}

// The label becomes part of the test name, so it must be unique and hold only letters, digits or
// underscores. The zeroRuns pairs join two methods in one mask, 0x20 | 0x02 = 0x22 and 0x20 | 0x10
// = 0x30, whereas everyPass lists four separate passes.
INSTANTIATE_TEST_SUITE_P(
    Lists, RoundTrip,
    ::testing::Values(Case{"zlib", {{0x02, 0}}, 5, false, 0}, Case{"bzip2", {{0x10, 0}}, 5, false, 0},
                      Case{"lzma", {{0x12, 0}}, 1, false, 0}, Case{"zeroRuns", {{0x20, 0}}, 0, false, 0},
                      Case{"zeroRunsZlib", {{0x22, 0}}, 5, false, 0},
                      Case{"zeroRunsBzip2", {{0x30, 0}}, 4, false, 0},
                      Case{"everyPass", {{0x02, 0}, {0x10, 0}, {0x12, 0}, {0x20, 0}}, 5, false, 0},
                      Case{"version3", {{0x02, 0}}, 5, true, 0},
                      Case{"rawChunks", {{0x02, 0}}, 5, true, 4096}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.m_label); });

}  // namespace
}  // namespace WriteTest
