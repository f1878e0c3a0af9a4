// "(attributes)" of fixture archives read while their tables load: every
// column into the blocks, the older delta layout, files whose size or
// columns do not fit refused without touching the blocks; and patch
// metadata handed out with its terminator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/files/ArchivedFiles.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/special/Attributes.h"
#include "archive/special/PatchMetadata.h"
#include "core/iostack/HArcFile.h"
#include "tests/archive/special/SpecialFilesTestSupport.h"

namespace SpecialTest {
namespace {

// Reads "(attributes)" data into block entries and compares the result with what the fixture
// wrote. Most tests build an archive and open it, since the attributes are applied while the
// tables load; one hands the bytes to ApplyAttributes directly. The last test turns to patch
// metadata, which is fetched on request. Block order follows the order in which files are added,
// so attributes and blocks are compared by index.
const std::vector<KvTest::FixtureFile> kFiles = {File("one.txt", "first file"), File("two.txt", "second"),
                                                 File("three.txt", "the third file")};

class AttributesTest : public LookupTest::LookupFixture {};

TEST_F(AttributesTest, EveryColumnLandsInItsBlock) {
    KvTest::FixtureSpecialOptions options;
    // 15 asks for all four columns: 1 for the CRC, 2 for the time, 4 for the MD5 and 8 for the
    // delta bits.
    options.m_attributeFlags = 15;
    const Built built = Build(kFiles, options);
    Opened archive(built.m_bytes);
    ArchiveRecord* record = archive.Record();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->m_attributeFlags, 15u);
    ASSERT_EQ(record->m_blocks.size(), built.m_attributes.size());
    for (size_t i = 0; i < record->m_blocks.size(); ++i) {
        const BlockEntry& block = record->m_blocks[i];
        const KvTest::FixtureAttributes& expected = built.m_attributes[i];
        EXPECT_EQ(block.m_crc32, expected.m_crc32) << i;
        EXPECT_EQ(block.m_fileTime, expected.m_fileTime) << i;
        EXPECT_EQ(0, memcmp(block.m_md5, expected.m_md5.data(), 16)) << i;
        EXPECT_EQ(block.m_deltaFlag != 0, expected.m_delta) << i;
        EXPECT_EQ(block.m_signatureFlag, 0) << i;
    }
    // Compared with a fixed value, because the loop would also pass if the fixture had set no
    // delta bit at all.
    EXPECT_EQ(record->m_blocks[1].m_deltaFlag, 1);
}

// The MD5 attributes are what a request for a file of a given content is
// checked against.
TEST_F(AttributesTest, FilesAreFoundByTheirMD5Attributes) {
    KvTest::FixtureSpecialOptions options;
    options.m_attributeFlags = 4;
    const Built built = Build(kFiles, options);
    Opened archive(built.m_bytes);
    for (size_t i = 0; i < kFiles.size(); ++i) {
        // A copy, so that the flipped bit below does not change the fixture's own attributes.
        std::array<uint8_t, 16> md5 = built.m_attributes[i].m_md5;
        HArcFile* file = nullptr;
        EXPECT_EQ(
            ArcFileOpenFileEx(archive.Handle(), kFiles[i].m_name.c_str(), md5.data(), 0, &file, nullptr, -1),
            kOpenedArchivedFile)
            << i;
        HArcFile::Release(file);
        // Name and archive stay the same and one bit of the MD5 differs, so the name alone must
        // not be enough to open the file.
        md5[0] ^= 1;
        EXPECT_EQ(
            ArcFileOpenFileEx(archive.Handle(), kFiles[i].m_name.c_str(), md5.data(), 0, &file, nullptr, -1),
            kOpenedNothing)
            << i;
        HArcFile::Release(file);
    }
}

TEST_F(AttributesTest, TheOlderDeltaColumnIsReadAsBits) {
    // Made by hand without an archive behind it, so the test has to free it itself. Both the block
    // list and the header's count are set to 10.
    ArchiveRecord* record = AllocateArchiveRecord();
    record->m_blocks.assign(10, BlockEntry{});
    record->m_header.m_blockTableEntries = 10;
    std::vector<KvTest::FixtureAttributes> blocks(10);
    blocks[0].m_delta = blocks[3].m_delta = blocks[8].m_delta = true;
    const std::vector<uint8_t> bytes = KvTest::FixtureAttributesBytes(8, blocks, true);
    // 8 bytes of head and 10 blocks of 4 bytes each. As bits the column would take (10 + 6) / 8 =
    // 2 bytes, 10 in all, so the size tells the two layouts apart.
    ASSERT_EQ(bytes.size(), 48u);
    ASSERT_TRUE(ApplyAttributes(record, bytes.data(), bytes.size()));
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(record->m_blocks[i].m_deltaFlag != 0, i == 0 || i == 3 || i == 8) << i;
    }
    FreeArchiveRecord(record);
}

TEST_F(AttributesTest, FilesThatDoNotFitAreRefusedAndChangeNothing) {
    struct Case {
        const char* m_what;
        std::function<void(std::vector<uint8_t>&)> m_spoil;
    };
    const Case cases[] = {
        {"a byte too many", [](std::vector<uint8_t>& bytes) { bytes.push_back(0); }},
        {"a byte short", [](std::vector<uint8_t>& bytes) { bytes.pop_back(); }},
        {"flags naming a column not there", [](std::vector<uint8_t>& bytes) { bytes[4] |= 2; }},
        {"shorter than its head", [](std::vector<uint8_t>& bytes) { bytes.resize(7); }},
        {"above 512 bytes per block",
         [](std::vector<uint8_t>& bytes) {
             // This flag allows foreign columns, so the size no longer has to match exactly and
             // only the upper limit applies. For 5 blocks that is 5 * 512 + 8 = 2568 bytes, and
             // this is one more.
             bytes[4] |= 0x10;
             bytes.resize(5 * 512 + 9);
         }},
    };
    for (const Case& c : cases) {
        KvTest::ArchiveFixtureWriter writer;
        std::vector<KvTest::FixtureAttributes> blocks;
        for (const KvTest::FixtureFile& file : kFiles) {
            writer.AddFile(file);
            blocks.push_back(KvTest::FixtureAttributesOf(file.m_data));
        }
        writer.AddFile("(listfile)", {'x', '\r', '\n'});
        // The three files, "(listfile)" and "(attributes)" itself make 5 blocks. The entries for
        // the last two stay at their defaults.
        blocks.resize(5);
        std::vector<uint8_t> bytes = KvTest::FixtureAttributesBytes(5, blocks);
        c.m_spoil(bytes);
        writer.AddFile("(attributes)", bytes);
        // Capture has to begin before the archive is opened, because the message is printed while
        // the tables load.
        testing::internal::CaptureStderr();
        Opened archive(writer.Build());
        const std::string errors = testing::internal::GetCapturedStderr();
        ArchiveRecord* record = archive.Record();
        // Unusable attributes do not stop the archive from opening; it just goes without them.
        ASSERT_NE(record, nullptr) << c.m_what;
        EXPECT_EQ(errors, "Unable to read extra attributes: \"memory archive\"\n") << c.m_what;
        EXPECT_EQ(record->m_attributeFlags, 0u) << c.m_what;
        // No block may have been filled, not even from columns that were complete: the size is
        // judged before anything is copied.
        for (const BlockEntry& block : record->m_blocks) {
            EXPECT_EQ(block.m_crc32, 0u) << c.m_what;
        }
    }
}

TEST_F(AttributesTest, PatchMetadataComesWithItsTerminator) {
    KvTest::FixtureSpecialOptions options;
    {
        Opened archive(Build(kFiles, options).m_bytes);
        Korvanta::Util::HeapBuffer buffer;
        EXPECT_FALSE(ArcFileGetPatchMetadata(archive.Handle(), &buffer));
        // Asked a second time, because a failed request must not count as loaded and then succeed
        // with nothing.
        EXPECT_FALSE(ArcFileGetPatchMetadata(archive.Handle(), &buffer));
        EXPECT_EQ(archive.Record()->m_patchMetadataLoaded, 0);
    }
    std::vector<KvTest::FixtureFile> files = kFiles;
    files.push_back(File("(patch_metadata)", "base=7\nfrom=6"));
    Opened archive(Build(files, options).m_bytes);
    Korvanta::Util::HeapBuffer buffer;
    ASSERT_TRUE(ArcFileGetPatchMetadata(archive.Handle(), &buffer));
    // 6 + 1 + 6 = 13 characters and the terminating zero, which the stored file does not contain.
    ASSERT_EQ(buffer.Size(), 14u);
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer.Data()), "base=7\nfrom=6");
    EXPECT_FALSE(ArcFileGetPatchMetadata(0x12345, &buffer));
}

}  // namespace
}  // namespace SpecialTest
