// Patched files read back through chains of patches across archives opened
// base first: whole and partial reads, raw patch archives, MD5 checks at
// every level, broken chains and the sector table of a long patch.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/ArcFile.h"
#include "archive/delta/DeltaFile.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/header/ArchiveOpenFlags.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "tests/archive/delta/PatchChainTestSupport.h"
#include "tests/archive/filelayers/FileLayerTestSupport.h"

namespace DeltaTest {
namespace {

const Bytes kV1 = FilesTest::Pattern(3000, 1);

// Works on a copy, so the shared constants stay as they are. The text must fit between the offset
// and the end, because the copy does not grow the buffer.
Bytes Edit(Bytes bytes, size_t at, const std::string& text) {
    std::memcpy(bytes.data() + at, text.data(), text.size());
    return bytes;
}

// Grows from 3000 to 3100 bytes, while kV3 shrinks to 2500, so the chain covers patches in both
// directions. Each version is built from the one before, which makes the order of these
// definitions matter.
const Bytes kV2 = [] {
    Bytes v2 = Edit(kV1, 100, "second version");
    v2.resize(3100, 0x5A);
    return v2;
}();
const Bytes kV3 = [] {
    Bytes v3 = Edit(kV2, 2000, "third");
    v3.resize(2500);
    return v3;
}();

TEST_F(PatchChainTest, TwoLevelsReadAsTheTarget) {
    OpenLevel({kV1});
    const ArchiveHandle top = OpenLevel({kV2, PatchedStored(kV1, kV2)});
    Bytes out;
    ASSERT_TRUE(Load(top, &out)) << FileLayerTest::AllMessages();
    EXPECT_EQ(out, kV2);

    HArcFile* file = nullptr;
    ASSERT_EQ(ArcFileOpenFileEx(top, kName, nullptr, 0, &file, nullptr, -1), kOpenedArchivedFile);
    // The size reported is that of the patched result, 3100 bytes, not that of the stored patch.
    EXPECT_EQ(ArcFileGetFileSize(file), int64_t(kV2.size()));
    // Partial reads patch once and are served from memory; past the end is cut.
    uint8_t bytes[10];
    uint32_t read = 0;
    ASSERT_TRUE(HArcFile::Read(file, bytes, 100, 10, &read));
    EXPECT_EQ(read, 10u);
    EXPECT_EQ(0, std::memcmp(bytes, kV2.data() + 100, 10));
    const auto* delta = System_Vessa::DeltaOf(file->m_record);
    ASSERT_NE(delta, nullptr);
    // The address of the patched bytes is kept after the first read. Finding the same address
    // after the later reads shows that they used this buffer and that the chain was not applied
    // again.
    const uint8_t* applied = delta->m_applied;
    ASSERT_NE(applied, nullptr);
    // Starting at 3096, only 4 of the 10 bytes exist. A read that starts right at the end still
    // succeeds, with a count of 0.
    ASSERT_TRUE(HArcFile::Read(file, bytes, kV2.size() - 4, 10, &read));
    EXPECT_EQ(read, 4u);
    ASSERT_TRUE(HArcFile::Read(file, bytes, kV2.size(), 10, &read));
    EXPECT_EQ(read, 0u);
    Bytes whole(kV2.size());
    ASSERT_TRUE(HArcFile::Read(file, whole.data(), 0, uint32_t(whole.size()), &read));
    EXPECT_EQ(whole, kV2);
    EXPECT_EQ(delta->m_applied, applied);
    HArcFile::Release(file);
}

TEST_F(PatchChainTest, ThreeLevelsReadAsTheLastTarget) {
    OpenLevel({kV1});
    OpenLevel({kV2, PatchedStored(kV1, kV2)});
    // This patch turns kV2 into kV3, and kV2 itself exists only as the result of the level below,
    // so the chain must be applied from the base upwards.
    const ArchiveHandle top = OpenLevel({kV3, PatchedStored(kV2, kV3)});
    Bytes out;
    ASSERT_TRUE(Load(top, &out)) << FileLayerTest::AllMessages();
    EXPECT_EQ(out, kV3);
}

// Same levels as in the two-level test, opened in the reverse order: the base of a patch is looked
// for only among archives opened before it.
TEST_F(PatchChainTest, ABaseOpenedAfterThePatchIsNotFound) {
    const ArchiveHandle top = OpenLevel({kV2, PatchedStored(kV1, kV2)});
    OpenLevel({kV1});
    Bytes out;
    EXPECT_FALSE(Load(top, &out));
    EXPECT_TRUE(FilesTest::ChainHas(ARCFILE_ERROR_FILE_INVALID, "OpenSrcFile - fail to open "));
}

TEST_F(PatchChainTest, ARawPatchArchiveReadsTheStoredPatch) {
    const Bytes stored = PatchedStored(kV1, kV2);
    const ArchiveHandle top = OpenLevel({kV2, stored}, kOpenPatchMetadata);
    Bytes out;
    ASSERT_TRUE(Load(top, &out)) << FileLayerTest::AllMessages();
    // With this flag the read gives the stored bytes after the first 28 and applies nothing, which
    // is why no base has to be opened here.
    EXPECT_EQ(out, Bytes(stored.begin() + 28, stored.end()));
}

TEST_F(PatchChainTest, ALevelWhoseOutputMissesItsMD5FailsTheRead) {
    OpenLevel({kV1});
    // The patch applies, but its "MD5_" chunk names another target.
    Bytes patch = KvTest::BuildChunkedPatch(kV1, kV2);
    // The byte is flipped before the patch is wrapped, so the outer header is made from the
    // altered bytes. The top level is intact: its read must fail because of the level below it.
    patch[16 + 24] ^= 0xFF;
    OpenLevel({kV2, KvTest::WrapDeltaHeader(patch)});
    const ArchiveHandle top = OpenLevel({kV3, PatchedStored(kV2, kV3)});
    Bytes out;
    EXPECT_FALSE(Load(top, &out));
    EXPECT_TRUE(FilesTest::ChainHas(131, "PatchIntoBuffer - PatchLevel error")) << FilesTest::NewestMessage();
}

TEST_F(PatchChainTest, EqualBaseAndTargetMD5sCannotBeOpened) {
    OpenLevel({kV1});
    KvTest::ChunkedPatchOptions options;
    // The digest of the target is passed as that of the source too. The options hold only a
    // pointer to it, so it must live until PatchedStored has run.
    std::array<uint8_t, 16> same = KvTest::FixtureMD5(kV2);
    options.m_sourceMD5 = &same;
    const ArchiveHandle top = OpenLevel({kV2, PatchedStored(kV1, kV2, options)});
    Bytes out;
    EXPECT_FALSE(Load(top, &out));
}

TEST_F(PatchChainTest, ABrokenChainFailsTheReadAndRefusesRepair) {
    OpenLevel({kV1});
    // The middle level's header is damaged: found by its MD5, but its
    // metadata cannot be read when the chain is walked.
    Bytes middle = PatchedStored(kV1, kV2);
    middle[2] = 1;
    OpenLevel({kV2, middle});
    const ArchiveHandle top = OpenLevel({kV3, PatchedStored(kV2, kV3)});
    HArcFile* file = nullptr;
    // Opening succeeds, since the damage is in a lower level that only the read has to walk.
    ASSERT_EQ(ArcFileOpenFileEx(top, kName, nullptr, 0, &file, nullptr, -1), kOpenedArchivedFile);
    Bytes out(kV3.size());
    uint32_t read = 0;
    EXPECT_FALSE(ArcFileReadFile(file, out.data(), uint32_t(out.size()), &read));
    // Checked before the release, while the handle still keeps the record.
    EXPECT_EQ(file->m_record->m_chainComplete, 0);
    HArcFile::Release(file);
    EXPECT_NE(
        RepairLogText().find("Repair of " + std::string(kName) + ": failed due to incomplete patch chain.\n"),
        std::string::npos)
        << RepairLogText();
}

// A one-sector target with a patch of many sectors: the record's table area
// holds three words, the handler's table needs the patch's sectors.
TEST_F(PatchChainTest, ALongCompressedPatchOfAShortFileHasATableOfItsOwn) {
    const Bytes base = FilesTest::Pattern(400, 7);
    const Bytes target = Edit(base, 10, "short target");
    KvTest::ChunkedPatchOptions options;
    options.m_extraChunk = {'N', 'O', 'T', 'E'};
    // The size counts the chunk's own 8 leading bytes, the tag and this length, so the filler is
    // 3992 bytes. It is written low byte first: 4000 becomes A0 0F 00 00.
    const uint32_t size = 4000;
    for (int i = 0; i < 4; ++i) {
        options.m_extraChunk.push_back(uint8_t(size >> (8 * i)));
    }
    const Bytes filler = FilesTest::Pattern(size - 8, 9);
    options.m_extraChunk.insert(options.m_extraChunk.end(), filler.begin(), filler.end());
    PatchedLevel level{target, PatchedStored(base, target, options), KvTest::FixtureFlags::kCompressed, 0};
    PatchedLevel baseLevel{base};
    // Shift 0 selects the smallest sectors, as in the level above: the 400-byte target fits in
    // one, while the padded patch needs many.
    baseLevel.m_sectorShift = 0;
    OpenLevel(baseLevel);
    const ArchiveHandle top = OpenLevel(level);
    Bytes out;
    ASSERT_TRUE(Load(top, &out)) << FileLayerTest::AllMessages();
    EXPECT_EQ(out, target);
}

TEST_F(PatchChainTest, BlocksAreFoundByTheirMD5) {
    const ArchiveHandle archive = OpenLevel({kV1});
    // The lookup works on the record itself, which is taken here by the two halves of the handle
    // and must be given back with ReleaseArchivePtr at the end.
    ArchiveRecord* record = GetArchivePtr(ArchiveHandleLow(archive), ArchiveHandleHigh(archive), true);
    ASSERT_NE(record, nullptr);
    const auto md5 = KvTest::FixtureMD5(kV1);
    EXPECT_EQ(System_Vessa::FindBlockByMD5(record, md5.data(), -1), 0);
    EXPECT_EQ(System_Vessa::FindBlockByMD5(record, md5.data(), 0), 0);
    // None at or after the start: the last one walked.
    EXPECT_EQ(System_Vessa::FindBlockByMD5(record, md5.data(), 1), 0);
    const uint8_t unknown[16] = {1};
    EXPECT_EQ(System_Vessa::FindBlockByMD5(record, unknown, -1), -1);
    EXPECT_EQ(record->m_blockMD5IndexBuilt, 1);
    ReleaseArchivePtr(record);
}

}  // namespace
}  // namespace DeltaTest
