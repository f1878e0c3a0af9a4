// Compressed files closed before they reach their declared size: whatever
// was written reads back, through the library and through the tests' own
// reader, at every length around the sector boundaries, and "(attributes)",
// which is always closed short, reads back when it fills a whole sector.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/ArcFile.h"
#include "core/iostack/HArcFile.h"
#include "testbed/archive/ArchiveFixtureReader.h"
#include "tests/archive/files/FilesTestSupport.h"
#include "tests/archive/write/WriteTestSupport.h"

namespace WriteTest {
namespace {

// Writes fewer bytes into archive files than their creation calls declared, then compares what
// comes back from the fixture reader and from the library. One parameterized test runs a table of
// length pairs against several layouts of compression passes, user data and raw chunks. The other
// writes ordinary files in full and looks at the "(attributes)" file that the close produces. Both
// close the writing archive before anything is read from disk, then open the same path again with
// the same handle variable. Expected bytes come from calling MixedData again with the same
// arguments.
class ClosedShort : public FilesTest::ArchiveCallTest {};

struct ShortCase {
    uint32_t m_declared;
    uint32_t m_written;
};

struct Layout {
    const char* m_label;
    std::vector<CompressionPass> m_passes;
    uint32_t m_userData;
    int32_t m_rawChunk;
};

class ClosedShortLayouts : public FilesTest::ArchiveCallTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(ClosedShortLayouts, WhatWasWrittenReadsBackAtEveryLength) {
    const Layout& layout = GetParam();
    // With 512-byte sectors, 513 declares two sectors while 512 written bytes fill just one, and
    // 1537 declares four while 1536 fill three. 1000 with 999 stops one byte short inside the last
    // declared sector. Each pair must be unique, because it forms the file's name.
    const ShortCase cases[] = {{513, 512},   {1000, 512},  {1000, 1},    {1000, 511},
                               {1000, 999},  {2000, 1024}, {2000, 1500}, {1537, 1536}};
    ArchiveCreateParams params;
    params.m_sectorSize = 512;
    params.m_rawChunkRequest = layout.m_rawChunk;
    const std::string path = m_dir / "short.vsa";
    ArchiveHandle archive = 0;
    ASSERT_TRUE(ArcFileCreateArchive(path.c_str(), 0, layout.m_userData, &archive, &params));
    ArcFileSetCompression(archive, uint32_t(layout.m_passes.size()), layout.m_passes.data());
    for (const ShortCase& c : cases) {
        const std::string name = std::to_string(c.m_written) + "-of-" + std::to_string(c.m_declared);
        // The declared size is the second argument, so the reading loop has to pass the same pair
        // to get the same bytes.
        const Bytes data = MixedData(c.m_written, c.m_declared);
        HArcFile* file = nullptr;
        ASSERT_TRUE(ArcFileCreateFile(archive, name.c_str(), c.m_declared, 0x200, &file)) << name;
        ASSERT_TRUE(ArcFileWriteFile(file, data.data(), c.m_written)) << name;
        // The release must report success although fewer bytes arrived than were declared.
        EXPECT_TRUE(HArcFile::Release(file)) << name;
    }
    EXPECT_TRUE(ArcFileCloseArchive(archive));

    const KvTest::ArchiveFixtureReader reader = KvTest::ArchiveFixtureReader::FromFile(path);
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, 0, &archive));
    for (const ShortCase& c : cases) {
        const std::string name = std::to_string(c.m_written) + "-of-" + std::to_string(c.m_declared);
        const Bytes data = MixedData(c.m_written, c.m_declared);
        EXPECT_EQ(reader.Read(name), data) << name;
        EXPECT_EQ(LoadThroughLibrary(archive, name), data) << name;
    }
    EXPECT_TRUE(ArcFileCloseArchive(archive));
}

// The lambda turns each label into a test name, so labels must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Lists, ClosedShortLayouts,
    ::testing::Values(Layout{"zlib", {{0x02, 0}}, 0, 0}, Layout{"bzip2", {{0x10, 0}}, 0, 0},
                      Layout{"lzma", {{0x12, 0}}, 0, 0}, Layout{"zeroRuns", {{0x20, 0}}, 0, 0},
                      Layout{"zeroRunsZlib", {{0x22, 0}}, 0, 0}, Layout{"zeroRunsBzip2", {{0x30, 0}}, 0, 0},
                      Layout{"everyPass", {{0x02, 0}, {0x10, 0}, {0x12, 0}, {0x20, 0}}, 0, 0},
                      Layout{"userData", {{0x02, 0}}, 600, 0}, Layout{"rawChunks", {{0x02, 0}}, 0, 4096},
                      Layout{"rawChunksAndUserData", {{0x12, 0}}, 600, 1024}),
    [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.m_label); });

TEST_F(ClosedShort, AttributesFillingExactlyOneSectorReadBack) {
    // 16 files and "(listfile)": 17 blocks and the slot of "(attributes)",
    // 8 + 28 x 18 = 512 bytes of CRC-32, time and MD5 columns.
    ArchiveCreateParams params;
    params.m_sectorSize = 512;
    const std::string path = m_dir / "attributes.vsa";
    ArchiveHandle archive = 0;
    ASSERT_TRUE(ArcFileCreateArchive(path.c_str(), 0, 0, &archive, &params));
    ArcFileSetChecksumFlags(archive, 5);
    // The file count is tied to the sector size: a seventeenth file would make 8 + 28 x 19 = 540
    // bytes, which no longer fits one sector.
    for (uint32_t i = 0; i < 16; ++i) {
        const std::string name = "file" + std::to_string(i);
        const Bytes data = MixedData(700, i);
        HArcFile* file = nullptr;
        ASSERT_TRUE(ArcFileCreateFile(archive, name.c_str(), uint32_t(data.size()), 0x200, &file));
        ASSERT_TRUE(ArcFileWriteFile(file, data.data(), uint32_t(data.size())));
        EXPECT_TRUE(ArcFileSetFileTime(file, 0x1000u + i, 0x1u));
        EXPECT_TRUE(HArcFile::Release(file));
    }
    EXPECT_TRUE(ArcFileCloseArchive(archive));

    const KvTest::ArchiveFixtureReader reader = KvTest::ArchiveFixtureReader::FromFile(path);
    const Bytes attributes = reader.Read("(attributes)");
    // Stops the test on a wrong size, which also keeps the 8-byte memcpy below within the buffer.
    ASSERT_EQ(attributes.size(), 512u);
    uint32_t head[2];
    std::memcpy(head, attributes.data(), sizeof head);
    EXPECT_EQ(head[1], 7u);
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, 0, &archive));
    EXPECT_EQ(LoadThroughLibrary(archive, "(attributes)"), attributes);
    // An ordinary 700-byte file takes two sectors here, 512 and 188 bytes.
    EXPECT_EQ(LoadThroughLibrary(archive, "file3"), MixedData(700, 3));
    EXPECT_TRUE(ArcFileCloseArchive(archive));
}

}  // namespace
}  // namespace WriteTest
