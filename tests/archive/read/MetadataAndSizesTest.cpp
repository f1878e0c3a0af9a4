// The patch metadata probe on records whose stack holds the patch metadata
// layer, and the sizes of the stored layout: digest bytes, block
// footprints and the last-partial-unit check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/read/FileData.h"
#include "archive/records/RecordAreas.h"
#include "core/error/ErrorState.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/IOLayer.h"
#include "core/iostack/PushTable.h"
#include "testbed/archive/ArchiveFixtureWriter.h"
#include "tests/archive/handles/HandleTestSupport.h"
#include "tests/archive/sectors/SectorTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

using namespace SectorTest;
using namespace System_Vessa;
using KvTest::ArchiveFixtureWriter;

// Builds small archives, opens a record over one block and swaps its m_stack for one that carries
// the patch metadata layer before running the probe. The outcome is read from three places: the
// return value, the process's error chain and the node the record's stack points to afterwards.
// The chain outlives a single call, so it is cleared before each Metadata test and again for each
// bad header, or an earlier message could satisfy the search. The size tests instead set chunk and
// block sizes on a table record and compare the byte counts worked out from them.
bool ChainHas(int32_t code, const std::string& text) {
    for (const Korvanta::File::ErrorRecord* r = Korvanta::File::GetErrorChain(); r; r = r->m_next) {
        if (r->m_code == code && r->m_message && std::string(r->m_message).find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Lays out a 40-byte header: 28, 0, the third byte, 0, then the flags in little-endian order at
// offsets 4 to 7. PatchHeader(0, 0x80000000) therefore starts 28 0 0 0 0 0 0 128.
Bytes PatchHeader(uint8_t third, uint32_t flags) {
    Bytes header = {
        28, 0, third, 0, uint8_t(flags), uint8_t(flags >> 8), uint8_t(flags >> 16), uint8_t(flags >> 24)};
    // Only the 32 added bytes take the value 0x11; the eight set above stay as they are.
    header.resize(40, 0x11);
    return header;
}

class Metadata : public testing::Test {
protected:
    void SetUp() override { ClearErrors(); }
    KvTest::TempDir m_dir;
    // The stack node of a patch file's record: the patch metadata layer over
    // the archive file and base-offset layers.
    IOLayer m_patchNode = MakeIOLayer(kLayerPatchMetadata | kLayerArchiveFile | kLayerNoBaseOffset, {});
};

// The file holds a header with a third byte of 1, which the next test shows to be refused. An
// answer of true here therefore means the header was not examined.
TEST_F(Metadata, OnlyRecordsWithThePatchLayerAreProbed) {
    EXPECT_TRUE(ReadAndInitializeMetadata(nullptr));
    ArchiveFixtureWriter writer;
    writer.AddFile("p", PatchHeader(1, 0));
    FixtureArchive archive(writer, m_dir);
    FileOptions options;
    options.m_kind = IOHandlerKind::kVessaRead;
    ArchivedFile file(archive, 0, "p", options);
    IOLayer plain = MakeIOLayer(kLayerArchiveFile, {});
    file.Record()->m_stack = &plain;
    EXPECT_TRUE(ReadAndInitializeMetadata(file.Record()));
    // The node is a local declared after the file, so it is destroyed first. Without this reset
    // the file's destructor would run with a stack pointer to a dead object.
    file.Record()->m_stack = nullptr;
}

TEST_F(Metadata, AHeaderThatIsNotAPatchHeaderFails131) {
    ArchiveFixtureWriter writer;
    writer.AddFile("third", PatchHeader(1, 0x80000000));
    writer.AddFile("flags", PatchHeader(0, 0x40000000));
    writer.AddFile("short", Bytes(5, 0));
    FixtureArchive archive(writer, m_dir);
    struct Case {
        uint32_t block;
        int32_t code;
        const char* text;
    };
    // The first two headers each have one wrong field: a third byte of 1 with good flags, then a
    // third byte of 0 with the top flag bit missing. The message prints the flags as signed, so
    // 0x80000000 shows as -2147483648 and 0x40000000 as 1073741824. The five-byte file ends before
    // a whole header and fails as an I/O error instead.
    for (const Case& c :
         {Case{0, 131, "ReadAndInitializeMetadata - meta corrupted 1 -2147483648"},
          Case{1, 131, "ReadAndInitializeMetadata - meta corrupted 0 1073741824"},
          Case{2, ARCFILE_ERROR_FILE_IO_ERROR, "ReadAndInitializeMetadata - read incomplete 5"}}) {
        SCOPED_TRACE(c.text);
        ClearErrors();
        FileOptions options;
        options.m_kind = IOHandlerKind::kVessaRead;
        ArchivedFile file(archive, c.block, "p", options);
        file.Record()->m_stack = &m_patchNode;
        EXPECT_FALSE(ReadAndInitializeMetadata(file.Record()));
        EXPECT_TRUE(ChainHas(c.code, c.text)) << ErrorText();
        // A refused header must leave the record on the stack it came with.
        EXPECT_EQ(file.Record()->m_stack, &m_patchNode);
        file.Record()->m_stack = nullptr;
    }
}

// A stand-in delta layer that takes any header, so the move itself shows.
uint32_t g_deltaOpenBytes = 0;
// Notes how many bytes the open request carries, and refuses a request that has no buffer or lacks
// mode bit 0x10000.
bool StandInDeltaOpen(const IOLayer*, IORequest* request) {
    g_deltaOpenBytes = request->m_count;
    return request->m_buffer != nullptr && (request->m_mode & 0x10000) != 0;
}
constinit const IOLayer kDeltaStandIn = MakeIOLayer(kLayerDelta, {{kIOOpen, StandInDeltaOpen}});

TEST_F(Metadata, AGoodHeaderMovesTheRecordToTheDeltaStack) {
    ArchiveFixtureWriter writer;
    writer.AddFile("good", PatchHeader(0, 0x80000000));
    FixtureArchive archive(writer, m_dir);
    // A record not opened yet: the probe reads the archive's file itself.
    FileRecord* record = AllocateRecordWithAreas("good", HandlerRoom());
    ASSERT_NE(record, nullptr);
    // This record is not tied to a block by ArchivedFile, so the position and both sizes are
    // copied by hand from the writer's own table.
    const KvTest::FixtureBlockEntry& entry = archive.Layout().m_blockTable[0];
    record->m_block.m_position = entry.m_position;
    record->m_block.m_storedSize = entry.m_storedSize;
    record->m_block.m_fileSize = entry.m_fileSize;
    record->m_archive = archive.Archive();
    record->m_stack = &m_patchNode;
    // The archive library guard puts the real layer back.
    RegisterArchiveLayer(ArchiveLayer::kDelta, &kDeltaStandIn);
    g_deltaOpenBytes = 0;
    EXPECT_TRUE(ReadAndInitializeMetadata(record));
    EXPECT_NE(record->m_stack, &m_patchNode);
    EXPECT_EQ(record->m_stack->m_flags & kLayerPatchMetadata, 0u);
    EXPECT_NE(record->m_stack->m_flags & kLayerDelta, 0u);
    // The open request carries the whole header, the 8 field bytes and the 32 filler bytes, not
    // just the fields.
    EXPECT_EQ(g_deltaOpenBytes, 40u);
    // The probe leaves no read handler behind on a record that had none.
    EXPECT_EQ(record->m_ioHandler, nullptr);
    // Teardown has an order: the stack pointer first, then the handlers, and the record last
    // because the earlier steps still use it.
    record->m_stack = nullptr;
    ReleaseRecordHandlers(record);
    FileRecord::Free(record);
}

TEST_F(Metadata, AChainIsProbedUntilItsFirstFailure) {
    ArchiveFixtureWriter writer;
    writer.AddFile("bad", PatchHeader(1, 0x80000000));
    FixtureArchive archive(writer, m_dir);
    FileOptions options;
    options.m_kind = IOHandlerKind::kVessaRead;
    ArchivedFile file(archive, 0, "bad", options);
    // Without patch layers in the stack nothing is probed; with them the
    // first record's bad header ends the walk.
    EXPECT_TRUE(ReadAndInitializeMetadataChain(file.Record()));
    file.Record()->m_stack = &m_patchNode;
    EXPECT_FALSE(ReadAndInitializeMetadataChain(file.Record()));
    EXPECT_TRUE(ChainHas(131, "meta corrupted")) << ErrorText();
    file.Record()->m_stack = nullptr;
}

// Each started chunk costs 16 digest bytes. With 4096-byte chunks, 1 and 4096 bytes are one chunk
// and cost 16, while 4097 bytes start a second and cost 32. Archive 0 answers 0 for both
// functions.
TEST(StoredLayoutSizes, DigestBytesAndFootprintsFollowTheRootArchivesChunkSize) {
    EXPECT_EQ(GetChunkMD5Bytes(0, 1000), 0u);
    EXPECT_EQ(GetBlockFootprint(0, 0), 0u);
    const ArchiveHandle root = HandleTest::OpenRecord("root.vsa");
    ASSERT_NE(root, 0u);
    ArchiveRecord* record = HandleTest::Get(root, false);
    record->m_header.m_rawChunkSize = 4096;
    BlockEntry block{};
    block.m_storedSize = 10000;
    record->m_blocks.push_back(block);
    HandleTest::OpenOptions viewOptions;
    viewOptions.parent = root;
    const ArchiveHandle view = HandleTest::OpenRecord("root.vsa", viewOptions);
    ASSERT_NE(view, 0u);

    EXPECT_EQ(GetChunkMD5Bytes(root, 0), 0u);
    EXPECT_EQ(GetChunkMD5Bytes(root, 1), 16u);
    EXPECT_EQ(GetChunkMD5Bytes(root, 4096), 16u);
    EXPECT_EQ(GetChunkMD5Bytes(root, 4097), 32u);
    EXPECT_EQ(GetChunkMD5Bytes(view, 8192), 32u);  // a view has no chunk size of its own
    // 10000 stored bytes start three chunks of 4096, so the footprint adds 3 * 16 = 48 digest
    // bytes to the data.
    EXPECT_EQ(GetBlockFootprint(root, 0), 10000u + 48u);
    // A chunk size of 0 means no digests, and it must be caught before it is used as a divisor.
    record->m_header.m_rawChunkSize = 0;
    EXPECT_EQ(GetChunkMD5Bytes(root, 4097), 0u);

    EXPECT_TRUE(HandleTest::Close(view));
    EXPECT_TRUE(HandleTest::Close(root));
    EXPECT_EQ(HandleTest::CountBusySlots(), 0u);
}

// The boundary is the last whole multiple of the unit within the size: 10000 holds two units of
// 4096, so offsets up to 8191 answer true and 8192 answers false. A size below one unit, or a unit
// of 0, has no such boundary. The last row answers false although 2^32 lies below 2^33, so values
// past 32 bits are turned down rather than computed.
TEST(StoredLayoutSizes, TheLastPartialUnitCheck) {
    struct Case {
        uint64_t offset;
        uint64_t size;
        uint64_t unit;
        bool before;
    };
    for (const Case& c :
         {Case{0, 10000, 4096, true}, Case{4095, 10000, 4096, true}, Case{8191, 10000, 4096, true},
          Case{8192, 10000, 4096, false}, Case{9999, 10000, 4096, false}, Case{10000, 10000, 4096, false},
          Case{0, 100, 4096, false}, Case{0, 10000, 0, false},
          Case{uint64_t(1) << 32, uint64_t(1) << 33, 4096, false}}) {
        SCOPED_TRACE(testing::Message() << c.offset << " " << c.size << " " << c.unit);
        EXPECT_EQ(IsBeforeLastPartialUnit(c.offset, c.size, c.unit), c.before);
    }
}

}  // namespace
