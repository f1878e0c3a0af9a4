// Loading the classic tables of fixture archives: plain and compressed
// tables, hash entries the block table must back, the hi-block words,
// verified reads with repair, streamed tables that are not local, views,
// and the archive left empty whenever a table cannot be read.
#include "archive/tables/InitializeTables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/header/ArchiveOpenFlags.h"
#include "archive/header/OpenArchive.h"
#include "archive/header/RepairHooks.h"
#include "archive/tables/BlockFlags.h"
#include "archive/tables/TableHooks.h"
#include "archive/tables/TableRead.h"
#include "core/iostack/HArcFile.h"
#include "testbed/archive/ArchiveFixtureBytes.h"
#include "testbed/archive/ArchiveFixtureWriter.h"
#include "tests/archive/header/ArchiveOpenSupport.h"

namespace HeaderTest {
namespace {

using KvTest::ArchiveFixtureWriter;
using KvTest::FixtureBlockEntry;
using KvTest::FixtureHashEntry;
using HashEdit = std::vector<FixtureHashEntry>;
using BlockEdit = std::vector<FixtureBlockEntry>;

// Gives three block entries, a count the tests below rely on: 2 is the last valid block index and
// 3 the first that no hash entry may name.
void AddFiles(ArchiveFixtureWriter& writer) {
    writer.AddFile("Data\\one.txt", Bytes(100, 'a'));
    writer.AddFile("Data\\two.bin", Bytes(3000, 'b'), 0, 0x409, 2);
    writer.AddFile("three", Bytes(7, 'c'));
}

// Loads the tables with standard error captured; answers the load's result.
bool Load(ArchiveRecord* record, std::string* err = nullptr) {
    testing::internal::CaptureStderr();
    const bool loaded = InitializeTables(record);
    const std::string text = testing::internal::GetCapturedStderr();
    if (err != nullptr) {
        *err = text;
    }
    return loaded;
}

// The whole text a failed load prints. Tests compare it for equality, so they also prove that
// nothing else was printed.
std::string Line(const char* what) {
    return std::string("Unable to read ") + what + ": \"fixture.vsa\"\n";
}

// The state ResetTables leaves: an empty archive that is loaded.
void ExpectEmpty(const ArchiveRecord* record) {
    // The assertion guards the reads of entry 0 below. It leaves only this helper, so the calling
    // test goes on after a failure.
    ASSERT_EQ(record->m_hashes.size(), 1u);
    EXPECT_EQ(record->m_hashes[0].m_blockIndex, kHashEntryEmpty);
    EXPECT_EQ(record->m_hashes[0].m_hashA, 0xFFFFFFFFu);
    EXPECT_TRUE(record->m_blocks.empty());
    // The counts in the header have to agree with the vectors: no blocks, and one hash entry that
    // is free.
    EXPECT_EQ(uint32_t(record->m_header.m_blockTableEntries), 0u);
    EXPECT_EQ(uint32_t(record->m_header.m_hashTableEntries), 1u);
    // Tells an emptied archive from a normally loaded one, where this is still 0.
    EXPECT_EQ(record->m_md5IndexDone, 1);
    EXPECT_TRUE(AreTablesLoaded(record));
}

// Compares the loaded tables, entry by entry, with what the writer laid down. Both sizes are
// asserted before the loops, which would otherwise index past the end of a shorter vector.
void ExpectTablesOf(const ArchiveRecord* record, const KvTest::FixtureLayout& layout) {
    ASSERT_EQ(record->m_hashes.size(), layout.m_hashTable.size());
    for (size_t i = 0; i < layout.m_hashTable.size(); ++i) {
        SCOPED_TRACE(i);
        const HashEntry& got = record->m_hashes[i];
        const FixtureHashEntry& want = layout.m_hashTable[i];
        EXPECT_EQ(got.m_hashA, want.m_hashA);
        EXPECT_EQ(got.m_hashB, want.m_hashB);
        EXPECT_EQ(got.m_locale, want.m_locale);
        EXPECT_EQ(got.m_platform, want.m_platform);
        EXPECT_EQ(got.m_reserved, 0) << "the reserved byte is cleared on load";
        EXPECT_EQ(got.m_blockIndex, want.m_blockIndex);
    }
    ASSERT_EQ(record->m_blocks.size(), layout.m_blockTable.size());
    for (size_t i = 0; i < layout.m_blockTable.size(); ++i) {
        SCOPED_TRACE(i);
        const BlockEntry& got = record->m_blocks[i];
        EXPECT_EQ(got.m_position, layout.m_blockTable[i].m_position);
        EXPECT_EQ(got.m_storedSize, layout.m_blockTable[i].m_storedSize);
        EXPECT_EQ(got.m_fileSize, layout.m_blockTable[i].m_fileSize);
        EXPECT_EQ(got.m_flags, layout.m_blockTable[i].m_flags);
        // These four take no value from the fixture's tables and have to be zero in every loaded
        // entry.
        EXPECT_EQ(got.m_fileTime, 0u);
        EXPECT_EQ(got.m_crc32, 0u);
        EXPECT_EQ(got.m_signatureFlag, 0);
        EXPECT_EQ(got.m_deltaFlag, 0);
    }
}

class InitializeTablesTest : public ArchiveTest {};

TEST_F(InitializeTablesTest, PlainAndCompressedTablesLoadTheSameEntries) {
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed);
        ArchiveFixtureWriter writer;
        AddFiles(writer);
        // 64 entries of 16 bytes make 1024 bytes, nearly all of them free slots with equal
        // contents, so the table has room to shrink when it is compressed.
        writer.SetHashTableEntries(64);
        writer.SetCompressTables(compressed);
        const Bytes bytes = writer.Build();
        // Checks the fixture itself: the stored size is below 1024 only when compression was asked
        // for. Without this, both passes might read plain tables and the test would still pass.
        ASSERT_EQ(writer.Layout().m_hashTableStoredSize < 64 * 16, compressed);
        OpenedArchive archive(bytes, 0);
        ASSERT_TRUE(archive.Ok());
        ArchiveRecord* record = archive.Record();
        // Flags of 0 open the archive without its tables; kOpenLoadTables, used further down,
        // makes the open load them.
        EXPECT_FALSE(AreTablesLoaded(record));
        std::string err;
        ASSERT_TRUE(Load(record, &err));
        EXPECT_EQ(err, "");
        EXPECT_TRUE(AreTablesLoaded(record));
        EXPECT_EQ(record->m_compressedTables, compressed ? 1 : 0);
        EXPECT_EQ(record->m_md5IndexDone, 0);
        ExpectTablesOf(record, writer.Layout());
        EXPECT_EQ(record->m_blocks[1].m_flags, KvTest::FixtureFlags::kExists);
        EXPECT_TRUE(Load(record)) << "a second call finds the tables loaded";
    }
}

TEST_F(InitializeTablesTest, NoHashEntriesOpensButLoadsNothing) {
    ArchiveFixtureWriter writer;
    AddFiles(writer);
    // Emptying the table does not stop the open: the missing entries are noticed only when the
    // tables are loaded.
    writer.EditTables([](HashEdit& hash, BlockEdit&) { hash.clear(); });
    OpenedArchive archive(writer.Build(), 0);
    ASSERT_TRUE(archive.Ok());
    std::string err;
    EXPECT_FALSE(Load(archive.Record(), &err));
    EXPECT_EQ(err, Line("archive hash/block table"));
    ExpectEmpty(archive.Record());
    EXPECT_TRUE(Load(archive.Record())) << "an emptied archive counts as loaded";
}

TEST_F(InitializeTablesTest, TablesThatCannotBeUsedLeaveTheArchiveEmpty) {
    struct Case {
        const char* m_what;
        // Runs after AddFiles and before Build, so it can edit the tables of the three files or
        // add another file.
        std::function<void(ArchiveFixtureWriter&)> m_spoil;
        const char* m_line;
        size_t m_padding = 0;  // zero bytes behind the archive
    };
    const Case cases[] = {
        {"hash entry naming the block past the last",
         [](ArchiveFixtureWriter& w) {
             // With three blocks the entry for block 1 is made to name block 3. That is the
             // smallest index out of range, so a check that is off by one would let it through.
             w.EditTables([](HashEdit& hash, BlockEdit& blocks) {
                 for (auto& e : hash) {
                     if (e.m_blockIndex == 1) {
                         e.m_blockIndex = uint32_t(blocks.size());
                     }
                 }
             });
         },
         "archive hash table"},
        {"three hash entries",
         [](ArchiveFixtureWriter& w) {
             // Four slots hold three files and one free entry. Erasing the free one leaves three
             // entries that all name valid blocks, so only their number, which is not a power of
             // two, is left to object to. The search has to find a free slot, as erasing the end
             // iterator is undefined.
             w.SetHashTableEntries(4);
             w.EditTables([](HashEdit& hash, BlockEdit&) {
                 hash.erase(std::find_if(hash.begin(), hash.end(), [](const FixtureHashEntry& e) {
                     return e.m_blockIndex == 0xFFFFFFFF;
                 }));
             });
         },
         "archive hash table"},
        {"more hash entries than memory is given for",
         [](ArchiveFixtureWriter& w) {
             // The four bytes at offset 24 of the header are the hash entry count, those at 28 the
             // block entry count. Only the header is changed, so the tables in the file keep their
             // real size.
             w.EditHeader([](Bytes& h) { KvTest::FixtureBytes::Put32(h, 24, kMaxClassicTableEntries * 2); });
         },
         "archive hash table"},
        {"more block entries than memory is given for",
         [](ArchiveFixtureWriter& w) {
             // One above the limit is the smallest count to be refused. The padding below gives
             // two bytes for each claimed block, so that the archive still opens and the load is
             // what fails.
             w.EditHeader([](Bytes& h) { KvTest::FixtureBytes::Put32(h, 28, kMaxClassicTableEntries + 1); });
         },
         "archive block table",
         // The header must fit a hi-block word per block into the file.
         2 * (kMaxClassicTableEntries + 1)},
        {"block table cut short by the file's end",
         [](ArchiveFixtureWriter& w) {
             // The header claims four blocks where three were written, so the fourth would lie
             // behind the end of the file.
             w.EditHeader([](Bytes& h) { KvTest::FixtureBytes::Put32(h, 28, 4); });
         },
         "archive block table"},
        {"spoiled compressed block table",
         [](ArchiveFixtureWriter& w) {
             // The header claims 40 blocks while the compressed table was made from four, so the
             // stored bytes do not match the size the load expects.
             w.SetCompressTables(true);
             w.AddFile("four", Bytes(1, 'd'));
             w.EditHeader([](Bytes& h) { KvTest::FixtureBytes::Put32(h, 28, 40); });
         },
         "archive block table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_what);
        ArchiveFixtureWriter writer;
        AddFiles(writer);
        c.m_spoil(writer);
        Bytes bytes = writer.Build();
        // Appends zero bytes; with a padding of 0 the image stays as built.
        bytes.resize(bytes.size() + c.m_padding);
        OpenedArchive archive(bytes, 0);
        // Each spoiled archive must still open, or the case would test the header checks and not
        // the load.
        ASSERT_TRUE(archive.Ok());
        std::string err;
        EXPECT_FALSE(Load(archive.Record(), &err));
        EXPECT_EQ(err, Line(c.m_line));
        ExpectEmpty(archive.Record());
    }
}

TEST_F(InitializeTablesTest, StoredDeletedHashEntriesAreRefused) {
    // No archive the library writes holds one: its write-back rebuilds the
    // hash table, which carries only the entries in use.
    ArchiveFixtureWriter writer;
    AddFiles(writer);
    // Marks the entry of block 2 as deleted and leaves the rest of it alone, so the mark is the
    // only thing the load can refuse.
    writer.EditTables([&](HashEdit& hash, BlockEdit&) {
        for (size_t i = 0; i < hash.size(); ++i) {
            if (hash[i].m_blockIndex == 2) {
                hash[i].m_blockIndex = KvTest::kFixtureDeletedSlot;
            }
        }
    });
    OpenedArchive archive(writer.Build(), 0);
    ASSERT_TRUE(archive.Ok());
    std::string err;
    EXPECT_FALSE(Load(archive.Record(), &err));
    ExpectEmpty(archive.Record());
}

TEST_F(InitializeTablesTest, HiBlockWordsAreAddedToThePositions) {
    ArchiveFixtureWriter writer;
    AddFiles(writer);
    // Bit 32 does not fit the 32-bit position of a classic block entry, so the writer has to add a
    // hi-block table. The assertion after the build makes sure that it did.
    writer.EditTables([](HashEdit&, BlockEdit& blocks) { blocks[1].m_position |= uint64_t{1} << 32; });
    const Bytes bytes = writer.Build();
    ASSERT_NE(writer.Layout().m_hiBlockTablePosition, 0u);
    OpenedArchive archive(bytes, kOpenLoadTables);
    ASSERT_TRUE(archive.Ok());
    const std::vector<BlockEntry>& blocks = archive.Record()->m_blocks;
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].m_position, writer.Layout().m_blockTable[0].m_position);
    // The hi-block word 1 gives 1 << 32 = 4294967296, and the low 32 bits come from the block
    // table. The neighbours have a word of 0 and keep their positions.
    EXPECT_EQ(blocks[1].m_position, 4294967296u + uint32_t(writer.Layout().m_blockTable[1].m_position));
    EXPECT_EQ(blocks[2].m_position >> 32, 0u);
}

TEST_F(InitializeTablesTest, ResetTablesMakesAnEmptyLoadedArchive) {
    ArchiveFixtureWriter writer;
    AddFiles(writer);
    OpenedArchive archive(writer.Build(), kOpenLoadTables);
    ASSERT_TRUE(archive.Ok());
    ArchiveRecord* record = archive.Record();
    // Gives ResetTables something to clear, so that the check for an empty index below means
    // something.
    record->m_md5Index[ArchiveMD5{}] = 1;
    ResetTables(record, 65536);
    ASSERT_EQ(record->m_hashes.size(), 65536u);
    // A reset entry is all ones, the reserved byte included, unlike an entry loaded from a file,
    // where that byte is cleared to 0.
    EXPECT_TRUE(std::all_of(record->m_hashes.begin(), record->m_hashes.end(), [](const HashEntry& e) {
        return e.m_hashA == 0xFFFFFFFF && e.m_hashB == 0xFFFFFFFF && e.m_locale == 0xFFFF &&
               e.m_platform == 0xFF && e.m_reserved == 0xFF && e.m_blockIndex == kHashEntryEmpty;
    }));
    EXPECT_TRUE(record->m_blocks.empty());
    EXPECT_TRUE(record->m_md5Index.empty());
    EXPECT_EQ(uint32_t(record->m_header.m_hashTableEntries), 65536u);
    EXPECT_EQ(uint32_t(record->m_header.m_blockTableEntries), 0u);
    EXPECT_TRUE(AreTablesLoaded(record));
}

// A view record on the parent, as the view call makes one.
ArchiveRecord* MakeView(ArchiveRecord* parent) {
    ArchiveRecord* view = AllocateArchiveRecord();
    view->m_serial = NextArchiveSerial();
    uint32_t slot = 0;
    // The view needs a slot of its own, since CloseView closes it by its handle.
    EXPECT_TRUE(AllocateArchiveSlot(view, &slot));
    view->m_parent = parent->m_handle;
    // The view names its parent by handle only, so a reference is taken to keep the parent's
    // record for as long as the view uses it.
    AddArchiveRef(parent);
    NoteArchiveOpen(view, false);
    return view;
}

// Closes the view through the public call. Both uses do so while the parent is still open.
void CloseView(ArchiveRecord* view) {
    EXPECT_TRUE(ArcFileCloseArchive(view->m_handle));
}

TEST_F(InitializeTablesTest, ViewLoadsItsParentsTables) {
    ArchiveFixtureWriter writer;
    AddFiles(writer);
    OpenedArchive parent(writer.Build(), 0);
    ASSERT_TRUE(parent.Ok());
    ArchiveRecord* view = MakeView(parent.Record());
    // The parent was opened without its tables, so this call on the view has to load them into the
    // parent's record.
    EXPECT_TRUE(Load(view));
    EXPECT_TRUE(AreTablesLoaded(view));
    EXPECT_TRUE(AreTablesLoaded(parent.Record()));
    EXPECT_EQ(parent.Record()->m_blocks.size(), 3u);
    EXPECT_TRUE(view->m_blocks.empty() && view->m_hashes.empty()) << "a view keeps no tables of its own";
    CloseView(view);

    // A parent whose tables fail: the view's flag mirrors the failure.
    ArchiveFixtureWriter broken;
    AddFiles(broken);
    // As in NoHashEntriesOpensButLoadsNothing, an empty hash table lets the parent open but makes
    // its load fail.
    broken.EditTables([](HashEdit& hash, BlockEdit&) { hash.clear(); });
    OpenedArchive brokenParent(broken.Build(), 0);
    ASSERT_TRUE(brokenParent.Ok());
    ArchiveRecord* brokenView = MakeView(brokenParent.Record());
    EXPECT_FALSE(Load(brokenView));
    EXPECT_FALSE(AreTablesLoaded(brokenView));
    CloseView(brokenView);
}

// Table reads of an archive with raw chunks are checked against the
// header's MD5s; a repair hook may mend the bytes.
const Bytes* g_goodTable = nullptr;
int g_verifyCalls = 0;
// -1 stands for no call, as no real read has a negative offset.
int64_t g_verifyOffset = -1;
// Answers true only after it has overwritten the buffer with the good table. The length check
// refuses a read of any other size, which also keeps the copy within both buffers.
bool MendTable(HArcFile*, void* buffer, int64_t offset, uint32_t length, const uint8_t*) {
    ++g_verifyCalls;
    g_verifyOffset = offset;
    if (g_goodTable == nullptr || length != g_goodTable->size()) {
        return false;
    }
    std::memcpy(buffer, g_goodTable->data(), length);
    return true;
}

TEST_F(InitializeTablesTest, TableMD5sAreCheckedWithRawChunks) {
    ArchiveFixtureWriter writer;
    writer.SetFormatVersion(3);
    // The raw chunk size is what makes the load compare the tables with the MD5s in the header.
    writer.SetRawChunkSize(4096);
    AddFiles(writer);
    const Bytes good = writer.Build();
    const KvTest::FixtureLayout layout = writer.Layout();
    // Table positions count from the archive's start. No user data is set here, so the archive
    // begins at offset 0 and they serve as indices into the image. The stored bytes are cut out,
    // so their length is the one the hook is asked for.
    const Bytes goodHash(good.begin() + ptrdiff_t(layout.m_hashTablePosition),
                         good.begin() + ptrdiff_t(layout.m_hashTablePosition + layout.m_hashTableStoredSize));
    Bytes spoiled = good;
    // Flips one bit of the stored hash table; its length and the block table stay as they were.
    spoiled[layout.m_hashTablePosition + 5] ^= 0x10;
    g_goodTable = &goodHash;
    g_verifyCalls = 0;
    g_verifyOffset = -1;
    RegisterLoadAndVerify(&MendTable);
    {
        OpenedArchive archive(good, kOpenLoadTables);
        EXPECT_TRUE(archive.Ok());
        EXPECT_EQ(g_verifyCalls, 0);
    }
    {
        // The switch is global, so it is turned on again at the end of this block; the next one
        // needs the repair.
        Korvanta::Vessa::SetRepairOnDemandDisabled(true);
        OpenedArchive archive(spoiled, 0);
        ASSERT_TRUE(archive.Ok());
        std::string err;
        EXPECT_FALSE(Load(archive.Record(), &err));
        EXPECT_EQ(err, Line("archive hash table"));
        EXPECT_EQ(g_verifyCalls, 0) << "no repair while repair on demand is off";
        Korvanta::Vessa::SetRepairOnDemandDisabled(false);
    }
    {
        OpenedArchive archive(spoiled, 0);
        ASSERT_TRUE(archive.Ok());
        EXPECT_TRUE(Load(archive.Record()));
        // One call is enough: only the hash table was spoiled, and the block table passes its
        // check without the hook.
        EXPECT_EQ(g_verifyCalls, 1);
        EXPECT_EQ(g_verifyOffset, int64_t(layout.m_hashTablePosition));
        ExpectTablesOf(archive.Record(), layout);
    }
    RegisterLoadAndVerify(nullptr);
    {
        OpenedArchive archive(spoiled, 0);
        ASSERT_TRUE(archive.Ok());
        EXPECT_FALSE(Load(archive.Record())) << "without repair on demand a mismatch stays a failure";
    }
    // The pointer refers to a local of this test and must not stay set when that is gone.
    g_goodTable = nullptr;
}

TEST_F(InitializeTablesTest, StreamedTablesMustBeLocal) {
    ArchiveFixtureWriter writer;
    AddFiles(writer);
    // User data in front moves the archive away from offset 0, so a load that asked with the bare
    // table position would not match the offset below.
    writer.SetUserData(Bytes(10, 'u'));
    const Bytes bytes = writer.Build();
    const uint64_t blockTable = writer.Layout().m_archiveOffset + writer.Layout().m_blockTablePosition;
    FakeStreaming streaming;
    // Refuses the block table alone, by its offset in the file. The hash table counts as local, so
    // the failure comes from the second table.
    streaming.m_isLocal = [&](uint64_t offset, uint64_t) { return offset != blockTable; };
    {
        std::string err;
        // The open itself loads the tables here, so the capture has to surround it in place of the
        // Load helper.
        testing::internal::CaptureStderr();
        OpenedArchive archive(bytes, kOpenStreamed | kOpenLoadTables);
        err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(archive.Ok());
        EXPECT_TRUE(ChainHas(kOpenErrorNotLocal, "InitializeTables - not local"));
        EXPECT_EQ(NewestMessage(), "OpenArchive - INIT TABLE ERROR - fixture.vsa");
        // A table that is not local is reported through the error chain and prints no line.
        EXPECT_EQ(err, "");
    }
    // Asked only while the archive counts as streamed: the open clears the flag.
    streaming.m_asked.clear();
    OpenedArchive archive(bytes, kOpenStreamed);
    ASSERT_TRUE(archive.Ok());
    // Drops what the open itself asked, so that only questions from the load could show up below.
    streaming.m_asked.clear();
    // The callback would still refuse the block table. That the load succeeds and nothing was
    // asked shows that the check is skipped once the flag is cleared.
    EXPECT_TRUE(Load(archive.Record()));
    EXPECT_TRUE(streaming.m_asked.empty());
}

// Attributes are read after the tables unless the library is told not to.
int g_attributeCalls = 0;
bool g_attributeAnswer = true;
bool CountAttributes(ArchiveRecord*, bool) {
    ++g_attributeCalls;
    return g_attributeAnswer;
}

TEST_F(InitializeTablesTest, AttributesFollowTheTables) {
    ArchiveFixtureWriter writer;
    AddFiles(writer);
    const Bytes bytes = writer.Build();
    RegisterAttributesReader(&CountAttributes);
    struct Case {
        bool m_read;
        bool m_answer;
        int m_calls;
        const char* m_err;
    };
    // A reader that fails costs one printed line but not the load. With reading turned off the
    // reader is not called, so its answer in the third case has no effect.
    for (const Case c :
         {Case{true, true, 1, ""}, Case{true, false, 1, "Unable to read extra attributes: \"fixture.vsa\"\n"},
          Case{false, true, 0, ""}}) {
        g_attributeCalls = 0;
        g_attributeAnswer = c.m_answer;
        SetReadAttributes(c.m_read);
        OpenedArchive archive(bytes, 0);
        ASSERT_TRUE(archive.Ok());
        std::string err;
        EXPECT_TRUE(Load(archive.Record(), &err)) << "attributes never fail the load";
        EXPECT_EQ(err, c.m_err);
        EXPECT_EQ(g_attributeCalls, c.m_calls);
    }
}

}  // namespace
}  // namespace HeaderTest
