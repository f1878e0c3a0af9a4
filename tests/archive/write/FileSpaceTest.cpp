// File space and hash-table bookkeeping of writable archives, on records
// made for the test: reservations and their limits, checked reuse of free
// regions, the free-region map, hash-table growth and the sizes a
// write-back chooses.
#include <gtest/gtest.h>

#include "archive/cipher/ArchiveCipher.h"
#include "archive/extended/BlockEntryTable.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/lookup/HashEntrySearch.h"
#include "archive/special/NameList.h"
#include "archive/tables/BlockFlags.h"
#include "archive/tables/InitializeTables.h"
#include "archive/write/FileSpace.h"
#include "archive/write/HashInsert.h"
#include "archive/write/WriteChanges.h"

namespace WriteTest {
namespace {

// Runs the space and table functions on records that exist only in memory, so each layout can be
// written down as a few blocks and checked by arithmetic. ComputeDataEnd derives the data end and
// the free regions from the block list and comes before the allocation, reservation and trimming
// calls. Reservations only count bytes, whereas allocations change blocks, regions and the data
// end. The hash-table tests use the same small record and check that slots still name the right
// blocks after growth or compaction. Records are released through FreeArchiveRecord by the owning
// pointer.
struct RecordDeleter {
    void operator()(ArchiveRecord* record) const { FreeArchiveRecord(record); }
};
using Record = std::unique_ptr<ArchiveRecord, RecordDeleter>;

// Makes a writable record with a header size that fits the version and 16 hash slots. The tests
// count on the 16: it enters the reservation sum as 256 bytes, and the growth test fills it
// exactly.
Record NewRecord(uint16_t version, uint32_t rawChunk = 0) {
    Record record(AllocateArchiveRecord());
    record->m_header.m_formatVersion = version;
    record->m_header.m_headerSize = HeaderSizeForVersion(version);
    record->m_header.m_rawChunkSize = rawChunk;
    record->m_flags = kArchiveFlagWritable;
    ResetTables(record.get(), 16);
    return record;
}

// A block without kBlockExists but with a stored size describes a free region; with a size of 0 it
// describes nothing and can be dropped.
BlockEntry Block(uint64_t position, uint64_t stored, bool exists) {
    BlockEntry entry{};
    entry.m_position = position;
    entry.m_storedSize = stored;
    entry.m_fileSize = stored;
    entry.m_flags = exists ? kBlockExists : 0;
    return entry;
}

TEST(FileSpace, Version0RefusesReservationsNear4GBAndNothingWraps) {
    Record record = NewRecord(0);
    ComputeDataEnd(record.get(), 32);
    // 16 hash slots (256 bytes), no blocks, the 64 KB margin and the 32-byte header.
    const uint64_t room = 0xFFFFFFFFull - 256 - 65536 - 32;
    // room is 4294901471, so one byte more takes the sum past 0xFFFFFFFF, the last value a version
    // 0 archive can address.
    EXPECT_FALSE(ReserveFileSpace(record.get(), room + 1));
    // A refused reservation must leave the counter alone, or the space would stay lost for later
    // files.
    EXPECT_EQ(record->m_reservedSpace, 0);
    EXPECT_TRUE(ReserveFileSpace(record.get(), room));
    EXPECT_FALSE(ReserveFileSpace(record.get(), 1));
    ReleaseFileSpace(record.get(), room);
    EXPECT_EQ(record->m_reservedSpace, 0);
    // Sizes that would overflow the sums are refused, not wrapped.
    Record later = NewRecord(1, 4096);
    ComputeDataEnd(later.get(), 44);
    // Added to the data end of 44 in 64 bits, this size would wrap round to 33 and look tiny.
    EXPECT_FALSE(ReserveFileSpace(later.get(), UINT64_MAX - 10));
    EXPECT_TRUE(ReserveFileSpace(later.get(), uint64_t(1) << 40));
    // Releasing more than is reserved stops at 0 and does not turn the counter negative.
    ReleaseFileSpace(later.get(), UINT64_MAX);
    EXPECT_EQ(later->m_reservedSpace, 0);
}

TEST(FileSpace, AnArchiveWithAnExtendedBlockTableAcceptsAnyReservation) {
    Record record = NewRecord(0);
    ComputeDataEnd(record.get(), 32);
    // The table is handed over with its destroy function. Its presence lifts the 4 GB limit
    // although the version stays 0.
    record->m_blockEntryTable.Reset(NewBlockEntryTable(), DestroyBlockEntryTable);
    EXPECT_TRUE(ReserveFileSpace(record.get(), uint64_t(1) << 40));
}

TEST(FileSpace, FreeRegionsAreTakenWholeOrSplitAndOnlyWhenTheyAreReallyFree) {
    Record record = NewRecord(1);
    // The blocks lie end to end: live 44 to 144, free to 444, live to 494, free to 694, live to
    // 704. That gives free regions of 300 and 200 bytes.
    record->m_blocks = {Block(44, 100, true), Block(144, 300, false), Block(444, 50, true),
                        Block(494, 200, false), Block(694, 10, true)};
    ComputeDataEnd(record.get(), 44);
    EXPECT_EQ(record->m_dataEnd, 704);
    ASSERT_EQ(record->m_freeRegions.size(), 2u);

    // Exactly 200: the region at 494 is taken whole and its block keeps no bytes.
    EXPECT_EQ(AllocateFileSpace(record.get(), 200, true, false), 494u);
    // The request for 200 went to the exact fit at 494 although the region at 144 comes first and
    // is large enough, so the choice goes by size and not by position.
    EXPECT_EQ(record->m_blocks[3].m_storedSize, 0u);
    // 100 of the 300 at 144: the block keeps the tail.
    EXPECT_EQ(AllocateFileSpace(record.get(), 100, true, false), 144u);
    // The new file takes the front, so the free block moves on to 144 + 100 = 244 and keeps 300 -
    // 100 = 200 bytes.
    EXPECT_EQ(record->m_blocks[1].m_position, 244u);
    EXPECT_EQ(record->m_blocks[1].m_storedSize, 200u);
    // Nothing fits 500: appended.
    EXPECT_EQ(AllocateFileSpace(record.get(), 500, true, false), 704u);
    // Appending moves the end by the size of the request: 704 + 500 = 1204.
    EXPECT_EQ(record->m_dataEnd, 1204);

    // A "free" block that overlaps a live file, or lies past the data end, is never reused.
    Record hostile = NewRecord(1);
    // The second block covers 100 to 500 and so cuts into the live file that ends at 144; the
    // third starts at 5000.
    hostile->m_blocks = {Block(44, 100, true), Block(100, 400, false), Block(5000, 400, false)};
    ComputeDataEnd(hostile.get(), 44);
    // Set by hand after ComputeDataEnd so that the third block lies beyond the end. Both free
    // blocks have 400 bytes and would fit the 300 asked for, so only the checks on reuse send the
    // file to 1000.
    hostile->m_dataEnd = 1000;
    const uint64_t placed = AllocateFileSpace(hostile.get(), 300, true, false);
    EXPECT_EQ(placed, 1000u);
}

TEST(FileSpace, NeighbouringFreeBlocksFormOneRegion) {
    Record record = NewRecord(1);
    record->m_blocks = {Block(44, 100, false), Block(144, 60, false), Block(204, 10, true)};
    ComputeDataEnd(record.get(), 44);
    ASSERT_EQ(record->m_freeRegions.size(), 1u);
    // The regions are keyed by size: 100 + 60 = 160. The first block takes over the bytes of its
    // neighbour, which keeps none, so no byte is offered twice.
    EXPECT_EQ(record->m_freeRegions.begin()->first, 160u);
    EXPECT_EQ(record->m_blocks[0].m_storedSize, 160u);
    EXPECT_EQ(record->m_blocks[1].m_storedSize, 0u);
}

TEST(FileSpace, TrimmingStopsAtTheSessionFloor) {
    Record record = NewRecord(1);
    record->m_blocks = {Block(44, 100, true)};
    ComputeDataEnd(record.get(), 44);
    // The block at 44 ends at 144, so the floor equals the present end and nothing can be trimmed.
    // A floor of -1 means there is none, and the second call goes down to 44.
    record->m_sessionFloor = 144;
    TrimDataEnd(record.get(), 44, 100, 0, false);
    EXPECT_EQ(record->m_dataEnd, 144);
    record->m_sessionFloor = -1;
    TrimDataEnd(record.get(), 44, 100, 0, false);
    EXPECT_EQ(record->m_dataEnd, 44);
}

TEST(FileSpace, ChunkOverheadSplitsOnlyExactly) {
    uint64_t overhead = 0;
    // One chunk of 4096 bytes carries one 16-byte digest, which divides 4112 without a remainder.
    // A chunk size of 0 means no digests, and 16 bytes alone would be a digest without data, so
    // they are refused.
    EXPECT_TRUE(ComputeChunkMD5Overhead(4096 + 16, 4096, &overhead));
    EXPECT_EQ(overhead, 16u);
    EXPECT_TRUE(ComputeChunkMD5Overhead(100, 0, &overhead));
    EXPECT_EQ(overhead, 0u);
    EXPECT_FALSE(ComputeChunkMD5Overhead(16, 4096, &overhead));
}

TEST(HashTable, SizesForAWriteBack) {
    // Each expected size is a power of two above the block count, with 4 as the least. 32768
    // blocks need 65536 slots, as a table of 32768 would have none left over.
    for (auto [blocks, size] : {std::pair<uint64_t, uint32_t>{10, 16},
                                {3, 4},
                                {0, 4},
                                {40000, 65536},
                                {32768, 65536},
                                {70000, 131072}}) {
        EXPECT_EQ(HashTableSizeFor(blocks), size) << blocks;
    }
}

TEST(HashTable, AFullTableOf16GrowsTo65536AndKeepsEveryName) {
    Record record = NewRecord(1);
    record->m_nameList.Reset(Korvanta::Vessa::NewNameList(), Korvanta::Vessa::DestroyNameList);
    record->m_listfileState = {1, 1};
    std::vector<std::string> names;
    for (uint32_t i = 0; i < 17; ++i) {
        names.push_back("file" + std::to_string(i));
        // The pointer that Add returns is kept, not one into names, whose strings may move when
        // the vector grows.
        const char* copy = Korvanta::Vessa::NameList::Add(record->m_nameList.Get(), names.back().c_str());
        record->m_names.push_back({copy, i});
        // The name is entered in m_names first because a rebuild works from the known names. The
        // seventeenth insertion finds all 16 slots used and sets off the growth.
        ASSERT_TRUE(InsertHashEntry(record.get(), copy, Block(0, 0, true), i)) << i;
    }
    EXPECT_EQ(record->m_hashes.size(), 65536u);
    EXPECT_EQ(record->m_blocks.size(), 17u);
    for (uint32_t i = 0; i < 17; ++i) {
        const int64_t slot = SearchClassicHashTable(record.get(), names[i].c_str(), true);
        ASSERT_GE(slot, 0) << names[i];
        EXPECT_EQ(record->m_hashes[size_t(slot)].m_blockIndex, i);
    }
    // A used entry no name is known for makes the rebuild fail.
    record->m_hashes[5] = {1, 2, 0, 0, 0, 3};
    EXPECT_FALSE(RebuildHashTable(record.get(), 131072));
    // The failed rebuild keeps the old table in place, so its size has not changed.
    EXPECT_EQ(record->m_hashes.size(), 65536u);
}

TEST(HashTable, CompactionMarksTheEntriesOfDroppedBlocksDeletedAndMovesTheOthers) {
    Record record = NewRecord(1);
    record->m_blocks = {Block(44, 10, true), Block(0, 0, false), Block(54, 10, true), Block(0, 0, false),
                        Block(64, 5, false)};
    HashEntry entry{};
    for (uint32_t index : {0u, 1u, 2u, 3u, 4u, 5u, kHashEntryDeleted, kHashEntryEmpty}) {
        entry.m_blockIndex = index;
        // The mask puts index n into slot n for the small values; the deleted marker lands in slot
        // 14 and the empty marker in slot 15.
        record->m_hashes[index & 15] = entry;
    }
    CompactBlockTable(record.get());
    ASSERT_EQ(record->m_blocks.size(), 3u);  // the free region at 64 stays as a block
    EXPECT_EQ(record->m_hashes[0].m_blockIndex, 0u);
    EXPECT_EQ(record->m_hashes[1].m_blockIndex, kHashEntryDeleted);
    // Blocks 1 and 3 are dropped, so old block 2 becomes 1 and old block 4 becomes 2. Entries must
    // follow, or their names would lead to other files.
    EXPECT_EQ(record->m_hashes[2].m_blockIndex, 1u);
    EXPECT_EQ(record->m_hashes[3].m_blockIndex, kHashEntryDeleted);
    EXPECT_EQ(record->m_hashes[4].m_blockIndex, 2u);
    // An index at the old count names no block: left as it is, never looked up.
    EXPECT_EQ(record->m_hashes[5].m_blockIndex, 5u);
    // The two markers are not block numbers and must come through the renumbering unchanged.
    EXPECT_EQ(record->m_hashes[14].m_blockIndex, kHashEntryDeleted);
    EXPECT_EQ(record->m_hashes[15].m_blockIndex, kHashEntryEmpty);
}

}  // namespace
}  // namespace WriteTest
