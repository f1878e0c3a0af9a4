// How the table loading hands over to the extended tables through their
// hooks: when they are tried, the fall-back to the classic tables, the
// conversion of classic tables in memory, and block entries read through
// them. The extended tables themselves are stood in for by counters.
#include <gtest/gtest.h>

#include <string>

#include "archive/handles/ArchiveRecord.h"
#include "archive/header/ArchiveOpenFlags.h"
#include "archive/tables/BlockEntries.h"
#include "archive/tables/InitializeTables.h"
#include "archive/tables/TableHooks.h"
#include "testbed/archive/ArchiveFixtureWriter.h"
#include "tests/archive/header/ArchiveOpenSupport.h"

namespace HeaderTest {
namespace {

// The stand-in's state: what was called, and what it answers.
struct Stand {
    int m_loads = 0;
    int m_builds = 0;
    int m_hashBuilds = 0;
    int m_destroyed = 0;
    bool m_loadAnswer = true;
    bool m_buildAnswer = true;
    bool m_hashBuildAnswer = true;
    // All ones marks a hook that has not been called; the tests pass only small indices.
    uint32_t m_md5Index = 0xFFFFFFFF;
    uint32_t m_signatureIndex = 0xFFFFFFFF;
    bool m_signature = false;
};
// Points at the running test's m_stand. The hooks get nothing but the record and their arguments,
// so this is how they reach the counters, and it has to be set for as long as a token may still be
// freed.
Stand* g_stand = nullptr;

// Tables of the stand-in are tokens the record owns and destroys.
template <typename Table>
void GiveToken(RecordOwned<Table>& owner) {
    // The int is never read as a table: it only gives the record a distinct pointer that is not
    // null. The deleter casts back, so that delete sees the type that was allocated.
    owner.Reset(reinterpret_cast<Table*>(new int(7)), [](Table* table) {
        delete reinterpret_cast<int*>(table);
        ++g_stand->m_destroyed;
    });
}

// Hands over the block token even when it then answers false, so a failed load leaves exactly one
// table behind for the caller to free, and a good one leaves two.
bool Load(ArchiveRecord* record) {
    ++g_stand->m_loads;
    GiveToken(record->m_blockEntryTable);
    if (g_stand->m_loadAnswer) {
        GiveToken(record->m_hashEntryTable);
    }
    return g_stand->m_loadAnswer;
}

// A refusal returns before the record is touched, so the classic block table stays whole. On
// success the classic blocks are cleared, which the tests use to see that the conversion took
// place.
bool Build(ArchiveRecord* record) {
    ++g_stand->m_builds;
    if (!g_stand->m_buildAnswer) {
        return false;
    }
    GiveToken(record->m_blockEntryTable);
    record->m_blocks.clear();
    return true;
}

bool BuildHash(ArchiveRecord* record) {
    ++g_stand->m_hashBuilds;
    if (!g_stand->m_hashBuildAnswer) {
        GiveToken(record->m_hashEntryTable);  // left behind: the caller must drop it
        return false;
    }
    GiveToken(record->m_hashEntryTable);
    record->m_hashes.clear();
    return true;
}

bool ReadEntry(const ArchiveRecord*, uint32_t index, BlockEntry* entry) {
    if (index >= 5) {
        return false;
    }
    *entry = BlockEntry{};
    entry->m_position = 1000 + index;
    // Not zero, so that an entry read here differs from the zeroed one that a refused read gives.
    entry->m_flags = 0x80000000u;
    return true;
}

void SetMD5(ArchiveRecord*, uint32_t index, const uint8_t*) {
    g_stand->m_md5Index = index;
}

bool GetBit(const ArchiveRecord*, uint32_t index) {
    // Only the index set last is remembered; after bit 1 was set, asking for bit 0 answers false.
    return index == g_stand->m_signatureIndex && g_stand->m_signature;
}

void SetBit(ArchiveRecord*, uint32_t index, bool value) {
    g_stand->m_signatureIndex = index;
    g_stand->m_signature = value;
}

const ExtendedTableHooks kHooks{&Load, &Build, &BuildHash, &ReadEntry, &SetMD5, &GetBit, &SetBit};

// Extended tables are written from version 3 on, so version 1 yields an archive with classic
// tables alone. Both have two files and hence two classic blocks.
Bytes Archive(uint16_t version) {
    KvTest::ArchiveFixtureWriter writer;
    writer.SetFormatVersion(version);
    writer.SetExtendedTables(version >= 3);
    writer.AddFile("one", Bytes(10, '1'));
    writer.AddFile("two", Bytes(20, '2'));
    return writer.Build();
}

// Discards what the load prints. The capture has to end before the next one starts, as googletest
// allows one capture of standard error at a time.
bool LoadQuietly(ArchiveRecord* record) {
    testing::internal::CaptureStderr();
    const bool loaded = InitializeTables(record);
    testing::internal::GetCapturedStderr();
    return loaded;
}

class ExtendedTableHooksTest : public ArchiveTest {
protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        g_stand = &m_stand;
        RegisterExtendedTableHooks(&kHooks);
    }
    // The base goes first, while g_stand still points at the stand: a token freed after the reset
    // would count through a null pointer.
    void TearDown() override {
        ArchiveTest::TearDown();
        g_stand = nullptr;
    }
    Stand m_stand;
};

TEST_F(ExtendedTableHooksTest, ExtendedTablesServeVersion3ArchivesOpenedForThem) {
    {
        // The inner block ends the archive's life before the last check, since the two tokens are
        // freed only with the record.
        OpenedArchive archive(Archive(3), kOpenExtendedTables);
        ASSERT_TRUE(archive.Ok());
        ArchiveRecord* record = archive.Record();
        ASSERT_TRUE(LoadQuietly(record));
        EXPECT_EQ(m_stand.m_loads, 1);
        EXPECT_EQ(m_stand.m_builds, 0);
        EXPECT_TRUE(record->m_hashes.empty());
        EXPECT_TRUE(record->m_blocks.empty());
        EXPECT_TRUE(record->m_blockEntryTable && record->m_hashEntryTable);
        // Entries come from the extended block table.
        EXPECT_EQ(GetBlockEntryByIndex(record, 3).m_position, 1003u);
        EXPECT_EQ(GetBlockEntryByIndex(record, 9).m_flags, 0u) << "an unreadable entry reads as none";
    }
    EXPECT_EQ(m_stand.m_destroyed, 2) << "the record frees both tables";
}

TEST_F(ExtendedTableHooksTest, WritableOrOlderArchivesKeepTheirClassicTables) {
    struct Case {
        const char* m_what;
        uint16_t m_version;
        uint32_t m_flags;
        int m_loads;
        int m_builds;
    };
    const Case cases[] = {
        {"writable", 3, kOpenExtendedTables | kOpenWritable, 0, 0},
        {"not asked for", 3, 0, 0, 0},
        // An older archive opened for extended tables gets them built in memory.
        {"version 1", 1, kOpenExtendedTables, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_what);
        // Clears the counts of the pass before; its archive is already closed, so none of its
        // tokens can be counted here.
        m_stand = Stand{};
        OpenedArchive archive(Archive(c.m_version), c.m_flags);
        ASSERT_TRUE(archive.Ok());
        ASSERT_TRUE(LoadQuietly(archive.Record()));
        EXPECT_EQ(m_stand.m_loads, c.m_loads);
        EXPECT_EQ(m_stand.m_builds, c.m_builds);
        EXPECT_EQ(m_stand.m_hashBuilds, c.m_builds);
        // Build clears the classic blocks, so they are empty just where one build is expected:
        // true for version 1, false for the other two.
        EXPECT_EQ(archive.Record()->m_blocks.empty(), c.m_builds == 1);
    }
}

TEST_F(ExtendedTableHooksTest, FailedExtendedLoadFallsBackToTheClassicTables) {
    // With both answers false, Load leaves one token to be freed and Build leaves the record
    // alone, so the two classic blocks must survive.
    m_stand.m_loadAnswer = false;
    m_stand.m_buildAnswer = false;
    {
        OpenedArchive archive(Archive(3), kOpenExtendedTables);
        ASSERT_TRUE(archive.Ok());
        ArchiveRecord* record = archive.Record();
        ASSERT_TRUE(LoadQuietly(record));
        EXPECT_EQ(m_stand.m_loads, 1);
        EXPECT_EQ(m_stand.m_destroyed, 1) << "what the failed load left is freed";
        EXPECT_FALSE(record->m_blockEntryTable);
        EXPECT_EQ(record->m_blocks.size(), 2u);
        EXPECT_EQ(m_stand.m_builds, 1) << "the classic tables are offered for conversion";
    }
    // Converted, the classic tables then serve as extended ones.
    m_stand = Stand{};
    // Only the extended load fails now. Build and BuildHash keep their default answer of true, so
    // both classic tables are replaced by tokens.
    m_stand.m_loadAnswer = false;
    OpenedArchive archive(Archive(3), kOpenExtendedTables);
    ASSERT_TRUE(LoadQuietly(archive.Record()));
    EXPECT_EQ(m_stand.m_builds, 1);
    EXPECT_EQ(m_stand.m_hashBuilds, 1);
    EXPECT_TRUE(archive.Record()->m_blockEntryTable && archive.Record()->m_hashEntryTable);
}

TEST_F(ExtendedTableHooksTest, ConversionKeepsTheClassicHashTableWhenNamesAreMissing) {
    // Gives a mixed record: the block table is converted, the hash table is not. The token
    // BuildHash leaves must be dropped, or the record would seem to have an extended hash table as
    // well.
    m_stand.m_hashBuildAnswer = false;
    OpenedArchive archive(Archive(1), kOpenExtendedTables);
    ASSERT_TRUE(archive.Ok());
    ArchiveRecord* record = archive.Record();
    ASSERT_TRUE(LoadQuietly(record));
    EXPECT_TRUE(record->m_blockEntryTable);
    EXPECT_FALSE(record->m_hashEntryTable);
    EXPECT_FALSE(record->m_hashes.empty());
    // 1000 + 1 shows that the entry came from ReadEntry; the classic blocks are already cleared.
    EXPECT_EQ(GetBlockEntryByIndex(record, 1).m_position, 1001u);

    // The first archive is still open, so its block token will later be counted in this fresh
    // stand.
    m_stand = Stand{};
    m_stand.m_buildAnswer = false;
    OpenedArchive unconverted(Archive(1), kOpenExtendedTables);
    ASSERT_TRUE(LoadQuietly(unconverted.Record()));
    // The hash conversion comes second and is not tried once Build has refused.
    EXPECT_EQ(m_stand.m_hashBuilds, 0);
    EXPECT_EQ(unconverted.Record()->m_blocks.size(), 2u);
}

TEST_F(ExtendedTableHooksTest, MD5AndSignatureBitsGoToTheExtendedColumnsTheArchiveKeeps) {
    const uint8_t md5[16] = {1};
    {
        OpenedArchive archive(Archive(3), kOpenExtendedTables);
        ArchiveRecord* record = archive.Record();
        ASSERT_TRUE(LoadQuietly(record));
        SetBlockEntryMD5(record, 1, md5);
        SetSignatureFlag(record, 1, true);
        EXPECT_EQ(m_stand.m_md5Index, 0xFFFFFFFFu) << "no MD5 column without kOpenKeepMD5";
        EXPECT_EQ(m_stand.m_signatureIndex, 0xFFFFFFFFu) << "no signature bits without kOpenSignatureBits";
        EXPECT_FALSE(GetSignatureFlag(record, 1));
    }
    // The same calls as above now reach the hooks, since the archive was opened with the flags for
    // both columns.
    OpenedArchive archive(Archive(3), kOpenExtendedTables | kOpenKeepMD5 | kOpenSignatureBits);
    ArchiveRecord* record = archive.Record();
    ASSERT_TRUE(LoadQuietly(record));
    SetBlockEntryMD5(record, 1, md5);
    SetSignatureFlag(record, 1, true);
    EXPECT_EQ(m_stand.m_md5Index, 1u);
    EXPECT_TRUE(GetSignatureFlag(record, 1));
    EXPECT_FALSE(GetSignatureFlag(record, 0));
}

}  // namespace
}  // namespace HeaderTest
