// The archived record creators: records sized for their handlers and tables,
// archived file handles with the layers their archive asks for, and the
// chunk-validation record wired between a file and the archive's own file.
#include "archive/records/ArchivedRecordCreators.h"

#include <gtest/gtest.h>

#include <cstring>

#include "archive/ArcFile.h"
#include "archive/filelayers/ArchiveFileLayer.h"
#include "archive/filelayers/AttributeLayer.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/records/HArcFileAccessors.h"
#include "archive/records/RecordAreas.h"
#include "archive/sectors/IOHandler.h"
#include "archive/tables/BlockFlags.h"
#include "core/hash/Checksums.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/iostack/PushTable.h"
#include "core/iostack/RecordCreators.h"
#include "tests/archive/filelayers/FileLayerTestSupport.h"

namespace {

using namespace FileLayerTest;
using namespace System_Vessa;
using KvTest::ArchiveFixtureWriter;
using KvTest::FixtureFile;
namespace Flags = KvTest::FixtureFlags;

using ArchivedRecordCreatorsTest = ArchiveTest;

// The body registers nothing itself, so both layer pointers must come from registration that has
// already run by the time it starts.
TEST_F(ArchivedRecordCreatorsTest, StartUpRegisteredTheLayersAndTheLastErrorWord) {
    EXPECT_EQ(GetArchiveLayer(ArchiveLayer::kArchiveFile), &ArchiveFileLayer::kTemplate);
    EXPECT_EQ(GetArchiveLayer(ArchiveLayer::kAttribute), &AttributeLayer::kTemplate);
    // The code is written through one function and read back through another, which shows that
    // both work on the same word. It goes back to 0 afterwards so that 1006 does not linger for
    // later code.
    SetArchiveLastError(1006);
    EXPECT_EQ(Korvanta::Vessa::GetLastError(), 1006);
    Korvanta::Vessa::SetLastError(0);
}

// No archive file is opened here. A bare archive record with a sector size and a hand-made block
// entry is enough for the allocator to work out the areas.
TEST_F(ArchivedRecordCreatorsTest, RecordsHoldTheirNameHandlerRoomAndTableArea) {
    ArchiveRecord* archive = AllocateArchiveRecord();
    ASSERT_NE(archive, nullptr);
    archive->m_sectorSize = 4096;
    BlockEntry entry{};
    entry.m_flags = kBlockCompressed | kBlockExists;
    // With 4096-byte sectors, 10000 bytes span three sectors (4096 + 4096 + 1808). The sector
    // table is expected to have five words, two more than the number of sectors.
    entry.m_fileSize = 10000;
    entry.m_storedSize = 3000;
    // The name is a writable array so that it can be changed after the allocation. If the record
    // kept the caller's pointer instead of a copy, the 'X' written below would show up in m_name.
    char name[] = "Data\\file.bin";
    FileRecord* record = AllocateFileRecord(name, archive, entry, kOpenFileExtraWords);
    ASSERT_NE(record, nullptr);
    name[0] = 'X';
    EXPECT_STREQ(record->m_name, "Data\\file.bin");
    // Allocation takes no reference, so this test gives the record back with Free and not with
    // ReleaseRef. Whoever keeps such a record by counting has to add the first reference.
    EXPECT_EQ(record->m_refCount.load(), 0);
    EXPECT_EQ(record->m_chainComplete, 1);
    ArchivedRecordAreas* areas = RecordAreas(record);
    ASSERT_NE(areas->m_handler, nullptr);
    // No handler has been built yet. The free area is held to the alignment of the largest
    // handler, because a handler may later be constructed in place at this address.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(areas->m_handler) % LargestIOHandler().m_alignment, 0u);
    ASSERT_NE(areas->m_errorHandler, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(areas->m_errorHandler) % alignof(Korvanta::Vessa::VsaErrorHandler),
              0u);
    EXPECT_EQ(areas->m_sectorTableWords, 5u);
    ASSERT_NE(areas->m_extraWords, nullptr);
    // The areas do not overlap each other or the name.
    auto* handlerEnd = static_cast<char*>(areas->m_handler) + areas->m_handlerSize;
    // The areas follow one another as handler, error handler, sector table, extra words and name.
    // The checks use "less or equal" because alignment may leave padding between two neighbours.
    EXPECT_LE(handlerEnd, static_cast<char*>(areas->m_errorHandler));
    EXPECT_LE(static_cast<char*>(areas->m_errorHandler) + areas->m_errorHandlerSize,
              reinterpret_cast<char*>(areas->m_sectorTable));
    EXPECT_LE(reinterpret_cast<char*>(areas->m_sectorTable + 5),
              reinterpret_cast<char*>(areas->m_extraWords));
    // The extra words requested with kOpenFileExtraWords are checked as three words of room. A
    // shorter area would let a write to the last word run into the name.
    EXPECT_LE(reinterpret_cast<char*>(areas->m_extraWords + 3), record->m_name);
    FileRecord::Free(record);

    // Without the compressed flag and with no extra words requested, neither area exists and both
    // pointers are null. Code that uses these areas must therefore allow for null.
    entry.m_flags = kBlockExists;
    record = AllocateFileRecord("plain", archive, entry, 0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(RecordAreas(record)->m_sectorTable, nullptr);
    EXPECT_EQ(RecordAreas(record)->m_extraWords, nullptr);
    FileRecord::Free(record);
    FreeArchiveRecord(archive);
}

TEST_F(ArchivedRecordCreatorsTest, ArchivedHandlesGetTheLayersTheirArchiveAndFlagsAskFor) {
    ArchiveFixtureWriter writer;
    const Bytes data = Pattern(6000);
    writer.AddFile("f", data);
    OpenedArchive archive(writer, m_dir);
    // This pins what the archive asks for before the layers are checked, so a change in the
    // fixture fails here and not in the layer flags below.
    ASSERT_EQ(archive.Record()->m_checksumFlags, 5u);
    // This is a copy made before any reading. The CRC check further down calls Entry(0) again,
    // because a value written into the archive's entry later would not appear in this copy.
    const BlockEntry entry = archive.Entry(0);

    HArcFile* file = nullptr;
    ASSERT_TRUE(OpenArchivedFileHandle("f", archive.Record(), 0, entry, 0, &file)) << AllMessages();
    // The handle owns the one reference to its record, so releasing the handle is enough to let
    // the record go.
    EXPECT_EQ(file->m_record->m_refCount.load(), 1);
    EXPECT_NE(file->m_record->m_stack->m_flags & kLayerAttribute, 0u);
    EXPECT_EQ(file->m_record->m_stack->m_flags & kLayerLocking, 0u);
    Bytes out;
    // The read covers the file from its first byte to its last, since the CRC compared below is
    // taken over all 6000 bytes.
    ASSERT_TRUE(ReadAt(file, 0, 6000, &out));
    EXPECT_EQ(out, data);
    // The attribute layer hashed the whole file into the archive's entry.
    EXPECT_EQ(archive.Entry(0).m_crc32, Korvanta::Hash::CRC32(data.data(), data.size()));
    HArcFile::Release(file);

    // The same entry gives different layers under different open flags: the raw flag leaves the
    // attribute layer out and the locked flag adds the locking layer. The previous handle was
    // released first, as this call overwrites the pointer.
    ASSERT_TRUE(
        OpenArchivedFileHandle("f", archive.Record(), kOpenFileRaw | kOpenFileLocked, entry, 0, &file));
    EXPECT_EQ(file->m_record->m_stack->m_flags & kLayerAttribute, 0u);
    EXPECT_NE(file->m_record->m_stack->m_flags & kLayerLocking, 0u);
    HArcFile::Release(file);

    // A patch file being made gets the delta layer, opened without a header.
    BlockEntry patch = entry;
    // The patch flag is set on a local copy, so the archive's own entry stays an ordinary file
    // while the open sees a patch.
    patch.m_flags |= kBlockPatch;
    ASSERT_TRUE(OpenArchivedFileHandle("f", archive.Record(), 0, patch, 0, &file));
    EXPECT_NE(file->m_record->m_stack->m_flags & kLayerDelta, 0u);
    ASSERT_NE(file->m_record->m_deltaState, nullptr);
    HArcFile::Release(file);
}

// A marker for the repairing kind, so that the tests see which was built.
class MarkerHandler : public Korvanta::Vessa::VsaErrorHandler {
public:
    // The tests recognise this class by a dynamic_cast on m_errorHandler, not by the answer given
    // here.
    bool HandleProcessSectorError(uint32_t) override { return true; }
};
// Placement new builds the handler in memory supplied by the caller, which must have the size and
// alignment stated in the class record below. The handler does not own that memory, so it must be
// ended by its destructor and not by a plain delete.
Korvanta::Vessa::VsaErrorHandler* ConstructMarker(void* storage) {
    return new (storage) MarkerHandler();
}
// The record has static storage, so the pointer passed to the registration stays valid for the
// whole run.
const Korvanta::Vessa::ErrorHandlerClass kMarkerClass{sizeof(MarkerHandler), alignof(MarkerHandler),
                                                      ConstructMarker};

// The order of the AddFile calls matters: the tests use index 0 for the file with bytes and index
// 1 for the empty one. A format version and a raw chunk size are set so that the archive header
// carries 4096.
ArchiveFixtureWriter ChunkedWriter(const Bytes& data) {
    ArchiveFixtureWriter writer;
    writer.SetFormatVersion(3);
    writer.SetRawChunkSize(4096);
    writer.AddFile("Data\\chunked.bin", data);
    writer.AddFile("empty.bin", Bytes());
    return writer;
}

TEST_F(ArchivedRecordCreatorsTest, ArchivesWithRawChunksNeedTheValidationRecordForFilesWithBytes) {
    const Bytes data = Pattern(10000);
    ArchiveFixtureWriter writer = ChunkedWriter(data);
    OpenedArchive archive(writer, m_dir);
    ASSERT_EQ(archive.Record()->m_header.m_rawChunkSize, 4096u);
    HArcFile* file = nullptr;
    // Without the chunk-validation layer a file with bytes cannot open.
    const System_Vessa::IOLayer* layer =
        System_Vessa::GetArchiveLayer(System_Vessa::ArchiveLayer::kChunkValidation);
    // The registration is shared beyond this test, so the previous layer is put back straight
    // after the failing open. An EXPECT is used between the two calls because a failed ASSERT
    // would return early and leave the layer missing.
    System_Vessa::RegisterArchiveLayer(System_Vessa::ArchiveLayer::kChunkValidation, nullptr);
    EXPECT_FALSE(OpenArchivedFileHandle("Data\\chunked.bin", archive.Record(), kOpenFileRaw, archive.Entry(0),
                                        0, &file));
    System_Vessa::RegisterArchiveLayer(System_Vessa::ArchiveLayer::kChunkValidation, layer);
    EXPECT_EQ(file, nullptr);
    // empty.bin was added second, hence entry 1 and index 1. It has no bytes and so no chunks to
    // validate, and it opens even in an archive with raw chunks.
    ASSERT_TRUE(
        OpenArchivedFileHandle("empty.bin", archive.Record(), kOpenFileRaw, archive.Entry(1), 1, &file));
    HArcFile::Release(file);
}

TEST_F(ArchivedRecordCreatorsTest, TheValidationRecordSitsBetweenTheFileAndTheArchiveFile) {
    // Declared before the archive, the fake is destroyed after it, so it is still there while the
    // archive closes. It counts opens, reads and closes and keeps the arguments of the last open.
    FakeChunkValidationLayer layer;
    ASSERT_TRUE(Korvanta::Vessa::RegisterErrorHandlerClass(Korvanta::Vessa::ErrorHandlerKind::kRepairOnDemand,
                                                           &kMarkerClass));
    const Bytes data = Pattern(10000);
    ArchiveFixtureWriter writer = ChunkedWriter(data);
    OpenedArchive archive(writer, m_dir);
    const BlockEntry entry = archive.Entry(0);
    HArcFile* file = nullptr;
    ASSERT_TRUE(OpenArchivedFileHandle("Data\\chunked.bin", archive.Record(), kOpenFileRaw, entry, 0, &file))
        << AllMessages();
    auto& seen = FakeChunkValidationLayer::Seen();
    EXPECT_EQ(seen.m_opens, 1);
    // The layer is told which file record it serves, the chunk size from the archive header and
    // where the file's data begins in the archive. The file was opened with the raw flag alone,
    // yet the layer's mode also carries read-write.
    EXPECT_EQ(seen.m_lastParent, file->m_record);
    EXPECT_EQ(seen.m_lastChunkSize, 4096u);
    EXPECT_NE(seen.m_lastMode & kOpenFileReadWrite, 0u);
    EXPECT_EQ(seen.m_lastBase, int64_t(entry.m_position));

    // The chain runs from the file's record through its handler to the validation record, and from
    // there through a second handler to the archive's own file record. Each step is checked in
    // that order.
    FileRecord* validation = file->m_record->m_ioHandler->Underlying();
    ASSERT_NE(validation, nullptr);
    EXPECT_EQ(validation->m_refCount.load(), 1);  // the file's handler holds it
    // The pointers must differ while the text is equal. A shared pointer would dangle once the
    // file's record is freed, which the end of this test brings about.
    EXPECT_NE(validation->m_name, file->m_record->m_name);
    EXPECT_STREQ(validation->m_name, "Data\\chunked.bin");
    EXPECT_EQ(validation->m_archive, archive.Record());
    EXPECT_EQ(validation->m_fileHandle, archive.Record()->m_file->m_record->m_fileHandle);
    ASSERT_NE(validation->m_ioHandler, nullptr);
    EXPECT_EQ(validation->m_ioHandler->Underlying(), archive.Record()->m_file->m_record);
    EXPECT_NE(dynamic_cast<MarkerHandler*>(validation->m_errorHandler), nullptr);

    Bytes out;
    ASSERT_TRUE(ReadAt(file, 0, 10000, &out));
    EXPECT_EQ(out, data);
    // Offset 5000 lies in the second chunk (4096 to 8191), 904 bytes into it, so this read starts
    // and ends inside a chunk.
    ASSERT_TRUE(ReadAt(file, 5000, 100, &out));
    EXPECT_EQ(out, Bytes(data.begin() + 5000, data.begin() + 5100));
    // Each ReadAt reaches the layer as one read, even the first one, whose 10000 bytes span three
    // chunks.
    EXPECT_EQ(seen.m_reads, 2);

    // Its name is its own: it may outlive the file that made it.
    FileRecord::AddRef(validation);
    HArcFile::Release(file);
    EXPECT_EQ(seen.m_closes, 0);
    EXPECT_STREQ(validation->m_name, "Data\\chunked.bin");
    FileRecord::ReleaseRef(validation);
    EXPECT_EQ(seen.m_closes, 1);
    Korvanta::Vessa::RegisterErrorHandlerClass(Korvanta::Vessa::ErrorHandlerKind::kRepairOnDemand, nullptr);
}

TEST_F(ArchivedRecordCreatorsTest, WithRepairDisabledTheValidationRecordGetsThePlainHandler) {
    FakeChunkValidationLayer layer;
    // The marker class is registered although it must not be used. Without it the cast below would
    // fail whether or not the switch had any effect.
    ASSERT_TRUE(Korvanta::Vessa::RegisterErrorHandlerClass(Korvanta::Vessa::ErrorHandlerKind::kRepairOnDemand,
                                                           &kMarkerClass));
    Korvanta::Vessa::SetRepairOnDemandDisabled(true);
    ArchiveFixtureWriter writer = ChunkedWriter(Pattern(100));
    OpenedArchive archive(writer, m_dir);
    HArcFile* file = nullptr;
    ASSERT_TRUE(OpenArchivedFileHandle("Data\\chunked.bin", archive.Record(), kOpenFileRaw, archive.Entry(0),
                                       0, &file));
    FileRecord* validation = file->m_record->m_ioHandler->Underlying();
    EXPECT_EQ(dynamic_cast<MarkerHandler*>(validation->m_errorHandler), nullptr);
    // Disabling repair does not leave the slot empty: the record still has a handler that can be
    // called, only not the registered one.
    EXPECT_NE(validation->m_errorHandler, nullptr);
    EXPECT_EQ(dynamic_cast<MarkerHandler*>(file->m_record->m_errorHandler), nullptr);
    HArcFile::Release(file);
    Korvanta::Vessa::RegisterErrorHandlerClass(Korvanta::Vessa::ErrorHandlerKind::kRepairOnDemand, nullptr);
}

TEST_F(ArchivedRecordCreatorsTest, ARecordWithoutAHandlerGetsAWindowOverTheArchiveFile) {
    FakeChunkValidationLayer layer;
    const Bytes data = Pattern(3000);
    ArchiveFixtureWriter writer = ChunkedWriter(data);
    OpenedArchive archive(writer, m_dir);
    const BlockEntry entry = archive.Entry(0);
    // The record is allocated directly and not opened, so it has no I/O handler. The archive and
    // block passed here serve to size the areas; the test stores both in the record itself before
    // asking for the sub-range.
    FileRecord* record = AllocateFileRecord("Data\\chunked.bin", archive.Record(), entry, 0);
    ASSERT_NE(record, nullptr);
    record->m_archive = archive.Record();
    record->m_block = entry;
    FileRecord* validation = nullptr;
    ASSERT_TRUE(OpenSubRangeHandleWithRepair(record, 4096, 0, &validation));
    ASSERT_NE(record->m_ioHandler, nullptr);
    EXPECT_EQ(static_cast<void*>(record->m_ioHandler), RecordAreas(record)->m_handler);  // the free area
    EXPECT_EQ(record->m_ioHandler->Underlying(), validation);
    uint8_t bytes[16] = {};
    uint32_t amount = sizeof bytes;
    // The offset counts from the start of the file, not of the archive. Reading at 100 must give
    // the pattern from byte 100, so the window adds the file's position.
    ASSERT_TRUE(record->m_readEntry(record->m_ioHandler, bytes, 100, &amount));
    EXPECT_EQ(std::memcmp(bytes, data.data() + 100, sizeof bytes), 0);
    DeleteIOHandler(record);  // the window goes, and with it the validation record
    EXPECT_EQ(FakeChunkValidationLayer::Seen().m_closes, 1);
    // The handler was built inside the record's own memory, so it has to be deleted before that
    // memory is freed.
    FileRecord::Free(record);
}

TEST_F(ArchivedRecordCreatorsTest, AccessorsAreSafeOnEmptyHandles) {
    char buffer[8] = "xxxxxxx";
    uint8_t md5[16];
    // The 0xAA fill makes the zero checked below meaningful: it can only be there because the
    // failing call cleared the output. The name call likewise empties its buffer, but reports
    // success.
    std::memset(md5, 0xAA, sizeof md5);
    EXPECT_STREQ(HArcFileAccessors::GetFileName(nullptr), "");
    EXPECT_TRUE(HArcFileAccessors::GetFileName(nullptr, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "");
    EXPECT_FALSE(HArcFileAccessors::GetFileMD5(nullptr, md5));
    EXPECT_EQ(md5[0], 0);
    EXPECT_EQ(HArcFileAccessors::GetStorageEntry(nullptr), nullptr);
    FileRecord* slot = nullptr;
    EXPECT_FALSE(HArcFileAccessors::SetUnderlyingFile(nullptr, &slot, 0));
}

TEST_F(ArchivedRecordCreatorsTest, AccessorsReadTheRecordAndMoveItsHandler) {
    ArchiveFixtureWriter writer;
    const Bytes data = Pattern(1000);
    writer.AddFile("Data\\a-rather-long-name.txt", data);
    OpenedArchive archive(writer, m_dir);
    HArcFile* file = OpenOnLayer(archive.Record(), 0, "Data\\a-rather-long-name.txt");
    ASSERT_NE(file, nullptr);
    // Eight bytes hold the seven characters of "Data\a-" and the terminator. A longer name is cut
    // to fit, stays terminated and still counts as success.
    char buffer[8];
    EXPECT_TRUE(HArcFileAccessors::GetFileName(file, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "Data\\a-");
    EXPECT_TRUE(HArcFileAccessors::GetFileName(file, nullptr, 0));
    uint8_t md5[16];
    EXPECT_FALSE(HArcFileAccessors::GetFileMD5(file, md5));  // no MD5 attribute yet
    // A single non-zero byte is enough for the MD5 to count as present; the same call on the same
    // handle failed just before.
    file->m_record->m_block.m_md5[3] = 7;
    EXPECT_TRUE(HArcFileAccessors::GetFileMD5(file, md5));
    EXPECT_EQ(md5[3], 7);
    EXPECT_EQ(HArcFileAccessors::GetStorageEntry(archive.Record()->m_file),
              archive.Record()->m_file->m_record->m_fileHandle);

    // The handler reads the archive's file from 100 bytes further on.
    FileRecord* archiveFile = archive.Record()->m_file->m_record;
    // The base is an absolute position in the archive's file. Moved on by 100, file offset 0 now
    // falls on data byte 100, so a 50-byte read returns bytes 100 to 149.
    const uint64_t base = archive.Entry(0).m_position + 100;
    ASSERT_TRUE(HArcFileAccessors::SetUnderlyingFile(file, &archiveFile, base));
    EXPECT_EQ(archiveFile->m_refCount.load(), 2);  // the archive and the file's handler, as before
    Bytes out;
    ASSERT_TRUE(ReadAt(file, 0, 50, &out));
    EXPECT_EQ(out, Bytes(data.begin() + 100, data.begin() + 150));
    // The file's handler still holds a reference to the archive's file record, so the handle is
    // released before the archive goes out of scope.
    HArcFile::Release(file);
}

}  // namespace
