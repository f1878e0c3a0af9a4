// The header scan over fixture archives: where archives are found (at the
// start, behind user data, at 512-byte steps, the last of several), what the
// open leaves in the record, which header versions are taken, and the
// errors of files that hold no archive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/header/ArchiveOpenFlags.h"
#include "archive/header/OpenArchive.h"
#include "core/error/ErrorState.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "testbed/archive/ArchiveFixtureBytes.h"
#include "testbed/archive/ArchiveFixtureWriter.h"
#include "tests/archive/header/ArchiveOpenSupport.h"

namespace HeaderTest {
namespace {

using KvTest::ArchiveFixtureWriter;
using KvTest::FixtureBytes::Put16;
using KvTest::FixtureBytes::Put32;

// The two files give two block table entries. Later tests lean on that count: 2 entries tell this
// archive from one built with the single file second.txt.
void AddFiles(ArchiveFixtureWriter& writer) {
    writer.AddFile("Data\\one.txt", Bytes(100, 'a'));
    writer.AddFile("Data\\two.bin", Bytes(3000, 'b'));
}

Bytes SmallArchive(uint16_t version = 1) {
    ArchiveFixtureWriter writer;
    writer.SetFormatVersion(version);
    AddFiles(writer);
    return writer.Build();
}

// Archive b placed behind archive a at the next multiple of 512.
Bytes BackToBack(const Bytes& a, ArchiveFixtureWriter& b) {
    // Rounds up to the next 512 step: 700 bytes give 1211 / 512 = 2, so 1024, while a size of
    // exactly 1024 stays 1024. The scan would not look at an offset in between.
    const uint64_t offset = (a.size() + 511) / 512 * 512;
    // This changes the caller's writer on purpose. After the call, b.Layout().m_archiveOffset is
    // the base offset that the tests expect for the second archive.
    b.SetArchiveOffset(offset);
    Bytes both = b.Build();
    // Archive a goes over the filler that lies before b's archive. It fits because the offset is
    // never below a.size().
    std::copy(a.begin(), a.end(), both.begin());
    return both;
}

// Header fields are packed: tests take them by value.
template <typename T>
T V(T value) {
    // The EXPECT macros take their arguments by reference, and a packed field need not be aligned
    // for its type. The by-value parameter makes a copy that can be referred to.
    return value;
}

// The message of a scan that ends without an archive. The default name is the one that opens of
// fixture bytes report.
std::string NotArchive(const char* name = "fixture.vsa") {
    return std::string("OpenArchive - ARCFILE_ERROR_NOT_ARCHIVE - ") + name;
}

class HeaderScanTest : public ArchiveTest {};

TEST_F(HeaderScanTest, AnArchiveAtTheStartFillsTheRecord) {
    ArchiveFixtureWriter writer;
    AddFiles(writer);
    // A shift of 3 must come out as 512 << 3 = 4096 in m_sectorSize.
    writer.SetSectorShift(3);
    const Bytes bytes = writer.Build();
    // Two flags go in together so that the checks can tell them apart: one is dropped by a
    // successful open and the other stays in the record.
    OpenedArchive archive(bytes, kOpenKeepFileSize | kOpenStreamed);
    ASSERT_TRUE(archive.Ok());
    ArchiveRecord* record = archive.Record();
    EXPECT_EQ(archive.Handle(), record->m_handle);
    EXPECT_EQ(record->m_baseOffset, 0);
    // With the archive at offset 0 the end equals the archive's size. Behind user data the base is
    // added to it.
    EXPECT_EQ(record->m_archiveEnd, int64_t(writer.Layout().m_archiveSize));
    EXPECT_EQ(V(record->m_header.m_formatVersion), 1);
    EXPECT_EQ(V(record->m_header.m_headerSize), 44u);
    EXPECT_EQ(record->m_sectorSize, 4096u);
    EXPECT_EQ(record->m_userDataPosition, 0);
    EXPECT_EQ(record->m_checksumFlags, 5u);
    ASSERT_EQ(record->m_compression.size(), 1u);
    EXPECT_EQ(record->m_compression[0].m_type, 0x02);
    EXPECT_EQ(record->m_compression[0].m_option, 0);
    EXPECT_EQ(record->m_sizeFileOnCommit, 0);
    EXPECT_EQ(record->m_flags & kOpenStreamed, 0u) << "the streamed flag goes once the open succeeds";
    EXPECT_EQ(record->m_flags & kOpenKeepFileSize, kOpenKeepFileSize);
    // Versions 0 and 1 get the sizes they do not store.
    EXPECT_EQ(V(record->m_header.m_hashTableStoredSize), writer.Layout().m_hashTableStoredSize);
    EXPECT_EQ(V(record->m_header.m_blockTableStoredSize), writer.Layout().m_blockTableStoredSize);
    EXPECT_EQ(V(record->m_header.m_archiveSize64), writer.Layout().m_archiveSize);
    EXPECT_EQ(V(record->m_header.m_rawChunkSize), 0u);
    EXPECT_FALSE(record->m_tablesLoaded) << "tables wait for their first use without kOpenLoadTables";
}

TEST_F(HeaderScanTest, UserDataBlockLeadsToTheArchiveAndTheFileBecomesArchiveRelative) {
    ArchiveFixtureWriter writer;
    AddFiles(writer);
    // The block takes 12 + 300 = 312 bytes, which rounds up to 512 for the archive's offset.
    writer.SetUserData(Bytes(300, 'u'));
    const Bytes bytes = writer.Build();
    ASSERT_EQ(writer.Layout().m_archiveOffset, 512u);
    OpenedArchive archive(bytes, 0);
    ASSERT_TRUE(archive.Ok());
    ArchiveRecord* record = archive.Record();
    EXPECT_EQ(record->m_baseOffset, 512);
    // The position counts from the start of the file and points just behind the block's own 12
    // bytes.
    EXPECT_EQ(record->m_userDataPosition, 12);
    EXPECT_EQ(record->m_userDataSize, 300u);
    // m_archiveEnd is an offset in the whole file, so it includes the base, while GetSize() below
    // counts from the archive's start and gives the size alone.
    EXPECT_EQ(record->m_archiveEnd, int64_t(512 + writer.Layout().m_archiveSize));
    EXPECT_EQ(record->m_file->m_record->m_baseOffset, 512);
    EXPECT_EQ(HArcFile::GetSize(record->m_file), int64_t(writer.Layout().m_archiveSize));
    // Offset 0 now means the archive's header. If the base were not applied to the file, this read
    // would return the user data block's tag.
    const Bytes magic = archive.ReadArchiveBytes(0, 4);
    EXPECT_EQ(magic, (Bytes{'V', 'S', 'A', 0x1A}));
}

TEST_F(HeaderScanTest, ArchivesAreFoundOnlyAtMultiplesOf512) {
    struct Case {
        uint64_t m_offset;
        bool m_found;
    };
    // 512 and 1536 are 1 and 3 steps of 512. 1000 lies between two steps, and 1540 is 3 * 512 + 4,
    // so it misses a step by only four bytes.
    for (const Case c : {Case{512, true}, Case{1536, true}, Case{1000, false}, Case{1540, false}}) {
        SCOPED_TRACE(c.m_offset);
        ArchiveFixtureWriter writer;
        AddFiles(writer);
        writer.SetArchiveOffset(c.m_offset);
        Bytes bytes = writer.Build();
        // Arbitrary bytes in front, none of them a tag.
        for (uint64_t i = 0; i < c.m_offset; ++i) {
            // At each multiple of 512 the product is a multiple of 256, so every scanned position
            // in the filler starts with 0x01, 0x08, 0x0F, 0x16.
            bytes[i] = uint8_t(i * 7 + 1);
        }
        // The chain is emptied for each case, so a message left by an earlier one cannot satisfy
        // the checks on the newest entry.
        Korvanta::File::SetErrorChain(nullptr);
        OpenedArchive archive(bytes, 0);
        EXPECT_EQ(archive.Ok(), c.m_found);
        if (c.m_found) {
            EXPECT_EQ(archive.Record()->m_baseOffset, int64_t(c.m_offset));
        } else {
            EXPECT_EQ(Korvanta::Vessa::GetLastError(), ARCFILE_ERROR_NOT_ARCHIVE);
            EXPECT_EQ(NewestCode(), ARCFILE_ERROR_NOT_ARCHIVE);
            EXPECT_EQ(NewestOrigin(), 4);
            EXPECT_EQ(NewestMessage(), NotArchive());
        }
    }
}

TEST_F(HeaderScanTest, LastArchiveFlagOpensTheSecondOfTwo) {
    ArchiveFixtureWriter second;
    // One file instead of two: the entry count of 1 checked below shows that the header really
    // came from the second archive.
    second.AddFile("second.txt", Bytes(10, 's'));
    const Bytes first = SmallArchive();
    const Bytes both = BackToBack(first, second);
    {
        // Without the flag the scan stops at the first valid header, even though another archive
        // follows.
        OpenedArchive archive(both, 0);
        ASSERT_TRUE(archive.Ok());
        EXPECT_EQ(archive.Record()->m_baseOffset, 0);
    }
    {
        OpenedArchive archive(both, kOpenLastArchive);
        ASSERT_TRUE(archive.Ok());
        EXPECT_EQ(archive.Record()->m_baseOffset, int64_t(second.Layout().m_archiveOffset));
        EXPECT_EQ(V(archive.Record()->m_header.m_blockTableEntries), 1u);
    }
    {
        // One archive only: it is the last one.
        OpenedArchive archive(first, kOpenLastArchive);
        ASSERT_TRUE(archive.Ok());
        EXPECT_EQ(archive.Record()->m_baseOffset, 0);
    }
}

TEST_F(HeaderScanTest, LastArchiveScanMovesOnFromAnArchiveThatClaimsNoSize) {
    // A version 1 archive may claim a 32-bit size of 0; the scan must still
    // go past it to find the one behind it.
    ArchiveFixtureWriter first;
    AddFiles(first);
    // Offset 8 holds the 32-bit archive size. A scan that stepped on by this value alone would
    // stay at the same place.
    first.EditHeader([](Bytes& header) { Put32(header, 8, 0); });
    ArchiveFixtureWriter second;
    second.AddFile("second.txt", Bytes(10, 's'));
    const Bytes both = BackToBack(first.Build(), second);
    OpenedArchive archive(both, kOpenLastArchive);
    ASSERT_TRUE(archive.Ok());
    EXPECT_EQ(archive.Record()->m_baseOffset, int64_t(second.Layout().m_archiveOffset));
}

TEST_F(HeaderScanTest, HeaderVersionsAndSizes) {
    struct Case {
        uint16_t m_version;
        uint32_t m_headerSize;
        bool m_accepted;
        uint16_t m_storedVersion;
    };
    // Versions 0, 1 and 3 open here only with header sizes 32, 44 and 208. Version 2 opens with 44
    // or 68 and is recorded as version 1. Versions 4 and 7 keep their number, and 7 passes with a
    // size of 300, more than the 208 bytes of a version 3 header.
    const Case cases[] = {
        {0, 32, true, 0},  {0, 44, false, 0}, {1, 44, true, 1},  {1, 32, false, 0},
        {1, 68, false, 0}, {2, 44, true, 1},  {2, 68, true, 1},  {2, 208, false, 0},
        {3, 208, true, 3}, {3, 68, false, 0}, {4, 208, true, 4}, {7, 300, true, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.m_version << " size " << c.m_headerSize);
        ArchiveFixtureWriter writer;
        AddFiles(writer);
        writer.SetFormatVersion(c.m_version);
        writer.SetHeaderSize(c.m_headerSize);
        OpenedArchive archive(writer.Build(), 0);
        ASSERT_EQ(archive.Ok(), c.m_accepted);
        if (c.m_accepted) {
            EXPECT_EQ(V(archive.Record()->m_header.m_formatVersion), c.m_storedVersion);
            // The header size stays as stored even where the version is changed: version 2 with 68
            // bytes is recorded as version 1 with 68.
            EXPECT_EQ(V(archive.Record()->m_header.m_headerSize), c.m_headerSize);
        } else {
            EXPECT_EQ(NewestMessage(), NotArchive());
        }
    }
}

TEST_F(HeaderScanTest, VersionZeroClearsTheFieldsItDoesNotHave) {
    ArchiveFixtureWriter writer;
    AddFiles(writer);
    // A version 0 header is 32 bytes long and a version 1 header 44. Unless the open clears the 12
    // bytes of difference, file data would be taken for table positions.
    writer.SetFormatVersion(0);
    // Bytes 32-43 belong to the first file's data in a version 0 archive.
    OpenedArchive archive(writer.Build(), 0);
    ASSERT_TRUE(archive.Ok());
    const ArchiveHeader& header = archive.Record()->m_header;
    EXPECT_EQ(V(header.m_hiBlockTablePosition), 0u);
    EXPECT_EQ(V(header.m_hashTablePositionHigh), 0u);
    EXPECT_EQ(V(header.m_blockTablePositionHigh), 0u);
}

TEST_F(HeaderScanTest, OldArchiveSizeIsCutToTheEndOfTheBlockTable) {
    ArchiveFixtureWriter writer;
    AddFiles(writer);
    writer.SetFormatVersion(0);
    // The claimed size lies far past the end of the file. The open must accept the archive and
    // work out the size from the block table instead of refusing it.
    writer.EditHeader([](Bytes& header) { Put32(header, 8, 0x7FFFFFFF); });
    const Bytes bytes = writer.Build();
    OpenedArchive archive(bytes, 0);
    ASSERT_TRUE(archive.Ok());
    // A block entry takes 16 bytes, so two files put the end 32 bytes behind the table's position.
    // The archive starts at 0, so this value serves for both the size and the end offset.
    const uint64_t blockEnd = writer.Layout().m_blockTablePosition + 16 * writer.Layout().m_blockTable.size();
    EXPECT_EQ(V(archive.Record()->m_header.m_archiveSize64), blockEnd);
    EXPECT_EQ(archive.Record()->m_archiveEnd, int64_t(blockEnd));
}

TEST_F(HeaderScanTest, GapBetweenHashAndBlockTableFailsTheBoundsCheck) {
    ArchiveFixtureWriter writer;
    AddFiles(writer);
    // The archive differs from one that opens only by these 16 bytes between the tables, so the
    // gap alone causes the refusal.
    writer.SetGapAfterHashTable(16);
    OpenedArchive archive(writer.Build(), 0);
    EXPECT_FALSE(archive.Ok());
    EXPECT_EQ(NewestMessage(), NotArchive());
}

TEST_F(HeaderScanTest, SectorShiftSetsTheSectorSizeAndAbsurdShiftsAreRefused) {
    struct Case {
        uint16_t m_shift;
        bool m_accepted;
        uint32_t m_sectorSize;
    };
    // The shift counts modulo 32: 35 acts as 3 and gives 4096. The largest size taken is 512 << 15
    // = 16777216. A shift of 16 or 22 gives a size above that, while 23, 31 and 0xFFFF (which acts
    // as 31) push the bit out of 32 bits and leave 0.
    for (const Case c :
         {Case{0, true, 512}, Case{3, true, 4096}, Case{5, true, 16384}, Case{15, true, 16777216},
          Case{35, true, 4096}, Case{16, false, 0}, Case{22, false, 0}, Case{23, false, 0},
          Case{31, false, 0}, Case{0xFFFF, false, 0}}) {
        SCOPED_TRACE(c.m_shift);
        ArchiveFixtureWriter writer;
        AddFiles(writer);
        writer.SetSectorShift(c.m_shift);
        OpenedArchive archive(writer.Build(), 0);
        ASSERT_EQ(archive.Ok(), c.m_accepted);
        if (c.m_accepted) {
            EXPECT_EQ(archive.Record()->m_sectorSize, c.m_sectorSize);
        }
    }
}

TEST_F(HeaderScanTest, BadVersion3HashIsPushedAndTheScanMovesOn) {
    // With repair on demand off, the result below is that of the scan alone.
    Korvanta::Vessa::SetRepairOnDemandDisabled(true);
    ArchiveFixtureWriter broken;
    broken.SetFormatVersion(3);
    AddFiles(broken);
    Bytes first = broken.Build();
    // The MD5 fills bytes 192 to 207. Flipping a bit there leaves all the header's fields valid,
    // so only the hash check can reject it.
    first[200] ^= 0x01;  // inside headerMD5
    ArchiveFixtureWriter second;
    second.AddFile("second.txt", Bytes(10, 's'));
    const Bytes both = BackToBack(first, second);
    {
        // No flag asks for the last archive here. The second one is found because the first was
        // rejected and the scan went on.
        OpenedArchive archive(both, 0);
        ASSERT_TRUE(archive.Ok());
        EXPECT_EQ(archive.Record()->m_baseOffset, int64_t(second.Layout().m_archiveOffset));
        EXPECT_TRUE(ChainHas(ARCFILE_ERROR_NOT_ARCHIVE,
                             "s_OpenArchive - Failed to validate archive header hash - "
                             "fixture.vsa"));
        // The open succeeded in the end, so the rejected header shows up in the error chain but
        // must not be left as the last error.
        EXPECT_NE(Korvanta::Vessa::GetLastError(), ARCFILE_ERROR_NOT_ARCHIVE)
            << "the hash message is pushed only";
    }
    // Emptying the chain makes sure that the newest message below comes from the second open. With
    // no other archive behind the broken one, the general message comes last and not the one about
    // the hash.
    Korvanta::File::SetErrorChain(nullptr);
    OpenedArchive alone(first, 0);
    EXPECT_FALSE(alone.Ok());
    EXPECT_EQ(NewestMessage(), NotArchive());
}

TEST_F(HeaderScanTest, GoodVersion3HeaderOpensWithItsOwnSizes) {
    ArchiveFixtureWriter writer;
    writer.SetFormatVersion(3);
    AddFiles(writer);
    const Bytes bytes = writer.Build();
    OpenedArchive archive(bytes, 0);
    ASSERT_TRUE(archive.Ok());
    const ArchiveHeader& header = archive.Record()->m_header;
    EXPECT_EQ(V(header.m_formatVersion), 3);
    EXPECT_EQ(V(header.m_headerSize), 208u);
    // A version 3 header stores these sizes itself, unlike versions 0 and 1, for which the open
    // works them out.
    EXPECT_EQ(V(header.m_archiveSize64), writer.Layout().m_archiveSize);
    EXPECT_EQ(V(header.m_hashTableStoredSize), writer.Layout().m_hashTableStoredSize);
}

TEST_F(HeaderScanTest, UserDataBlockThatPointsAtItselfIsNoArchive) {
    Bytes bytes(2048, 0);
    Put32(bytes, 0, 0x1B415356);
    Put32(bytes, 4, 100);
    // The block holds its tag at 0, the data size at 4 and the distance to the archive at 8. A
    // distance of 0 leads back to the block itself, so a scan that simply followed it would never
    // end.
    Put32(bytes, 8, 0);
    OpenedArchive archive(bytes, 0);
    EXPECT_FALSE(archive.Ok());
    EXPECT_EQ(NewestMessage(), NotArchive());
}

TEST_F(HeaderScanTest, UserDataBlocksMayChainAndMayPointAtOddOffsets) {
    // A chain of user data blocks, the last one pointing to an archive
    // header that lies 100 bytes before the window it was found in ends.
    ArchiveFixtureWriter writer;
    AddFiles(writer);
    // 8092 is 412 bytes past a multiple of 512, so only the pointer in a user data block can lead
    // the scan here.
    writer.SetArchiveOffset(4096 + 3996);
    Bytes bytes = writer.Build();
    Put32(bytes, 0, 0x1B415356);
    Put32(bytes, 4, 4);
    Put32(bytes, 8, 4096);
    Put32(bytes, 4096, 0x1B415356);
    Put32(bytes, 4096 + 4, 8);
    // The distance counts from this block and not from the file's start: 4096 + 3996 = 8092.
    Put32(bytes, 4096 + 8, 3996);
    OpenedArchive archive(bytes, 0);
    ASSERT_TRUE(archive.Ok());
    EXPECT_EQ(archive.Record()->m_baseOffset, 4096 + 3996);
    // The record describes the last block of the chain: its data starts at 4108 and has size 8,
    // not the 4 of the first block.
    EXPECT_EQ(archive.Record()->m_userDataPosition, 4096 + 12);
    EXPECT_EQ(archive.Record()->m_userDataSize, 8u);
    EXPECT_EQ(V(archive.Record()->m_header.m_blockTableEntries), 2u);
}

TEST_F(HeaderScanTest, HeaderNearTheEndOfAWindowIsReadWhole) {
    // A version 3 header whose 208 bytes cross the first 4096-byte window:
    // its MD5 holds only when the scan reads the header from its own place.
    Korvanta::Vessa::SetRepairOnDemandDisabled(true);
    ArchiveFixtureWriter writer;
    writer.SetFormatVersion(3);
    AddFiles(writer);
    // Only 96 of the header's 208 bytes lie before 4096. As 4000 is no multiple of 512, the block
    // written at offset 0 below is needed to point to it.
    writer.SetArchiveOffset(4000);
    Bytes bytes = writer.Build();
    Put32(bytes, 0, 0x1B415356);
    Put32(bytes, 8, 4000);
    OpenedArchive archive(bytes, 0);
    ASSERT_TRUE(archive.Ok());
    EXPECT_EQ(archive.Record()->m_baseOffset, 4000);
}

TEST_F(HeaderScanTest, HeaderRepairModeWantsTheHeaderAtTheFirstPosition) {
    Korvanta::Vessa::SetRepairOnDemandDisabled(true);
    ArchiveFixtureWriter writer;
    AddFiles(writer);
    writer.SetArchiveOffset(512);
    const Bytes bytes = writer.Build();
    {
        // The same layout opens without this flag, as the test of 512-byte steps shows. In this
        // mode a header at 512 does not count.
        OpenedArchive archive(bytes, kOpenHeaderRepair);
        EXPECT_FALSE(archive.Ok());
        EXPECT_EQ(NewestMessage(), NotArchive());
    }
    // The counterpart at offset 0 shows that the flag itself does not keep an archive from
    // opening.
    OpenedArchive atStart(SmallArchive(), kOpenHeaderRepair);
    EXPECT_TRUE(atStart.Ok());
}

TEST_F(HeaderScanTest, FilesWithoutAnArchiveAnswerNotArchive) {
    // An empty file, one byte less than a version 1 header, more than one 4096-byte window without
    // a tag, and a correct tag with nothing behind it.
    const Bytes cases[] = {Bytes{}, Bytes(43, 0), Bytes(5000, 0xAB), Bytes{'V', 'S', 'A', 0x1A}};
    for (const Bytes& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        // The last error is reset so that the code checked below must come from this open.
        Korvanta::Vessa::SetLastError(0);
        OpenedArchive archive(bytes, kOpenLastArchive);
        EXPECT_FALSE(archive.Ok());
        EXPECT_EQ(Korvanta::Vessa::GetLastError(), ARCFILE_ERROR_NOT_ARCHIVE);
        EXPECT_EQ(NewestMessage(), NotArchive());
    }
}

TEST_F(HeaderScanTest, TablesPastTheFileAfterTheBaseAreRefused) {
    // The header lies at 512 and points its tables up to the file's end
    // counted from the file's start: they would run 512 bytes past the end.
    ArchiveFixtureWriter writer;
    AddFiles(writer);
    writer.SetArchiveOffset(512);
    writer.SetFormatVersion(3);
    // This first build supplies the layout whose positions are moved below. The second one
    // produces the bytes that are opened.
    Bytes bytes = writer.Build();
    const uint64_t shift = 512;
    writer.EditHeader([&](Bytes& header) {
        // Offsets 16 and 20 hold the table positions and 44 the 64-bit archive size. All three
        // move by 512, so they agree with each other but reach past the file.
        Put32(header, 16, writer.Layout().m_hashTablePosition + shift);
        Put32(header, 20, writer.Layout().m_blockTablePosition + shift);
        KvTest::FixtureBytes::Put64(header, 44, writer.Layout().m_archiveSize + shift);
    });
    bytes = writer.Build();
    OpenedArchive archive(bytes, 0);
    EXPECT_FALSE(archive.Ok());
}

TEST_F(HeaderScanTest, LoadingTablesAtOpenThatFailsAnswers2200) {
    ArchiveFixtureWriter writer;
    AddFiles(writer);
    writer.EditTables(
        [](std::vector<KvTest::FixtureHashEntry>& hash, std::vector<KvTest::FixtureBlockEntry>&) {
            for (auto& entry : hash) {
                if (entry.m_blockIndex == 0) {
                    // The archive has two blocks, so index 7 names none. The header stays valid,
                    // and the open gets as far as loading the tables before it fails.
                    entry.m_blockIndex = 7;  // no such block
                }
            }
        });
    testing::internal::CaptureStderr();
    OpenedArchive archive(writer.Build(), kOpenLoadTables);
    // The capture has to end here, before the checks, because the text it returns is examined
    // below.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(archive.Ok());
    EXPECT_EQ(Korvanta::Vessa::GetLastError(), kOpenErrorInitTables);
    EXPECT_EQ(NewestMessage(), "OpenArchive - INIT TABLE ERROR - fixture.vsa");
    EXPECT_NE(err.find("Unable to read archive hash table: \"fixture.vsa\""), std::string::npos);

    // The same flag with sound tables: they are loaded when the open returns, without waiting for
    // their first use.
    OpenedArchive good(SmallArchive(), kOpenLoadTables);
    ASSERT_TRUE(good.Ok());
    EXPECT_TRUE(good.Record()->m_tablesLoaded);
    EXPECT_EQ(good.Record()->m_blocks.size(), 2u);
}

}  // namespace
}  // namespace HeaderTest
