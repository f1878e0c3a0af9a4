// Extended tables made from classic ones: the block table laid out from
// its largest values with the flags in order of first appearance, and the
// hash table filled from the names the classic hash table resolves.
#include "archive/extended/BuildExtendedTables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/cipher/ArchiveCipher.h"
#include "archive/extended/BlockEntryTable.h"
#include "archive/extended/ExtendedHashSearch.h"
#include "archive/extended/HashEntryTable.h"
#include "archive/handles/ArchiveRecord.h"

namespace {

using System_Vessa::HashFileName;

// Tests that build the extended block and hash tables inside an archive record and compare them
// with the classic tables they come from. Each test fills the record's classic vectors by hand,
// calls the builders and reads the results back through the extended lookups. The block table has
// to be built first, because the hash table keeps part of each name's hash in it. The last
// argument of both builders decides whether the classic table is dropped after a success. The
// holder frees the record when a test ends, also when a failed ASSERT returns early.
struct RecordHolder {
    ArchiveRecord* m_record = AllocateArchiveRecord();
    ~RecordHolder() { FreeArchiveRecord(m_record); }
};

BlockEntry Block(uint64_t position, uint64_t stored, uint64_t size, uint32_t flags) {
    BlockEntry entry{};
    entry.m_position = position;
    entry.m_storedSize = stored;
    entry.m_fileSize = size;
    entry.m_flags = flags;
    return entry;
}

// Places a name as a classic lookup would meet it: hash 0 picks the first slot, linear probing
// passes the taken ones, and hashes 1 and 2 are stored to identify the name. The mask works just
// for a table size that is a power of two, and the loop needs a free slot to stop at. The 16 slots
// set up by FillClassic leave plenty of room for the few names used here.
void AddClassicName(ArchiveRecord* record, const char* name, uint32_t blockIndex) {
    std::vector<HashEntry>& table = record->m_hashes;
    const size_t mask = table.size() - 1;
    size_t slot = HashFileName(name, 0) & mask;
    while (table[slot].m_blockIndex != kHashEntryEmpty) {
        slot = (slot + 1) & mask;
    }
    table[slot] = {HashFileName(name, 1), HashFileName(name, 2), 0, 0, 0, blockIndex};
}

// Name i is given block i, so the expected result of a lookup is the name's position in this list.
void FillClassic(ArchiveRecord* record, const std::vector<std::string>& names) {
    record->m_hashes.assign(16,
                            HashEntry{kHashEntryEmpty, kHashEntryEmpty, 0xFFFF, 0xFF, 0xFF, kHashEntryEmpty});
    for (size_t i = 0; i < names.size(); ++i) {
        AddClassicName(record, names[i].c_str(), uint32_t(i));
    }
}

TEST(BuildExtendedTablesTest, BlockTableHoldsEveryClassicEntryInTheNarrowestLayout) {
    RecordHolder holder;
    ArchiveRecord* record = holder.m_record;
    record->m_flags = 0x400;
    // The largest value of each column sets its width: position 2^32 needs 33 bits, file size 1023
    // needs 10 and stored size 300 needs 9. Four blocks share three flag words, so an index of 2
    // bits picks one. Packed in the order position, file size, stored size, flag index, the fields
    // start at bits 0, 33, 43 and 52 and end at 54.
    record->m_blocks = {Block(208, 10, 20, 0x80000000u), Block(0x1'0000'0000ull, 300, 300, 0x81000200u),
                        Block(5000, 0, 0, 0x80000000u), Block(6000, 7, 1023, 0x80010200u)};
    ASSERT_TRUE(BuildExtendedTables(record, false));
    const BlockEntryTable* bet = record->m_blockEntryTable.Get();
    ASSERT_NE(bet, nullptr);
    EXPECT_EQ(bet->m_entryCount, 4u);
    EXPECT_EQ(bet->m_positionBits, 33u);
    EXPECT_EQ(bet->m_fileSizeBits, 10u);
    EXPECT_EQ(bet->m_storedSizeBits, 9u);
    EXPECT_EQ(bet->m_flagWords, (std::vector<uint32_t>{0x80000000u, 0x81000200u, 0x80010200u}));
    EXPECT_EQ(bet->m_flagIndexBits, 2u);
    EXPECT_EQ(bet->m_fileSizeOffset, 33u);
    EXPECT_EQ(bet->m_storedSizeOffset, 43u);
    EXPECT_EQ(bet->m_flagIndexOffset, 52u);
    EXPECT_EQ(bet->m_entryBits, 54u);
    for (uint32_t i = 0; i < 4; ++i) {
        BlockEntry entry;
        ASSERT_TRUE(ReadBlockEntryTableEntry(bet, i, &entry));
        EXPECT_EQ(entry.m_position, record->m_blocks[i].m_position);
        EXPECT_EQ(entry.m_storedSize, record->m_blocks[i].m_storedSize);
        EXPECT_EQ(entry.m_fileSize, record->m_blocks[i].m_fileSize);
        EXPECT_EQ(entry.m_flags, record->m_blocks[i].m_flags);
    }
    // With false as the last argument the classic blocks stay, which the comparison above also
    // depends on.
    EXPECT_EQ(record->m_blocks.size(), 4u);

    // The stored form reads back as the same table.
    std::vector<uint8_t> body(bet->DataSize());
    ASSERT_TRUE(SaveBlockTableToBuffer(bet, body.data(), body.size()));
    // The loaded table belongs to the test and not to the record, so it is destroyed by hand
    // below.
    BlockEntryTable* loaded = LoadBlockEntryTable(body.data(), body.size(), 0);
    ASSERT_NE(loaded, nullptr);
    BlockEntry entry;
    ASSERT_TRUE(ReadBlockEntryTableEntry(loaded, 1, &entry));
    EXPECT_EQ(entry.m_position, 0x1'0000'0000ull);
    EXPECT_EQ(entry.m_flags, 0x81000200u);
    DestroyBlockEntryTable(loaded);

    // Building again over an existing extended table is allowed, and true now empties the classic
    // blocks.
    ASSERT_TRUE(BuildExtendedTables(record, true));
    EXPECT_TRUE(record->m_blocks.empty());
}

TEST(BuildExtendedTablesTest, OneFlagWordAndSignatureBits) {
    RecordHolder holder;
    ArchiveRecord* record = holder.m_record;
    record->m_flags = 0x400 | kOpenSignatureBits;
    // Equal flags collapse into one flag word, and choosing among one word takes 0 index bits. The
    // signature bits, asked for through the record's flags, hold one bit per block, hence 2.
    record->m_blocks = {Block(208, 1, 1, 0x80000000u), Block(209, 1, 1, 0x80000000u)};
    ASSERT_TRUE(BuildExtendedTables(record, true));
    const BlockEntryTable* bet = record->m_blockEntryTable.Get();
    EXPECT_EQ(bet->m_flagIndexBits, 0u);
    EXPECT_EQ(bet->m_flagWords.size(), 1u);
    EXPECT_TRUE(bet->m_signatureBits.m_present);
    EXPECT_EQ(bet->m_signatureBits.m_bitCount, 2u);
}

TEST(BuildExtendedTablesTest, HashTableHoldsTheNamesTheClassicTableKnows) {
    RecordHolder holder;
    ArchiveRecord* record = holder.m_record;
    const std::vector<std::string> stored = {"(listfile)", "Data\\a.txt", "Data\\b.txt", "Data\\c.txt"};
    for (size_t i = 0; i < stored.size(); ++i) {
        record->m_blocks.push_back(Block(208 + 16 * i, 16, 16, 0x80000000u));
    }
    FillClassic(record, stored);
    ASSERT_TRUE(BuildExtendedTables(record, true));
    // The listed names: one not in the archive, and the files in another order.
    const char* listed[] = {"Data\\c.txt", "Data\\missing.txt", "Data\\a.txt", "(listfile)"};
    ASSERT_TRUE(BuildExtendedHashTable(record, listed, 4, false));
    const HashEntryTable* het = record->m_hashEntryTable.Get();
    const BlockEntryTable* bet = record->m_blockEntryTable.Get();
    ASSERT_NE(het, nullptr);
    EXPECT_EQ(het->m_maxEntries, 4u);
    EXPECT_EQ(het->m_hashBits, 64u);
    EXPECT_EQ(bet->m_nameHash2Bits, 56u);
    // The result 3 is the block index from the classic table, although this name comes first in
    // the list. The other case and separator hash alike.
    EXPECT_EQ(FindNameInHashEntryTable(het, "data/C.TXT", bet), 3);
    EXPECT_EQ(FindNameInHashEntryTable(het, "Data\\a.txt", bet), 1);
    EXPECT_EQ(FindNameInHashEntryTable(het, "(listfile)", bet), 0);
    // Not listed: not in the extended table, though the archive holds it.
    EXPECT_EQ(FindNameInHashEntryTable(het, "Data\\b.txt", bet), -1);
    // A listed name that the classic table does not resolve is skipped, and the build still
    // succeeds.
    EXPECT_EQ(FindNameInHashEntryTable(het, "Data\\missing.txt", bet), -1);
    EXPECT_FALSE(record->m_hashes.empty());

    FreeExtendedTables(record);
    EXPECT_FALSE(record->m_hashEntryTable);
    EXPECT_FALSE(record->m_blockEntryTable);
}

TEST(BuildExtendedTablesTest, ANameThatCannotBePlacedDropsTheNewTableAndKeepsTheClassicOne) {
    RecordHolder holder;
    ArchiveRecord* record = holder.m_record;
    record->m_blocks = {Block(208, 1, 1, 0x80000000u), Block(209, 1, 1, 0x80000000u)};
    FillClassic(record, {"x", "y"});
    EXPECT_FALSE(BuildExtendedHashTable(record, nullptr, 0, true));  // no block table yet
    ASSERT_TRUE(BuildExtendedTables(record, true));
    // Listed twice: at 64 bits the hash cannot be widened to place it again.
    const char* listed[] = {"x", "y", "X"};
    // Names are folded before hashing, so "X" collides with "x" and its insertion is refused.
    EXPECT_FALSE(BuildExtendedHashTable(record, listed, 3, true));
    EXPECT_FALSE(record->m_hashEntryTable);
    // Despite the true argument, a failed build leaves the classic hash table at its 16 slots, so
    // names can still be resolved and the next attempt has its source.
    EXPECT_EQ(record->m_hashes.size(), 16u);
    const char* once[] = {"x", "y"};
    ASSERT_TRUE(BuildExtendedHashTable(record, once, 2, true));
    EXPECT_TRUE(record->m_hashes.empty());
    EXPECT_EQ(FindNameInHashEntryTable(record->m_hashEntryTable.Get(), "y", record->m_blockEntryTable.Get()),
              1);
}

}  // namespace
