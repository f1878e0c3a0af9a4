// The handler family: the registered classes and their entries, stored and
// window reads, the write side that refuses until the writer lands, physical
// spans, the locality checks before a table is loaded, and what a failed
// read hands to the error handler inside and outside streamed storage.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archive/ArcFile.h"
#include "archive/records/IOHandlerClasses.h"
#include "archive/records/RecordAreas.h"
#include "archive/sectors/SectorReadWriteHandler.h"
#include "core/error/ErrorState.h"
#include "core/file/FileHandle.h"
#include "core/file/StreamingServices.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "testbed/archive/ArchiveFixtureWriter.h"
#include "tests/archive/sectors/SectorTestSupport.h"
#include "tests/support/LocalStreamingServices.h"
#include "tests/support/TempDir.h"

namespace {

using namespace SectorTest;
using namespace System_Vessa;
using KvTest::ArchiveFixtureWriter;
using KvTest::FixtureChecksums;
using KvTest::FixtureFile;
using KvTest::FixtureMethod;
namespace Flags = KvTest::FixtureFlags;

// Drives the I/O handlers directly, through file records that ArchivedFile sets up over small
// fixture archives, without the library's own open path. Most tests build the same four-file
// archive, pick a block by its index and a handler kind, and then compare bytes, offsets and error
// records with what the fixture writer says it laid out. Streamed storage is imitated in two ways:
// by a registered service that denies chosen ranges, and by a link hung on the archive's file
// handle. Sector handlers load their tables on first need, so a test that wants them unloaded
// takes a fresh ArchivedFile.
constexpr uint32_t kSector = 512;

Bytes Slice(const Bytes& data, size_t offset, size_t length) {
    return Bytes(data.begin() + ptrdiff_t(offset), data.begin() + ptrdiff_t(offset + length));
}

// Tells the kinds that work on a sectored block from those that read stored bytes, so a test can
// pair each kind with a block that suits it.
bool IsSectorKind(IOHandlerKind kind) {
    return kind == IOHandlerKind::kSectorRead || kind == IOHandlerKind::kSectorReadWrite ||
           kind == IOHandlerKind::kSectorInPlaceReadWrite;
}

// Walks the chain of error records and wants the code and the text in the same record. The text
// may be any part of the message, and records without a message are passed over.
bool ChainHas(int32_t code, const std::string& text) {
    for (const Korvanta::File::ErrorRecord* r = Korvanta::File::GetErrorChain(); r; r = r->m_next) {
        if (r->m_code == code && r->m_message && std::string(r->m_message).find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Counts which of the two error paths a failed read takes. Its answer to a data error is the
// test's to choose through m_repair.
class CountingHandler : public Korvanta::Vessa::VsaErrorHandler {
public:
    bool HandleNonStreamableFileError(FileRecord*, void*, int64_t, uint32_t) override {
        ++m_nonStreamable;
        return m_repair;
    }
    // Never claims a repair, so a read whose table cannot be loaded stays failed even after the
    // handler was asked.
    bool HandleInitSectorTableError(FileRecord*, void*, int64_t, uint32_t) override {
        ++m_initSectorTable;
        return false;
    }
    int m_nonStreamable = 0;
    int m_initSectorTable = 0;
    bool m_repair = false;
};

// Streamed storage that is missing the ranges it is told about.
class PartlyLocal : public KvTest::LocalStreamingServices {
public:
    // Logs the question, then looks for an overlap of half-open ranges. With {100, 1} missing, a
    // question for 96 to 99 (offset 96, length 4) is local and one byte more is not. An empty
    // range is always local.
    bool IsRangeLocal(Korvanta::File::FileHandle*, uint64_t offset, uint64_t length) override {
        m_asked.emplace_back(offset, length);
        for (const auto& [start, size] : m_missing) {
            if (length > 0 && offset < start + size && start < offset + length) {
                return false;
            }
        }
        return true;
    }
    // Answers success without touching m_missing, so a range that was missing is still reported
    // missing afterwards.
    bool MakeRangeLocalSync(Korvanta::File::FileHandle*, uint64_t, uint64_t,
                            Korvanta::Streaming::RangeStatus*, int32_t) override {
        return true;
    }
    bool MakeRangeLocalAsync(Korvanta::File::FileHandle*, uint64_t, uint64_t,
                             Korvanta::Streaming::CompletionCallback*, int32_t) override {
        return true;
    }
    bool MakeRangeRemote(Korvanta::File::FileHandle*, uint64_t, uint32_t, uint32_t) override { return true; }
    bool MakeRangeRemoteByPath(const char*, uint64_t, uint64_t) override { return true; }

    // Pairs of file offset and length, counted from the start of the archive's file.
    std::vector<std::pair<uint64_t, uint64_t>> m_missing;
    // The questions in the order they came. It is not cleared between calls, so entry 0 is the
    // first question of the whole test.
    std::vector<std::pair<uint64_t, uint64_t>> m_asked;
};

// The order of the files in Build fixes the block indices that the tests use: 0 "sectors", 1
// "Data\\checked", 2 "stored", 3 "unit".
class Handlers : public testing::Test {
protected:
    // ChainHas searches the whole chain, so a record left by an earlier test could satisfy it by
    // mistake.
    void SetUp() override { ClearErrors(); }

    // A sector file, an enciphered sector file with checksums, a stored
    // file and a single unit, in 512-byte sectors.
    void Build(ArchiveFixtureWriter& writer) {
        // The sector size is 512 shifted left by this value, so 0 gives the 512 of kSector.
        writer.SetSectorShift(0);
        FixtureFile sectors;
        sectors.m_name = "sectors";
        sectors.m_data = m_data;
        sectors.m_flags = Flags::kCompressed;
        writer.AddFile(sectors);
        FixtureFile checked = sectors;
        checked.m_name = "Data\\checked";
        checked.m_flags = Flags::kCompressed | Flags::kEnciphered;
        checked.m_sectors.m_checksums = FixtureChecksums::kEverySector;
        // Plain sectors are stored at full length, so this file exercises the tables, the cipher
        // and the checksums without any coder.
        checked.m_sectors.m_methods = {FixtureMethod::kPlain};
        writer.AddFile(checked);
        writer.AddFile("stored", m_data);
        FixtureFile unit = sectors;
        unit.m_name = "unit";
        unit.m_flags = Flags::kCompressed | Flags::kSingleUnit;
        writer.AddFile(unit);
    }

    KvTest::TempDir m_dir;
    // 2148 bytes: four full sectors and a fifth of 100 bytes.
    const Bytes m_data = Pattern(4 * kSector + 100);
};

TEST_F(Handlers, EveryKindIsRegisteredAndBuiltWhereTheRecordSaysWithItsEntries) {
    const IOHandlerClasses* classes = GetIOHandlerClasses();
    ASSERT_NE(classes, nullptr);
    for (const IOHandlerSize& size : classes->m_sizes) {
        EXPECT_GE(size.m_size, sizeof(IOHandler));
        // Handlers are built inside the record's area, so none may ask for a stricter alignment
        // than max_align_t.
        EXPECT_LE(size.m_alignment, alignof(std::max_align_t));
    }
    ArchiveFixtureWriter writer;
    Build(writer);
    FixtureArchive archive(writer, m_dir);
    struct Case {
        IOHandlerKind kind;
        uint32_t block;
        FileReadEntry entry;
    };
    // A sector kind on a sectored block starts at the entry that loads the tables first. The same
    // kind on the single unit, block 3, has no table to load and starts at the plain read, as the
    // stored and window kinds do.
    for (const Case& c : {Case{IOHandlerKind::kVessaRead, 2, &IOHandler::ReadDataEntry},
                          Case{IOHandlerKind::kVessaReadWrite, 2, &IOHandler::ReadDataEntry},
                          Case{IOHandlerKind::kVessaInPlaceReadWrite, 2, &IOHandler::ReadDataEntry},
                          Case{IOHandlerKind::kSectorRead, 0, &IOHandler::InitializeAndReadEntry},
                          Case{IOHandlerKind::kSectorReadWrite, 0, &IOHandler::InitializeAndReadEntry},
                          Case{IOHandlerKind::kSectorInPlaceReadWrite, 0, &IOHandler::InitializeAndReadEntry},
                          Case{IOHandlerKind::kSectorRead, 3, &IOHandler::ReadDataEntry},
                          Case{IOHandlerKind::kWindow, 2, &IOHandler::ReadDataEntry}}) {
        SCOPED_TRACE(int(c.kind));
        FileOptions options;
        options.m_kind = c.kind;
        // Block 1 is not among the cases, so the name can be anything: only an enciphered file
        // draws its key from the name.
        ArchivedFile file(archive, c.block, "f", options);
        // Built in the record's own area, not in a block of its own.
        EXPECT_EQ(static_cast<void*>(file.Handler()), RecordAreas(file.Record())->m_handler);
        EXPECT_EQ(file.Record()->m_readEntry, c.entry);
        EXPECT_EQ(file.Record()->m_writeEntry, &IOHandler::WriteDataEntry);
        EXPECT_EQ(file.Handler()->Underlying(), archive.Archive()->m_file->m_record);
        // The handler's offset is the block's position within the archive. The archive's own place
        // in the file is added by the record underneath.
        EXPECT_EQ(file.Handler()->BaseOffset(), int64_t(archive.Layout().m_blockTable[c.block].m_position));
        Bytes out;
        ASSERT_TRUE(file.Read(0, uint32_t(m_data.size()), &out)) << ErrorText();
        EXPECT_EQ(out, m_data);
    }
    // Each handler holds a reference on the archive's file while it lives.
    EXPECT_EQ(archive.Archive()->m_file->m_record->m_refCount.load(), 1);
}

TEST_F(Handlers, StoredHandlersReadTheStoredBytesAsTheyAre) {
    ArchiveFixtureWriter writer;
    Build(writer);
    FixtureArchive archive(writer, m_dir);
    // A compressed file read raw: its stored bytes, clamped by the stored size.
    FileOptions raw;
    raw.m_kind = IOHandlerKind::kVessaRead;
    ArchivedFile file(archive, 0, "sectors", raw);
    const uint32_t stored = archive.Layout().m_blockTable[0].m_storedSize;
    ASSERT_LT(stored, m_data.size());
    // The clamp works on the stored size, not the file size: a large request gives all stored
    // bytes, one that starts 10 bytes before the end gives 10, and one past the end gives 0.
    EXPECT_EQ(file.Handler()->ClampReadAmount(100000, file.Record(), 0), stored);
    EXPECT_EQ(file.Handler()->ClampReadAmount(100, file.Record(), stored - 10), 10u);
    EXPECT_EQ(file.Handler()->ClampReadAmount(100, file.Record(), stored + 10), 0u);
    Bytes out;
    ASSERT_TRUE(file.Read(0, 100000, &out));
    EXPECT_EQ(out, archive.ReadBack(archive.FileOffsetOf(0), stored));

    // The window's read answers what it got; its span stops at the file size.
    FileOptions window;
    window.m_kind = IOHandlerKind::kWindow;
    ArchivedFile plain(archive, 2, "stored", window);
    uint32_t amount = 50;
    Bytes bytes(50);
    // The amount goes in as the number of bytes wanted, and the offset counts from the start of
    // the file's data, not of the archive.
    ASSERT_TRUE(plain.Handler()->ReadData(bytes.data(), 10, &amount));
    EXPECT_EQ(bytes, Slice(m_data, 10, 50));
    // Offset 2143 of 2148 leaves 5 bytes, so the request for 100 is cut to 5.
    uint64_t offset = m_data.size() - 5;
    amount = 100;
    EXPECT_TRUE(plain.Handler()->GetPhysicalAddressSpan(&offset, &amount, false));
    EXPECT_EQ(amount, 5u);
    // Past the end is not an error: the offset is drawn back to 2148 and the amount becomes 0.
    offset = m_data.size() + 5;
    EXPECT_TRUE(plain.Handler()->GetPhysicalAddressSpan(&offset, &amount, false));
    EXPECT_EQ(offset, m_data.size());
    EXPECT_EQ(amount, 0u);
}

TEST_F(Handlers, CopiesAndNewUnderlyingRecordsAreCounted) {
    ArchiveFixtureWriter writer;
    Build(writer);
    FixtureArchive archive(writer, m_dir);
    FileRecord* file = archive.Archive()->m_file->m_record;
    FileOptions window;
    window.m_kind = IOHandlerKind::kWindow;
    ArchivedFile plain(archive, 2, "stored", window);
    // One reference is the archive's own and one belongs to the window handler.
    EXPECT_EQ(file->m_refCount.load(), 2);
    {
        // Copying takes a reference, and so does the assignment below; setting a null underlying
        // record gives one back. The count runs 2, 3, 4, 3, and is 2 again once both copies are
        // gone.
        IOHandler copy(*plain.Handler());
        EXPECT_EQ(file->m_refCount.load(), 3);
        EXPECT_EQ(copy.BaseOffset(), plain.Handler()->BaseOffset());
        IOHandler other(nullptr, nullptr, 0);
        other = copy;
        EXPECT_EQ(file->m_refCount.load(), 4);
        other.SetUnderlying(nullptr, 7);
        EXPECT_EQ(file->m_refCount.load(), 3);
        EXPECT_EQ(other.BaseOffset(), 7);
    }
    EXPECT_EQ(file->m_refCount.load(), 2);
    EXPECT_EQ(plain.Handler()->ResetBaseOffset(), int64_t(archive.Layout().m_blockTable[2].m_position));
}

TEST_F(Handlers, ReadOnlyHandlersRefuseWritesAndNothingWrittenCommits) {
    ArchiveFixtureWriter writer;
    Build(writer);
    FixtureArchive archive(writer, m_dir);
    // ReadBack cuts its result to what the file holds, so the generous length takes in the whole
    // archive.
    const Bytes before = archive.ReadBack(0, 100000);
    for (IOHandlerKind kind : {IOHandlerKind::kVessaRead, IOHandlerKind::kSectorRead}) {
        SCOPED_TRACE(int(kind));
        FileOptions options;
        options.m_kind = kind;
        ArchivedFile file(archive, IsSectorKind(kind) ? 0 : 2, "f", options);
        // The write goes through the record's entry pointer, which is set even for the read-only
        // kinds; the refusal comes from the handler behind it.
        EXPECT_FALSE(file.Record()->m_writeEntry(file.Handler(), "abc", 0, 3));
        EXPECT_TRUE(file.Handler()->CommitFileSize());
        EXPECT_TRUE(file.Handler()->PrepareWrite());
        // This call gives no answer to check, so the comparison of the archive's bytes below is
        // what shows that it changed nothing on disk.
        file.Handler()->SetFileSize(10);
    }
    EXPECT_EQ(archive.ReadBack(0, 100000), before);

    FileOptions options;
    options.m_kind = IOHandlerKind::kSectorReadWrite;
    ArchivedFile file(archive, 0, "sectors", options);
    auto* writerHandler = dynamic_cast<SectorReadWriteHandler*>(file.Handler());
    ASSERT_NE(writerHandler, nullptr);
    // The read-write kind has its one compression pass set up from construction, before any write
    // is asked for.
    ASSERT_EQ(writerHandler->CompressionPasses().size(), 1u);
    EXPECT_EQ(writerHandler->CompressionPasses()[0].m_type, 0x02);
}

TEST_F(Handlers, PhysicalSpansCoverTheStoredBytesOfTheSectors) {
    ArchiveFixtureWriter writer;
    Build(writer);
    FixtureArchive archive(writer, m_dir);
    const uint64_t stored = archive.Layout().m_blockTable[0].m_storedSize;
    const std::vector<uint32_t>& table = archive.Layout().m_sectorTables[0];
    ArchivedFile file(archive, 0, "sectors");

    uint64_t offset = 0;
    // The span call takes a range of the file's data and overwrites both variables with the
    // matching range of stored bytes.
    uint32_t amount = uint32_t(m_data.size());
    ASSERT_TRUE(file.Handler()->GetPhysicalAddressSpan(&offset, &amount, false));
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(amount, stored);
    EXPECT_FALSE(file.Sector()->TablesLoaded());  // the whole file needs no table

    // The amount still holds the stored size from the call before. Starting at the end of the file
    // must bring it to 0, whatever was asked.
    offset = m_data.size();
    ASSERT_TRUE(file.Handler()->GetPhysicalAddressSpan(&offset, &amount, false));
    EXPECT_EQ(offset, stored);
    EXPECT_EQ(amount, 0u);

    // Bytes 522 to 621 lie inside sector 1, so the span is that sector's whole stored extent,
    // which only the offset table can tell.
    offset = kSector + 10;
    amount = 100;
    ASSERT_TRUE(file.Handler()->GetPhysicalAddressSpan(&offset, &amount, false));
    EXPECT_TRUE(file.Sector()->TablesLoaded());
    // Loading the tables swaps the record's read entry, so later reads go straight to the data.
    EXPECT_EQ(file.Record()->m_readEntry, &IOHandler::ReadDataEntry);
    EXPECT_EQ(offset, table[1]);
    EXPECT_EQ(amount, table[2] - table[1]);

    // An end on a sector boundary takes the next sector too.
    offset = kSector;
    // The range ends at 512 + 1024 = 1536, the first byte of sector 3. Sectors 1, 2 and 3 are
    // therefore covered, and the span runs up to table[4].
    amount = 2 * kSector;
    ASSERT_TRUE(file.Handler()->GetPhysicalAddressSpan(&offset, &amount, false));
    EXPECT_EQ(offset, table[1]);
    EXPECT_EQ(amount, table[4] - table[1]);

    ArchivedFile unit(archive, 3, "unit");
    offset = 100;
    amount = 10;
    // A single unit can only be decoded whole, so ten bytes from the middle still answer with all
    // its stored bytes from offset 0.
    ASSERT_TRUE(unit.Handler()->GetPhysicalAddressSpan(&offset, &amount, false));
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(amount, archive.Layout().m_blockTable[3].m_storedSize);
}

TEST_F(Handlers, TablesThatAreNotLocalAreNotLoadedForALocalSpan) {
    ArchiveFixtureWriter writer;
    Build(writer);
    FixtureArchive archive(writer, m_dir);
    PartlyLocal storage;
    // The service is declared before the files that use it, so it is destroyed after them.
    storage.Register();
    const uint64_t start = archive.FileOffsetOf(1);
    const std::vector<uint32_t>& table = archive.Layout().m_sectorTables[1];
    // The sector count: five sectors give seven entries, five starts plus the two ends. Entry n is
    // thus where the checksum words begin.
    const uint32_t n = uint32_t(table.size() - 2);

    // The offset table is missing.
    storage.m_missing = {{start + 4, 1}};
    ArchivedFile file(archive, 1, "Data\\checked");
    EXPECT_FALSE(file.Sector()->IsSectorTableLocal());
    ASSERT_FALSE(storage.m_asked.empty());
    // The question covers the whole offset table at once, (5 + 2) * 4 = 28 bytes from the file's
    // first stored byte.
    EXPECT_EQ(storage.m_asked[0], (std::pair<uint64_t, uint64_t>{start, (uint64_t(n) + 2) * 4}));
    uint64_t offset = 10;
    uint32_t amount = 10;
    // The last argument asks for local data only: the call must fail and leave the tables unloaded
    // instead of reading what is missing.
    EXPECT_FALSE(file.Handler()->GetPhysicalAddressSpan(&offset, &amount, true));
    EXPECT_TRUE(ChainHas(ARCFILE_ERROR_INVALID_PARAMETER,
                         "GetPhysicalAddressSpan - fail to initialize sector table"));
    EXPECT_FALSE(file.Sector()->TablesLoaded());

    // The checksum table is missing: the offset table loads, the checksums do not.
    storage.m_missing = {{start + table[n], 1}};
    EXPECT_TRUE(file.Sector()->IsSectorTableLocal());
    EXPECT_FALSE(file.Handler()->GetPhysicalAddressSpan(&offset, &amount, true));
    // The tables count as loaded only when the checksums are there too, so half a load still reads
    // as none.
    EXPECT_FALSE(file.Sector()->TablesLoaded());
    EXPECT_FALSE(file.Sector()->IsSectorLocal());

    // Everything present: the span loads both.
    storage.m_missing.clear();
    // Both are set afresh because the span call uses them for its answer as well.
    offset = 10;
    amount = 10;
    ASSERT_TRUE(file.Handler()->GetPhysicalAddressSpan(&offset, &amount, true)) << ErrorText();
    EXPECT_TRUE(file.Sector()->TablesLoaded());
    EXPECT_NE(file.Sector()->Checksums(), nullptr);
    EXPECT_EQ(offset, table[0]);

    // A read does not ask: it loads whatever is local or not.
    storage.m_missing = {{0, UINT64_MAX}};
    // A new file is needed here, since the one above already has its tables and would have nothing
    // left to load.
    ArchivedFile reader(archive, 1, "Data\\checked");
    Bytes out;
    ASSERT_TRUE(reader.Read(0, uint32_t(m_data.size()), &out)) << ErrorText();
    EXPECT_EQ(out, m_data);
}

TEST_F(Handlers, AFailedReadGoesToTheErrorHandlerOnlyOutsideStreamedStorage) {
    ArchiveFixtureWriter writer;
    Build(writer);
    FixtureArchive archive(writer, m_dir);
    CountingHandler handler;
    // Stored bytes that run past the end of the archive's file.
    FileOptions past;
    past.m_kind = IOHandlerKind::kVessaRead;
    // The block claims 1048576 stored bytes, far more than the small archive holds, so the read
    // underneath comes up short. The same number appears in the message looked for below.
    past.m_storedSize = 1 << 20;
    past.m_fileSize = 1 << 20;
    past.m_errorHandler = &handler;
    Bytes out;
    {
        ArchivedFile file(archive, 2, "stored", past);
        EXPECT_FALSE(file.Read(0, 1 << 20, &out));
        EXPECT_TRUE(ChainHas(ARCFILE_ERROR_FILE_IO_ERROR, "ReadData - PerformRead error 0 1048576"));
        EXPECT_EQ(handler.m_nonStreamable, 1);
        // A repair that succeeds makes the read succeed.
        handler.m_repair = true;
        // The handler's answer becomes the read's answer; the bytes in the buffer are not checked,
        // as nothing supplied them.
        EXPECT_TRUE(file.Read(0, 1 << 20, &out));
        handler.m_repair = false;
    }
    // A sector table that cannot be read.
    FileOptions sectors;
    sectors.m_storedSize = 1 << 20;
    // 60000 sectors need a table of (60000 + 2) * 4 = 240008 bytes, the size named in the message,
    // and the archive's file is too short for it.
    sectors.m_fileSize = int64_t(60000) * kSector;
    // No room for the table is reserved in the record, so the handler has to find its own.
    sectors.m_tableArea = false;
    sectors.m_errorHandler = &handler;
    {
        ClearErrors();
        ArchivedFile file(archive, 0, "sectors", sectors);
        EXPECT_FALSE(file.Read(0, 100, &out));
        EXPECT_TRUE(
            ChainHas(ARCFILE_ERROR_FILE_IO_ERROR,
                     "InitializeSectorTable - fail to read sector table of size:240008, streaming:0"));
        // Outside streamed storage a table error ends the read without the handler being asked,
        // unlike the data error above.
        EXPECT_EQ(handler.m_initSectorTable, 0);
    }

    // The archive's file in streamed storage: its data are repaired where
    // they are validated, so the read handlers leave them alone, and a
    // table that cannot be read is handed to the error handler.
    Korvanta::File::StreamLink link{};
    int entry = 0;
    // The entry is the address of a local int, which makes the link point at something other than
    // null.
    link.m_ref.m_entry = reinterpret_cast<StorageEntry*>(&entry);
    Korvanta::File::FileHandle* handle = archive.Archive()->m_file->m_record->m_fileHandle;
    ASSERT_NE(handle, nullptr);
    handle->m_streamLink = &link;
    // The two reads above were both counted, so the count starts again for the streamed case.
    handler.m_nonStreamable = 0;
    {
        ArchivedFile file(archive, 2, "stored", past);
        EXPECT_FALSE(file.Read(0, 1 << 20, &out));
        EXPECT_EQ(handler.m_nonStreamable, 0);
    }
    {
        ClearErrors();
        ArchivedFile file(archive, 0, "sectors", sectors);
        EXPECT_FALSE(file.Read(0, 100, &out));
        EXPECT_TRUE(ChainHas(ARCFILE_ERROR_FILE_IO_ERROR, "streaming:1"));
        EXPECT_EQ(handler.m_initSectorTable, 1);
        EXPECT_EQ(handler.m_nonStreamable, 0);
    }
    // The link is a local that dies before the archive does, so the handle must let go of it
    // first.
    handle->m_streamLink = nullptr;
}

TEST_F(Handlers, ThreadsAskingForTheTablesAtOnceLoadThemOnce) {
    ArchiveFixtureWriter writer;
    Build(writer);
    FixtureArchive archive(writer, m_dir);
    ArchivedFile file(archive, 1, "Data\\checked");
    SectorReadHandler* handler = file.Sector();
    std::atomic<int> loaded{0};
    std::atomic<const uint32_t*> checksums{nullptr};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // Every thread goes through both ways to the tables, the direct call and the span, so the
        // two race with each other as well as with themselves.
        threads.emplace_back([&] {
            if (handler->PrepareSectorTables(false)) {
                loaded.fetch_add(1);
            }
            uint64_t offset = kSector;
            uint32_t amount = 10;
            handler->GetPhysicalAddressSpan(&offset, &amount, false);
            const uint32_t* seen = handler->Checksums();
            const uint32_t* expected = nullptr;
            // Every thread sees the one table that was loaded.
            if (!checksums.compare_exchange_strong(expected, seen)) {
                EXPECT_EQ(expected, seen);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // All eight callers must be told yes, those that found the tables already loaded as much as
    // the one that loaded them.
    EXPECT_EQ(loaded.load(), 8);
    EXPECT_TRUE(handler->TablesLoaded());
    Bytes out;
    ASSERT_TRUE(file.Read(0, uint32_t(m_data.size()), &out));
    EXPECT_EQ(out, m_data);
}

TEST_F(Handlers, ThePlainErrorHandlerReportsWhatItRefused) {
    ArchiveFixtureWriter writer;
    Build(writer);
    FixtureArchive archive(writer, m_dir);
    FileOptions past;
    past.m_kind = IOHandlerKind::kVessaRead;
    past.m_storedSize = 1 << 20;
    past.m_fileSize = 1 << 20;
    // With no error handler in the options, ArchivedFile constructs the plain one on the record,
    // and its refusal must show up in the error chain.
    ArchivedFile file(archive, 2, "stored", past);
    Bytes out;
    EXPECT_FALSE(file.Read(0, 1 << 20, &out));
    EXPECT_TRUE(
        ChainHas(ARCFILE_ERROR_FILE_IO_ERROR, "'HandleNonStreamableFileError' error handler disabled for"))
        << ErrorText();
}

}  // namespace
