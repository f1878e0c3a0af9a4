// The name table of fixture archives: built from "(listfile)" and checked
// against the hash table (sorted by name), or built from the extended hash
// table in the listfile's own order; the holders that keep it; unknown and
// unnamed files reported on standard error.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "archive/handles/ArchiveRecord.h"
#include "archive/special/NameTable.h"
#include "tests/archive/special/SpecialFilesTestSupport.h"

namespace SpecialTest {
namespace {

using Table = std::vector<std::pair<std::string, uint32_t>>;

// Opens fixture archives from memory, builds their name tables with AcquireNameList and compares
// m_names, flattened by TableOf to pairs of name and block index, with literal tables. The
// expected indexes are positions in kFiles, because Build adds the files in that order. A test
// that touches the list takes the record's m_lock first; the lock is declared after the Opened
// archive, so it is let go before the archive closes. Tests that acquire the list release it as
// often as they acquired it. Format version, open flags and the presence of a listfile decide
// which hash table serves the record.
Table TableOf(const ArchiveRecord* record) {
    Table table;
    for (const ArchiveNameEntry& entry : record->m_names) {
        table.emplace_back(entry.m_name, entry.m_blockIndex);
    }
    return table;
}

// The order matters twice: the position here is the block index the tests expect, and it is
// deliberately not alphabetical. Sorted by name the indexes run 2, 0, 3, 1, so a sorted table
// cannot be mistaken for one in listfile order.
const std::vector<KvTest::FixtureFile> kFiles = {File("Data\\b.txt", "bee"), File("readme.txt", "read me"),
                                                 File("Data\\A.txt", "ay"), File("Data\\sub\\c.txt", "see")};

class NameTableTest : public LookupTest::LookupFixture {};

TEST_F(NameTableTest, CheckedListfileIsSortedByNameWithTheSpecialFilesKnown) {
    KvTest::FixtureSpecialOptions options;
    // The listfile text stays in kFiles order, so the sorted result below has to come from
    // building the table and not from the text.
    options.m_sortListfile = false;
    options.m_attributeFlags = 5;
    Opened archive(Build(kFiles, options).m_bytes);
    ArchiveRecord* record = archive.Record();
    ASSERT_NE(record, nullptr);
    std::lock_guard<Korvanta::Lock::RecursiveMutex> lock(record->m_lock);
    ASSERT_TRUE(AcquireNameList(record));
    // '(' sorts before 'D' and 'D' before 'r', with or without regard to case. The two special
    // files carry 0xFFFFFFFF in place of a block index.
    const Table expected = {{"(attributes)", 0xFFFFFFFFu},
                            {"(listfile)", 0xFFFFFFFFu},
                            {"Data\\A.txt", 2},
                            {"Data\\b.txt", 0},
                            {"Data\\sub\\c.txt", 3},
                            {"readme.txt", 1}};
    EXPECT_EQ(TableOf(record), expected);
    // A second holder shares the table; the last one to go empties it.
    EXPECT_TRUE(AcquireNameList(record));
    // Two holders exist here, so the first release must leave all six entries; only the second one
    // empties the table and sets m_complete back to 0.
    ReleaseNameList(record);
    EXPECT_EQ(TableOf(record).size(), expected.size());
    ReleaseNameList(record);
    EXPECT_TRUE(record->m_names.empty());
    EXPECT_EQ(record->m_listfileState.m_complete, 0);
    // The list itself stays: the table comes back without reading again.
    ASSERT_TRUE(AcquireNameList(record));
    EXPECT_EQ(TableOf(record), expected);
    ReleaseNameList(record);
}

// Stored archives rely on both orders: the extended builder keeps the
// listfile's own order and leaves the special files out.
TEST_F(NameTableTest, ExtendedTableBuildKeepsTheListfileOrder) {
    KvTest::FixtureSpecialOptions options;
    options.m_sortListfile = false;
    options.m_attributeFlags = 1;
    // Format version 3, kOpenExtendedTables and a listfile come together here; without the
    // listfile the same version and flags keep the classic hash table, as the next test shows.
    Opened archive(Build(kFiles, options, 3).m_bytes, kOpenExtendedTables | kOpenLoadTables);
    ArchiveRecord* record = archive.Record();
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(record->m_hashEntryTable) << "the hash table is built from the listfile";
    EXPECT_TRUE(record->m_hashes.empty());
    // The unlisted special files stay reachable: "(attributes)" was read.
    EXPECT_EQ(record->m_attributeFlags, 1u);
    std::lock_guard<Korvanta::Lock::RecursiveMutex> lock(record->m_lock);
    ASSERT_TRUE(AcquireNameList(record));
    // Four rows in kFiles order, against six sorted ones for the classic table: neither special
    // file gets an entry.
    const Table expected = {
        {"Data\\b.txt", 0}, {"readme.txt", 1}, {"Data\\A.txt", 2}, {"Data\\sub\\c.txt", 3}};
    EXPECT_EQ(TableOf(record), expected);
    ReleaseNameList(record);
    // Every named file is found through the new table.
    for (const KvTest::FixtureFile& file : kFiles) {
        // The lookup runs while this thread still holds m_lock, so a nested lock of the same
        // record depends on the mutex being recursive.
        LookupTest::Answer answer;
        LookupTest::Lookup(&answer, archive.Handle(), file.m_name.c_str());
        EXPECT_EQ(answer.m_status, kLookupInArchive) << file.m_name;
    }
}

TEST_F(NameTableTest, WithoutAListfileTheClassicHashTableKeepsServing) {
    KvTest::FixtureSpecialOptions options;
    options.m_listfile = false;
    Opened archive(Build(kFiles, options, 3).m_bytes, kOpenExtendedTables | kOpenLoadTables);
    ArchiveRecord* record = archive.Record();
    ASSERT_NE(record, nullptr);
    EXPECT_FALSE(record->m_hashEntryTable);
    EXPECT_FALSE(record->m_hashes.empty());
    LookupTest::Answer answer;
    LookupTest::Lookup(&answer, archive.Handle(), "Data\\sub\\c.txt");
    EXPECT_EQ(answer.m_status, kLookupInArchive);
}

TEST_F(NameTableTest, UnknownNamesAreReportedAndUnnamedFilesMakeTheListIncomplete) {
    // m_unlisted names files left out of the listfile, m_extra names added to it without a file.
    // m_complete is the result expected from AcquireNameList, and m_stderr the exact text, line
    // feed included.
    struct Case {
        const char* m_what;
        std::vector<std::string> m_unlisted;
        std::vector<std::string> m_extra;
        bool m_complete;
        std::string m_stderr;
    };
    // The two faults weigh differently: a name without a file is only reported and the list still
    // counts as complete, while a file without a name makes AcquireNameList return false.
    const Case cases[] = {
        {"a name no file has", {}, {"Ghost.txt"}, true, "Listfile references unknown file \"Ghost.txt\"!\n"},
        {"a file no name has",
         {"readme.txt"},
         {},
         false,
         "Archive \"memory archive\" has an incomplete listfile!\n"},
    };
    for (const Case& c : cases) {
        KvTest::FixtureSpecialOptions options;
        options.m_unlisted = c.m_unlisted;
        options.m_extraNames = c.m_extra;
        Opened archive(Build(kFiles, options).m_bytes);
        ArchiveRecord* record = archive.Record();
        ASSERT_NE(record, nullptr);
        std::lock_guard<Korvanta::Lock::RecursiveMutex> lock(record->m_lock);
        // Capturing starts after the archive is open, so only output of AcquireNameList is
        // compared, and it ends before the checks.
        testing::internal::CaptureStderr();
        const bool complete = AcquireNameList(record);
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(complete, c.m_complete) << c.m_what;
        EXPECT_EQ(errors, c.m_stderr) << c.m_what;
        for (const ArchiveNameEntry& entry : record->m_names) {
            EXPECT_STRNE(entry.m_name, "Ghost.txt");
        }
        // Released after a false result as well, so both cases leave the loop in the same way.
        ReleaseNameList(record);
    }
}

TEST_F(NameTableTest, LoadingFromAGivenTextBuildsTheExtendedHashTable) {
    KvTest::FixtureSpecialOptions options;
    options.m_listfile = false;
    Opened archive(Build(kFiles, options, 3).m_bytes, kOpenExtendedTables | kOpenLoadTables);
    ArchiveRecord* record = archive.Record();
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(record->m_blockEntryTable);
    std::lock_guard<Korvanta::Lock::RecursiveMutex> lock(record->m_lock);
    // The last line is ended too, because a listfile text gives no name for a line without an end.
    const std::string text = "Data\\b.txt\r\nreadme.txt\r\nData\\A.txt\r\nData\\sub\\c.txt\r\n";
    ASSERT_TRUE(LoadListfileIntoHashEntryTable(record, text.data(), text.size(), false));
    ASSERT_TRUE(record->m_hashEntryTable);
    // Loaded this way, with false as the last argument, the new table stands beside the classic
    // one; when opening builds it, m_hashes ends up empty.
    EXPECT_FALSE(record->m_hashes.empty());
}

}  // namespace
}  // namespace SpecialTest
