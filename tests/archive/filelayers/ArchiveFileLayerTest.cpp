// The archive file layer over fixture archives: files of every storage read
// back through the handler the Open builds, the read's range rules and its
// failure path, the handler and error handler choices, the refusals of
// hostile entries, and the archive references a file holds.
#include "archive/filelayers/ArchiveFileLayer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/records/RecordAreas.h"
#include "archive/sectors/SectorReadHandler.h"
#include "archive/sectors/VessaReadHandler.h"
#include "archive/tables/BlockFlags.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "tests/archive/filelayers/FileLayerTestSupport.h"

namespace {

using namespace FileLayerTest;
using namespace System_Vessa;
using KvTest::ArchiveFixtureWriter;
using KvTest::FixtureFile;
using KvTest::FixtureMethod;
namespace Flags = KvTest::FixtureFlags;

// Clamps the same way the layer clamps a read, so that expected and delivered bytes can be
// compared directly. The start is clamped first, because otherwise bytes.size() - from could wrap
// round to a huge length. With 300 bytes, from 260 and length 100 the result is the last 40 bytes;
// a start at or past the end gives an empty result.
Bytes Slice(const Bytes& bytes, size_t from, size_t length) {
    from = std::min(from, bytes.size());
    length = std::min(length, bytes.size() - from);
    return Bytes(bytes.begin() + from, bytes.begin() + from + length);
}

// Takes the data by value and moves it into the fixture file, so a caller that passes an lvalue
// keeps its own copy to compare against. The flags and methods are handed to the writer as they
// are.
FixtureFile SectorFile(const std::string& name, Bytes data, uint32_t flags,
                       std::vector<FixtureMethod> methods = {}) {
    FixtureFile file;
    file.m_name = name;
    file.m_data = std::move(data);
    file.m_flags = flags;
    file.m_sectors.m_methods = std::move(methods);
    return file;
}

using ArchiveFileLayerTest = ArchiveTest;

// Writes one file per kind of storage into a single archive, then reads each back in five ranges
// and compares with the data that went in. Every expected value comes from the kept copy of the
// input, so the writer and the layer have to agree on sectors, methods and enciphering.
TEST_F(ArchiveFileLayerTest, FilesOfEveryStorageReadBackAtHeadMiddleAndTail) {
    struct Case {
        std::string name;
        uint32_t flags;
        std::vector<FixtureMethod> methods;
        size_t size;
    };
    const std::vector<Case> cases = {
        {"stored.bin", 0, {}, 9000},
        {"Data\\unit.bin", Flags::kCompressed | Flags::kSingleUnit, {}, 3000},
        {"Data\\zlib.bin", Flags::kCompressed, {FixtureMethod::kZlib}, 10000},
        {"Data\\mixed.bin",
         Flags::kCompressed | Flags::kEnciphered,
         {FixtureMethod::kBzip2, FixtureMethod::kPlain, FixtureMethod::kLzma, FixtureMethod::kSparse},
         12288},
        {"Data\\keyed.bin", Flags::kCompressed | Flags::kEnciphered | Flags::kAdjustedKey, {}, 5000},
        {"Data\\imploded.bin", Flags::kImploded, {}, 7000},
    };
    ArchiveFixtureWriter writer;
    writer.SetSectorShift(3);  // 4096-byte sectors
    std::vector<Bytes> data;
    for (size_t i = 0; i < cases.size(); ++i) {
        data.push_back(Pattern(cases[i].size, uint32_t(i + 1)));
        // AddFile gets its own copy of the bytes, while the vector keeps the original under the
        // same index as the case.
        writer.AddFile(SectorFile(cases[i].name, data.back(), cases[i].flags, cases[i].methods));
    }
    OpenedArchive archive(writer, m_dir);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // The block index is the case index, which relies on the entries standing in the order of
        // the AddFile calls.
        HArcFile* file = OpenOnLayer(archive.Record(), uint32_t(i), cases[i].name.c_str());
        ASSERT_NE(file, nullptr) << AllMessages();
        EXPECT_EQ(HArcFile::GetSize(file), int64_t(cases[i].size));
        const size_t size = cases[i].size;
        // With a size of 9000 the ranges are the whole file, the first 10 bytes, 4495 to 8595
        // across two sector borders' worth of data, the last 7 bytes, and 4090 to 4102 across the
        // border at 4096. In the 3000-byte file the middle read asks for 4100 bytes at 1495 and
        // gets 1505, and the last range becomes the final 12 bytes at 2988.
        for (auto [offset, amount] : {std::pair<size_t, size_t>{0, size},
                                      {0, 10},
                                      {size / 2 - 5, 4100},
                                      {size - 7, 7},
                                      {std::min<size_t>(4090, size - 12), 12}}) {
            Bytes out;
            ASSERT_TRUE(ReadAt(file, offset, uint32_t(amount), &out)) << offset << " " << AllMessages();
            EXPECT_EQ(out, Slice(data[i], offset, amount)) << offset;
            // The position moves by what was delivered, not by what was asked for, which matters
            // for the middle reads that are cut short at the end of the file.
            EXPECT_EQ(file->m_record->m_position, int64_t(offset + out.size()));
        }
        HArcFile::Release(file);
    }
}

// Checks the choice of handler in two steps: first the pure choice over a table of flags, using a
// record that is never opened, then one real open to see that the chosen handler is built inside
// the record's own memory.
TEST_F(ArchiveFileLayerTest, TheOpenBuildsTheHandlerTheFlagsAndTheArchiveAskFor) {
    ArchiveFixtureWriter writer;
    writer.AddFile("plain", Pattern(100));
    writer.AddFile(SectorFile("packed", Pattern(9000), Flags::kCompressed));
    OpenedArchive archive(writer, m_dir);
    // A zeroed record with only its archive and block flags filled in is enough for the choice, so
    // no file has to be opened for each case.
    FileRecord probe{};
    probe.m_archive = archive.Record();
    struct Case {
        uint32_t blockFlags;
        uint32_t openFlags;
        bool writable;
        IOHandlerKind kind;
    };
    // Compressed or imploded blocks get a sector handler unless the open is raw, which turns them
    // back into plain stored bytes. Read-write handlers need both the open flag and a writable
    // archive. The in-place flag gives an in-place handler even when the archive is not writable.
    const Case cases[] = {
        {0, 0, false, IOHandlerKind::kVessaRead},
        {kBlockCompressed, 0, false, IOHandlerKind::kSectorRead},
        {kBlockImploded, 0, false, IOHandlerKind::kSectorRead},
        {kBlockCompressed, kOpenFileRaw, false, IOHandlerKind::kVessaRead},
        {kBlockCompressed, kOpenFileReadWrite, false, IOHandlerKind::kSectorRead},  // not a writable archive
        {kBlockCompressed, kOpenFileReadWrite, true, IOHandlerKind::kSectorReadWrite},
        {0, kOpenFileReadWrite, true, IOHandlerKind::kVessaReadWrite},
        {0, kOpenFileInPlace, false, IOHandlerKind::kVessaInPlaceReadWrite},
        {kBlockCompressed, kOpenFileInPlace, false, IOHandlerKind::kSectorInPlaceReadWrite},
        {kBlockCompressed, kOpenFileInPlace | kOpenFileRaw, false, IOHandlerKind::kVessaInPlaceReadWrite},
    };
    for (const Case& c : cases) {
        probe.m_block.m_flags = c.blockFlags;
        // Replaces the archive's whole flag word for each case, so a writable case cannot leak
        // into the next one.
        archive.Record()->m_flags = c.writable ? kArchiveFlagWritable : 0;
        EXPECT_EQ(ChooseIOHandlerKind(&probe, c.openFlags), c.kind)
            << std::hex << c.blockFlags << " " << c.openFlags;
    }
    // The last case leaves the flags at 0 already; setting them here keeps the real open below
    // read-only whatever cases are added to the table.
    archive.Record()->m_flags = 0;

    HArcFile* packed = OpenOnLayer(archive.Record(), 1, "packed");
    ASSERT_NE(packed, nullptr);
    // In the record's own area, with the record's sector table area.
    ArchivedRecordAreas* areas = RecordAreas(packed->m_record);
    // The handler is constructed in the area reserved in the record, so its address must equal
    // that area's start.
    EXPECT_EQ(static_cast<void*>(packed->m_record->m_ioHandler), areas->m_handler);
    // The area is aligned for the most demanding handler kind, so that whichever kind is chosen
    // can be built there.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(areas->m_handler) % LargestIOHandler().m_alignment, 0u);
    auto* sector = dynamic_cast<SectorReadHandler*>(packed->m_record->m_ioHandler);
    ASSERT_NE(sector, nullptr);
    EXPECT_EQ(sector->Table(), areas->m_sectorTable);
    // The 9000 bytes take three sectors, and the table area holds two words more than there are
    // sectors.
    EXPECT_EQ(areas->m_sectorTableWords, 3u + 2);
    HArcFile::Release(packed);
}

// A raw open must bypass decoding altogether: the plain handler is chosen, no sector table is set
// aside, and the bytes returned equal those at the entry's place in the archive file.
TEST_F(ArchiveFileLayerTest, ACompressedFileOpenedRawReadsItsStoredBytes) {
    ArchiveFixtureWriter writer;
    const Bytes data = Pattern(10000);
    writer.AddFile(SectorFile("packed", data, Flags::kCompressed));
    OpenedArchive archive(writer, m_dir);
    const uint64_t stored = archive.Layout().m_blockTable[0].m_storedSize;
    HArcFile* file = OpenOnLayer(archive.Record(), 0, "packed", kOpenFileRaw);
    ASSERT_NE(file, nullptr);
    EXPECT_NE(dynamic_cast<VessaReadHandler*>(file->m_record->m_ioHandler), nullptr);
    // The cast above would also succeed for a class derived from VessaReadHandler, so this one
    // rules out the sector handler separately.
    EXPECT_EQ(dynamic_cast<SectorReadHandler*>(file->m_record->m_ioHandler), nullptr);
    EXPECT_EQ(RecordAreas(file->m_record)->m_sectorTable, nullptr);
    Bytes out;
    // Asks for far more than the file holds in either form, so the number of bytes returned shows
    // which size the read was limited by.
    ASSERT_TRUE(ReadAt(file, 0, 100000, &out));
    ASSERT_EQ(out.size(), stored);  // clamped by the stored size
    // Reads the same bytes straight from the archive's own file, without the layer. The entry's
    // position serves directly as the file offset here, which holds for an archive that starts at
    // the beginning of its file.
    Bytes direct(stored);
    HArcFile::Read(archive.Record()->m_file, direct.data(), archive.Layout().m_blockTable[0].m_position,
                   uint32_t(stored), nullptr);
    EXPECT_EQ(out, direct);
    HArcFile::Release(file);
}

// Fixes the three range rules on a 300-byte file: an offset equal to the size succeeds with no
// bytes, a read running over the end is shortened, and an offset beyond the size fails.
TEST_F(ArchiveFileLayerTest, ReadsAtTheEndGiveNothingAndPastItFail) {
    ArchiveFixtureWriter writer;
    const Bytes data = Pattern(300);
    writer.AddFile("f", data);
    OpenedArchive archive(writer, m_dir);
    HArcFile* file = OpenOnLayer(archive.Record(), 0, "f");
    ASSERT_NE(file, nullptr);
    Bytes out;
    ASSERT_TRUE(ReadAt(file, 300, 10, &out));
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(ReadAt(file, 260, 100, &out));  // 40 remain
    EXPECT_EQ(out, Slice(data, 260, 40));
    EXPECT_EQ(file->m_record->m_position, 300);
    // Drops earlier entries, so that the code and message checked below come from the failing
    // read.
    ClearErrors();
    EXPECT_FALSE(ReadAt(file, 301, 1, &out));
    EXPECT_EQ(NewestCode(), 87);
    EXPECT_EQ(NewestMessage(), "vessa_read - offset:301 out of range (0, 300)");
    HArcFile::Release(file);
}

// Damages one sector and checks that sectors before it still read, and that a read touching it
// fails with the caller's own offset and amount in the message.
TEST_F(ArchiveFileLayerTest, AFailedReadAsksTheErrorHandlerAndKeepsTheRequestedPosition) {
    ArchiveFixtureWriter writer;
    Bytes data = Pattern(9000);
    writer.SetSectorShift(0);  // 512-byte sectors
    FixtureFile file = SectorFile("bad", data, Flags::kCompressed, {FixtureMethod::kZlib});
    // Runs on the stored form of each sector. Everything after the first byte of sector 3 is
    // overwritten, so the unit keeps its length but no longer holds the packed data.
    file.m_sectors.m_editUnit = [](uint32_t sector, Bytes& unit) {
        if (sector == 3) {
            std::fill(unit.begin() + 1, unit.end(), 0x5A);
        }
    };
    writer.AddFile(std::move(file));
    OpenedArchive archive(writer, m_dir);
    HArcFile* handle = OpenOnLayer(archive.Record(), 0, "bad");
    ASSERT_NE(handle, nullptr);
    Bytes out;
    // Bytes 0 to 1023 lie in sectors 0 and 1, so the damage in sector 3 must not affect them.
    ASSERT_TRUE(ReadAt(handle, 0, 1024, &out));
    ClearErrors();
    // Bytes 1500 to 2099 span sectors 2 to 4, and sector 3 covers 1536 to 2047, so the read cannot
    // be completed.
    EXPECT_FALSE(ReadAt(handle, 1500, 600, &out));
    // The position is the requested offset, neither the 1024 left by the previous read nor the
    // place where decoding stopped.
    EXPECT_EQ(handle->m_record->m_position, 1500);
    EXPECT_EQ(NewestCode(), 87);
    EXPECT_EQ(NewestMessage(), "vessa_read - fail to repair offset 1500 amount 600");
    // Searched for in all messages, because the newest one is the read's own failure reported
    // after the error handler's.
    EXPECT_NE(AllMessages().find("'HandleReadVSAFileError' error handler disabled for '"), std::string::npos)
        << AllMessages();
    HArcFile::Release(handle);
}

// Checks the calls other than reads that the layer passes on to the handler: the physical span,
// the flush and the size change.
TEST_F(ArchiveFileLayerTest, SizesFlushAndSpansGoThroughTheHandler) {
    ArchiveFixtureWriter writer;
    writer.AddFile(SectorFile("packed", Pattern(20000), Flags::kCompressed));
    OpenedArchive archive(writer, m_dir);
    HArcFile* file = OpenOnLayer(archive.Record(), 0, "packed");
    ASSERT_NE(file, nullptr);
    const uint64_t stored = archive.Layout().m_blockTable[0].m_storedSize;
    uint64_t offset = 0;
    uint32_t amount = 20000;
    // The offset and amount go in as a range of the unpacked file and come back as a range of the
    // stored bytes. The full 20000 bytes map to the full stored size.
    ASSERT_TRUE(HArcFile::GetPhysicalAddressSpan(file, &offset, &amount, false));
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(amount, stored);
    // The span was answered without loading the sector table. The static_cast relies on a
    // compressed file opened for reading having a SectorReadHandler.
    EXPECT_FALSE(static_cast<SectorReadHandler*>(file->m_record->m_ioHandler)->TablesLoaded());
    // Both variables were overwritten by the first call and must be set again. An offset past the
    // 20000 bytes gives an empty range at the end of the stored data, not a failure.
    offset = 25000;
    amount = 10;
    ASSERT_TRUE(HArcFile::GetPhysicalAddressSpan(file, &offset, &amount, false));
    EXPECT_EQ(offset, stored);
    EXPECT_EQ(amount, 0u);
    EXPECT_TRUE(HArcFile::Flush(file));
    EXPECT_TRUE(HArcFile::SetSize(file, 100));  // smaller: nothing to prepare
    EXPECT_EQ(HArcFile::GetSize(file), 100);
    HArcFile::Release(file);
}

// Walks through the order of precedence: the standalone repair flag wins whatever the header says,
// a raw chunk size in the header gives repair on demand, and the global switch turns that back
// into the plain handler.
TEST_F(ArchiveFileLayerTest, TheErrorHandlerFollowsTheOpenFlagsAndTheRepairSwitch) {
    ArchiveFixtureWriter writer;
    writer.AddFile("f", Pattern(10));
    OpenedArchive archive(writer, m_dir);
    using Korvanta::Vessa::ErrorHandlerKind;
    ArchiveRecord* record = archive.Record();
    EXPECT_EQ(ChooseErrorHandlerKind(record, 0), ErrorHandlerKind::kPlain);
    EXPECT_EQ(ChooseErrorHandlerKind(record, kOpenFileStandaloneRepair), ErrorHandlerKind::kStandaloneRepair);
    // Changes only the header in memory. From here on the same open flags of 0 lead to a different
    // handler.
    record->m_header.m_rawChunkSize = 16384;
    EXPECT_EQ(ChooseErrorHandlerKind(record, 0), ErrorHandlerKind::kRepairOnDemand);
    EXPECT_EQ(ChooseErrorHandlerKind(record, kOpenFileStandaloneRepair), ErrorHandlerKind::kStandaloneRepair);
    Korvanta::Vessa::SetRepairOnDemandDisabled(true);
    EXPECT_EQ(ChooseErrorHandlerKind(record, 0), ErrorHandlerKind::kPlain);
    record->m_header.m_rawChunkSize = 0;
}

// Each case changes a single field of an otherwise good entry, so a refusal can be traced to that
// field. Cases that must open stand beside the refused ones and pin down where the limits lie.
TEST_F(ArchiveFileLayerTest, HostileEntriesAreRefusedAtOpen) {
    ArchiveFixtureWriter writer;
    writer.AddFile(SectorFile("packed", Pattern(5000), Flags::kCompressed));
    OpenedArchive archive(writer, m_dir);
    const BlockEntry good = archive.Entry(0);
    // Entry positions are compared with the archive's extent from its base, not with the size of
    // the file that contains it.
    const uint64_t archiveSize = uint64_t(archive.Record()->m_archiveEnd - archive.Record()->m_baseOffset);
    struct Case {
        const char* what;
        BlockEntry entry;
        uint32_t openFlags;
        bool opens;
    };
    // Works on a copy of the good entry, so changes never add up from case to case.
    auto with = [&](auto change) {
        BlockEntry entry = good;
        change(entry);
        return entry;
    };
    // The wrapping case guards the range check itself: with a stored size of 200, UINT64_MAX - 100
    // plus 200 wraps to 99, which a plain sum would accept. Stored bytes that end exactly at the
    // archive's end are allowed. The unpacked size may exceed 32 bits in a raw open, since only
    // the stored size counts there.
    const Case cases[] = {
        {"as stored", good, 0, true},
        {"file size above 32 bits", with([](BlockEntry& e) { e.m_fileSize = uint64_t{1} << 32; }), 0, false},
        {"stored size above 32 bits", with([](BlockEntry& e) { e.m_storedSize = uint64_t{1} << 33; }), 0,
         false},
        {"stored bytes past the archive", with([&](BlockEntry& e) { e.m_position = archiveSize - 10; }), 0,
         false},
        {"position wrapping round", with([](BlockEntry& e) { e.m_position = UINT64_MAX - 100; }), 0, false},
        {"ending exactly at the archive end",
         with([&](BlockEntry& e) { e.m_position = archiveSize - e.m_storedSize; }), 0, true},
        {"raw read of a huge sector file", with([](BlockEntry& e) { e.m_fileSize = uint64_t{1} << 40; }),
         kOpenFileRaw, true},
    };
    for (const Case& c : cases) {
        ClearErrors();
        // Passes the changed entry directly, so the archive's block table stays as it was written.
        HArcFile* file = OpenOnLayer(archive.Record(), c.entry, 0, "packed", c.openFlags);
        EXPECT_EQ(file != nullptr, c.opens) << c.what;
        if (!c.opens) {
            EXPECT_EQ(NewestCode(), 1006) << c.what;
        }
        HArcFile::Release(file);
    }
    ArchiveRecord* record = archive.Record();
    const uint32_t sectorSize = record->m_sectorSize;
    // A compressed file cannot be split into sectors of size 0, so the open has to refuse it. The
    // real size is put back before the archive is closed.
    record->m_sectorSize = 0;
    EXPECT_EQ(OpenOnLayer(record, 0, "packed"), nullptr);
    record->m_sectorSize = sectorSize;
}

// An entry can claim compression and still hold nothing. Such a file opens, gets no sector table
// area, and answers reads and spans with zero bytes.
TEST_F(ArchiveFileLayerTest, AnEmptyCompressedFileHasNoSectorsAndReadsNothing) {
    ArchiveFixtureWriter writer;
    writer.AddFile("filler", Pattern(10));
    OpenedArchive archive(writer, m_dir);
    // Turns a copy of the filler's entry into the empty one; the position stays valid and only the
    // flags and sizes change.
    BlockEntry empty = archive.Entry(0);
    empty.m_flags = kBlockCompressed | kBlockExists;
    empty.m_fileSize = 0;
    empty.m_storedSize = 0;
    HArcFile* file = OpenOnLayer(archive.Record(), empty, 0, "empty");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(RecordAreas(file->m_record)->m_sectorTable, nullptr);
    Bytes out;
    // Offset 0 equals the size, so this is a read at the end of the file and succeeds.
    ASSERT_TRUE(ReadAt(file, 0, 100, &out));
    EXPECT_TRUE(out.empty());
    uint64_t offset = 0;
    uint32_t amount = 100;
    ASSERT_TRUE(HArcFile::GetPhysicalAddressSpan(file, &offset, &amount, true));
    EXPECT_EQ(amount, 0u);
    HArcFile::Release(file);
}

// The open file holds on to both the archive it lives in and the one whose handle it was found
// under. Closing their handles first proves that the records outlive them, and the slot count
// proves that the release lets both go.
TEST_F(ArchiveFileLayerTest, AnOpenFileKeepsItsArchivesUntilItIsReleased) {
    ArchiveFixtureWriter writer;
    const Bytes data = Pattern(2000);
    writer.AddFile("f", data);
    OpenedArchive archive(writer, m_dir);
    OpenedArchive view(writer, m_dir, 0, "second.vsa");
    HArcFile* file = OpenOnLayer(archive.Record(), 0, "f", 0, 0, view.Handle());
    ASSERT_NE(file, nullptr);
    archive.Close();
    view.Close();
    EXPECT_EQ(CountBusySlots(), 2u);  // both records live on for the file
    Bytes out;
    // Runs after both handles are closed, so it only works if the archive's record and file are
    // still alive.
    ASSERT_TRUE(ReadAt(file, 0, 2000, &out));
    EXPECT_EQ(out, data);
    HArcFile::Release(file);
    EXPECT_EQ(CountBusySlots(), 0u);
}

TEST_F(ArchiveFileLayerTest, AFileFoundUnderAStaleHandleDoesNotOpen) {
    ArchiveFixtureWriter writer;
    writer.AddFile("f", Pattern(20));
    OpenedArchive archive(writer, m_dir);
    OpenedArchive other(writer, m_dir, 0, "second.vsa");
    // Copied before the close, so the test still has the old handle value once it no longer names
    // an open archive.
    const ArchiveHandle stale = other.Handle();
    other.Close();
    EXPECT_EQ(OpenOnLayer(archive.Record(), 0, "f", 0, 0, stale), nullptr);
    EXPECT_EQ(NewestCode(), 6);
}

}  // namespace

namespace {

// Entries spoiled at random (sizes, positions and storage flags) open and
// read through the layer without ever reading or writing out of bounds:
// each open either fails or reads what the handler can make of it.
TEST_F(ArchiveFileLayerTest, SpoiledEntriesNeverCrashTheOpenOrTheRead) {
    ArchiveFixtureWriter writer;
    // With 512-byte sectors even these small files have several: the 5000 bytes of the first take
    // ten.
    writer.SetSectorShift(0);
    writer.AddFile(SectorFile("a", Pattern(5000, 1), Flags::kCompressed | Flags::kEnciphered,
                              {FixtureMethod::kZlib, FixtureMethod::kPlain}));
    writer.AddFile(SectorFile("b", Pattern(3000, 2), Flags::kImploded));
    writer.AddFile(SectorFile("c", Pattern(700, 3), Flags::kCompressed | Flags::kSingleUnit));
    writer.AddFile("d", Pattern(900, 4));
    OpenedArchive archive(writer, m_dir);
    const uint64_t archiveSize = uint64_t(archive.Record()->m_archiveEnd - archive.Record()->m_baseOffset);
    const uint32_t flagChoices[] = {0,
                                    kBlockCompressed,
                                    kBlockImploded,
                                    kBlockCompressed | kBlockSingleUnit,
                                    kBlockCompressed | kBlockEnciphered,
                                    kBlockCompressed | kBlockEnciphered | kBlockAdjustedKey,
                                    kBlockCompressed | kBlockSectorChecksums};
    // A fixed start value makes every run try the same 400 entries, so a failure can be repeated.
    // It must not be 0, because the shifts and xors below would then yield 0 for ever.
    uint64_t x = 0x9E3779B97F4A7C15u;
    auto next = [&x]() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    int opened = 0;
    for (int round = 0; round < 400; ++round) {
        const uint32_t index = uint32_t(next() % 4);
        BlockEntry entry = archive.Entry(index);
        // Four of the five branches spoil one field of a good entry; the last one spoils both
        // sizes and the flags together. The ranges for stored size and position reach up to 99
        // bytes beyond the archive's extent, so both sides of the limit are tried.
        switch (next() % 5) {
            case 0:
                entry.m_fileSize = next() % 20000;
                break;
            case 1:
                entry.m_storedSize = next() % (archiveSize + 100);
                break;
            case 2:
                entry.m_position = next() % (archiveSize + 100);
                break;
            case 3:
                entry.m_flags = kBlockExists | flagChoices[next() % std::size(flagChoices)];
                break;
            default:
                entry.m_fileSize = next() % 20000;
                entry.m_storedSize = next() % 6000;
                entry.m_flags = kBlockExists | flagChoices[next() % std::size(flagChoices)];
                break;
        }
        const char* names[] = {"a", "b", "c", "d"};
        HArcFile* file = OpenOnLayer(archive.Record(), entry, index, names[index]);
        if (file == nullptr) {
            continue;
        }
        ++opened;
        Bytes out;
        // The results are ignored on purpose, since a spoiled entry may fail to read. What counts
        // is that the reads and the span query return at all.
        ReadAt(file, 0, uint32_t(entry.m_fileSize), &out);
        ReadAt(file, entry.m_fileSize / 3, 1000, &out);
        uint64_t offset = entry.m_fileSize / 2;
        uint32_t amount = 700;
        HArcFile::GetPhysicalAddressSpan(file, &offset, &amount, false);
        HArcFile::Release(file);
        ClearErrors();
    }
    // Keeps the test from passing emptily: if nearly every entry were refused at open, the reads
    // above would hardly be exercised.
    EXPECT_GT(opened, 50);
}

}  // namespace
