// Removing a file's entries from the classic tables: the probe chain stays
// whole (a deleted marker in its middle, an empty entry at its end), the
// names go, the block stops existing, and data that ended the archive give
// their space back. Also where a file's data lie.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "archive/lookup/FileLookup.h"
#include "archive/lookup/HashEntrySearch.h"
#include "archive/tables/BlockEntries.h"
#include "tests/archive/lookup/LookupTestSupport.h"

namespace LookupTest {
namespace {

// Removes files from an eight-slot table in which two names share a start slot, then checks the
// hash entries, the name list, the block entries and the archive's data end. SetUp puts the first
// name directly in front of the second, so a probe for the second has to pass the first.
// RemoveFileEntry takes a slot number, or -1 to look the name up itself.
constexpr size_t kTableSize = 8;

// Two names whose probes start at the same slot.
std::pair<std::string, std::string> CollidingNames() {
    // One remembered name for each start slot, empty while none has hashed there. With eight slots
    // the ninth name at the latest, File8, meets a taken one, so the loop ends.
    std::string names[kTableSize];
    for (int i = 0;; ++i) {
        const std::string name = "File" + std::to_string(i);
        std::string& seen = names[StartOf(name.c_str(), kTableSize)];
        if (!seen.empty()) {
            return {seen, name};
        }
        seen = name;
    }
}

class RemoveFileEntryTest : public LookupFixture {
protected:
    void SetUp() override {
        LookupFixture::SetUp();
        std::tie(m_first, m_second) = CollidingNames();
        m_start = StartOf(m_first.c_str(), kTableSize);
        std::vector<HashEntry> table(kTableSize, kEmptyEntry);
        table[m_start] = EntryFor(m_first.c_str(), 0);
        table[(m_start + 1) % kTableSize] = EntryFor(m_second.c_str(), 1);
        // Block 1 covers 2000 to 2300, behind block 0 at 1000 to 1010, so it is the one that can
        // end the archive's data.
        BlockEntry last = ExistingBlock(2000);
        last.m_storedSize = 300;
        m_handle = OpenInMemory(table, {ExistingBlock(1000), last});
        m_record = Get(m_handle);
        m_record->m_names = {{m_first.c_str(), 0}, {"other", 5}, {m_second.c_str(), 1}, {"OTHER", 6}};
    }
    void TearDown() override {
        // Closed before the base class counts busy slots, which would otherwise report this
        // archive.
        Close(m_handle);
        LookupFixture::TearDown();
    }

    size_t Slot(size_t offset) const { return (m_start + offset) % kTableSize; }

    std::string m_first, m_second;
    size_t m_start = 0;
    ArchiveHandle m_handle = 0;
    ArchiveRecord* m_record = nullptr;
};

TEST_F(RemoveFileEntryTest, TheMiddleOfAChainBecomesDeletedAndItsEndEmpty) {
    ASSERT_TRUE(RemoveFileEntry(m_record, m_first.c_str(), -1));
    // Slot 1 still holds the second name, so slot 0 must not become empty: a probe for the second
    // name would end there.
    EXPECT_EQ(m_record->m_hashes[Slot(0)].m_blockIndex, kHashEntryDeleted);
    EXPECT_EQ(FindHashEntry(m_record, m_first.c_str(), true), -1);
    EXPECT_EQ(FindHashEntry(m_record, m_second.c_str(), true), int64_t(Slot(1)));
    EXPECT_EQ(GetBlockEntryByIndex(m_record, 0).m_flags & 0x80000000u, 0u);

    ASSERT_TRUE(RemoveFileEntry(m_record, m_second.c_str(), -1));
    // The slot behind this one is empty, so no chain runs through it and the entry can become
    // empty instead of deleted.
    EXPECT_EQ(m_record->m_hashes[Slot(1)].m_blockIndex, kHashEntryEmpty);
    EXPECT_EQ(FindHashEntry(m_record, m_second.c_str(), true), -1);
    EXPECT_FALSE(RemoveFileEntry(m_record, m_second.c_str(), -1));
    // A given index that names no block.
    EXPECT_FALSE(RemoveFileEntry(m_record, m_second.c_str(), int64_t(Slot(1))));
    EXPECT_FALSE(RemoveFileEntry(m_record, m_second.c_str(), kTableSize));
}

TEST_F(RemoveFileEntryTest, NamesGoWhateverTheirCase) {
    std::string upper = m_second;
    for (char& c : upper) {
        c = char(std::toupper(c));
    }
    m_record->m_names.push_back({upper.c_str(), 1});
    ASSERT_TRUE(RemoveFileEntry(m_record, m_second.c_str(), int64_t(Slot(1))));
    // Five names went in; the second name and its upper-case twin go, which leaves three.
    ASSERT_EQ(m_record->m_names.size(), 3u);
    for (const ArchiveNameEntry& entry : m_record->m_names) {
        EXPECT_STRCASENE(entry.m_name, m_second.c_str());
    }
}

TEST_F(RemoveFileEntryTest, TheArchivesLastDataGiveTheirSpaceBack) {
    m_record->m_dataEnd = 2300;
    ASSERT_TRUE(RemoveFileEntry(m_record, m_second.c_str(), -1));
    // 2000 + 300 meets the data end of 2300, so the end moves back to the block's start. Block 0
    // ends at 1010, short of the data end, so removing it later moves nothing.
    EXPECT_EQ(m_record->m_dataEnd, 2000);
    const BlockEntry entry = GetBlockEntryByIndex(m_record, 1);
    EXPECT_EQ(entry.m_storedSize, 0u);
    EXPECT_EQ(entry.m_fileSize, 0u);
    EXPECT_EQ(entry.m_position, 2000u);
    // Data in the middle keep their place and sizes.
    ASSERT_TRUE(RemoveFileEntry(m_record, m_first.c_str(), -1));
    EXPECT_EQ(m_record->m_dataEnd, 2000);
    EXPECT_EQ(GetBlockEntryByIndex(m_record, 0).m_storedSize, 10u);
}

TEST_F(RemoveFileEntryTest, ChunkDigestsCountWithTheData) {
    m_record->m_header.m_rawChunkSize = 128;
    // The digests take space behind the data: chunks of 128, 128 and 44 bytes need 48 bytes of
    // digests, so the file ends at 2348. Compared without them, its end of 2300 would not meet the
    // data end and no space would come back.
    m_record->m_dataEnd = 2300 + 3 * 16;  // 300 bytes: three chunks
    ASSERT_TRUE(RemoveFileEntry(m_record, m_second.c_str(), -1));
    EXPECT_EQ(m_record->m_dataEnd, 2000);
}

TEST_F(RemoveFileEntryTest, BlockPositions) {
    EXPECT_EQ(GetFileBlockPosition(m_record, m_second.c_str()), 2000);
    EXPECT_EQ(GetFileBlockPosition(m_record, "missing"), kNoBlockPosition);
    ASSERT_TRUE(RemoveFileEntry(m_record, m_second.c_str(), -1));
    EXPECT_EQ(GetFileBlockPosition(m_record, m_second.c_str()), kNoBlockPosition);
}

}  // namespace
}  // namespace LookupTest
