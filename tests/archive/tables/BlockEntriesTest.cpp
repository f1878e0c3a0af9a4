// Block entries of classic tables by index: copies, stores and the fields
// changed in place, indices outside the table, the signature flags of all
// open archives, and the test for an archive that can be written as it is.
#include "archive/tables/BlockEntries.h"

#include <gtest/gtest.h>

#include <cstring>

#include "archive/handles/ArchiveRecord.h"
#include "archive/header/ArchiveOpenFlags.h"
#include "archive/tables/InitializeTables.h"
#include "testbed/archive/ArchiveFixtureWriter.h"
#include "tests/archive/header/ArchiveOpenSupport.h"

namespace HeaderTest {
namespace {

// Builds a two-file archive whose block entries 0 and 1 have file sizes 10 and 20, the basis for
// every test here. The tests open it from memory or from disk, call the block entry functions on
// its record and read the result back through the getters, so changes are checked in the loaded
// table and not in the archive's bytes. Clearing signature flags acts on all open archives, which
// is why that test keeps two open at once.
Bytes TwoFiles() {
    KvTest::ArchiveFixtureWriter writer;
    writer.AddFile("one", Bytes(10, '1'));
    writer.AddFile("two", Bytes(20, '2'));
    return writer.Build();
}

// Only the address matters: the test stores it in m_pendingCommit to make that field non-null.
bool Commit(ArchiveRecord*) {
    return true;
}

class BlockEntriesTest : public ArchiveTest {};

TEST_F(BlockEntriesTest, EntriesByIndex) {
    OpenedArchive archive(TwoFiles(), kOpenLoadTables);
    ASSERT_TRUE(archive.Ok());
    ArchiveRecord* record = archive.Record();
    const BlockEntry second = GetBlockEntryByIndex(record, 1);
    EXPECT_EQ(second.m_fileSize, 20u);
    EXPECT_EQ(second.m_flags, 0x80000000u);

    // GetBlockEntryByIndex returned a copy, so the new size reaches the table only through
    // StoreBlockEntry.
    BlockEntry changed = second;
    changed.m_fileSize = 99;
    StoreBlockEntry(record, 1, changed);
    EXPECT_EQ(GetBlockEntryByIndex(record, 1).m_fileSize, 99u);

    const uint8_t md5[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    SetBlockEntryMD5(record, 0, md5);
    EXPECT_EQ(std::memcmp(GetBlockEntryByIndex(record, 0).m_md5, md5, 16), 0);

    // Outside the table: a zeroed entry that does not exist, and nothing changes.
    const BlockEntry none = GetBlockEntryByIndex(record, 2);
    EXPECT_EQ(none.m_flags, 0u);
    EXPECT_EQ(none.m_storedSize, 0u);
    // With two entries, index 2 is the first one past the end, where a check off by one would
    // show.
    StoreBlockEntry(record, 2, changed);
    // The largest index: a bounds check that added 1 to it would wrap to 0 and let it pass.
    SetBlockEntryMD5(record, 0xFFFFFFFF, md5);
    SetSignatureFlag(record, 7, true);
    // The store at index 2 must not have made the table grow.
    EXPECT_EQ(record->m_blocks.size(), 2u);
    EXPECT_FALSE(GetSignatureFlag(record, 7));
}

TEST_F(BlockEntriesTest, SignatureFlagsOfEveryOpenArchiveAreCleared) {
    OpenedArchive first(TwoFiles(), kOpenLoadTables);
    // Opened without kOpenLoadTables, so its tables are still unloaded when the flags are cleared.
    OpenedArchive second(TwoFiles(), 0);
    ASSERT_TRUE(first.Ok() && second.Ok());
    SetSignatureFlag(first.Record(), 0, true);
    SetSignatureFlag(first.Record(), 1, true);
    EXPECT_TRUE(GetSignatureFlag(first.Record(), 1));
    EXPECT_FALSE(AreTablesLoaded(second.Record()));
    // Takes no record: it clears both flags of the first archive and, as a side effect, loads the
    // tables of the second.
    ClearAllSignatureFlags();
    EXPECT_FALSE(GetSignatureFlag(first.Record(), 0));
    EXPECT_FALSE(GetSignatureFlag(first.Record(), 1));
    EXPECT_TRUE(AreTablesLoaded(second.Record())) << "every archive's tables are loaded for it";
}

TEST_F(BlockEntriesTest, WritableUnmodifiedArchives) {
    const std::string path = m_dir / "named.vsa";
    WriteBytes(path, TwoFiles());
    {
        // The inner scope closes this archive before the same path is opened again without
        // kOpenWritable.
        OpenedArchive archive(OpenDiskFile(path), kOpenWritable);
        ASSERT_TRUE(archive.Ok());
        EXPECT_TRUE(IsArchiveWritableUnmodified(archive.Record()));
        archive.Record()->m_pendingCommit = &Commit;
        EXPECT_FALSE(IsArchiveWritableUnmodified(archive.Record())) << "a commit is pending";
        // Taken away again so that closing the archive finds no pending commit.
        archive.Record()->m_pendingCommit = nullptr;
    }
    {
        OpenedArchive archive(OpenDiskFile(path), 0);
        EXPECT_FALSE(IsArchiveWritableUnmodified(archive.Record())) << "not writable";
    }
    // Writable and without a pending commit, so the missing name alone has to make the answer
    // false.
    OpenedArchive unnamed(TwoFiles(), kOpenWritable);
    EXPECT_FALSE(IsArchiveWritableUnmodified(unnamed.Record())) << "a memory file has no name";
}

}  // namespace
}  // namespace HeaderTest
