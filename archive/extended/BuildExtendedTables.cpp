// Converting classic tables to extended ones in memory: the block table
// laid out from its largest values, the hash table filled from names that
// the classic hash table resolves to blocks.
#include "archive/extended/BuildExtendedTables.h"

#include <algorithm>

#include "archive/extended/BlockEntryTable.h"
#include "archive/extended/ExtendedHashSearch.h"
#include "archive/extended/HashEntryTable.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/lookup/HashEntrySearch.h"

namespace {

// Builds the extended tables from a record's classic ones, block table first, because the hash
// table's size and its second hashes depend on it. BuildExtendedTables scans the blocks for their
// largest values and distinct flag words, fixes the layout from them and stores each block under
// its own index. BuildExtendedHashTable then looks each name up in the classic hash table and
// places it with the block index found there, so the classic table has to last until the fill is
// done.
void LayOut(BlockEntryTable& bet, const std::vector<BlockEntry>& blocks) {
    uint64_t maxPosition = 0, maxFileSize = 0, maxStoredSize = 0;
    for (const BlockEntry& block : blocks) {
        maxPosition = std::max(maxPosition, block.m_position);
        maxFileSize = std::max(maxFileSize, block.m_fileSize);
        maxStoredSize = std::max(maxStoredSize, block.m_storedSize);
        if (std::find(bet.m_flagWords.begin(), bet.m_flagWords.end(), block.m_flags) ==
            bet.m_flagWords.end()) {
            bet.m_flagWords.push_back(block.m_flags);
        }
    }
    bet.m_positionBits = BitLength(maxPosition);
    bet.m_fileSizeBits = BitLength(maxFileSize);
    bet.m_storedSizeBits = BitLength(maxStoredSize);
    bet.m_flagIndexBits = bet.m_flagWords.size() > 1 ? BitLength(bet.m_flagWords.size()) : 0;
    bet.m_spareBits = 0;
    bet.m_positionOffset = 0;
    // Fields are packed end to end, each offset the sum of the widths before it: widths 20, 18, 17
    // and 2 give offsets 0, 20, 38 and 55, and a 57-bit entry.
    bet.m_fileSizeOffset = bet.m_positionOffset + bet.m_positionBits;
    bet.m_storedSizeOffset = bet.m_fileSizeOffset + bet.m_fileSizeBits;
    bet.m_flagIndexOffset = bet.m_storedSizeOffset + bet.m_storedSizeBits;
    bet.m_spareOffset = bet.m_flagIndexOffset + bet.m_flagIndexBits;
    bet.m_entryBits = bet.m_spareOffset + bet.m_spareBits;
}

// Each name the classic table resolves goes in with its block; the first
// name that cannot be placed widens the hash and starts the fill again.
bool FillHashEntryTable(ArchiveRecord* record, const char* const* names, uint32_t nameCount) {
    HashEntryTable* het = record->m_hashEntryTable.Get();
    BlockEntryTable* bet = record->m_blockEntryTable.Get();
    for (;;) {
        bool placedAll = true;
        for (uint32_t i = 0; i < nameCount && placedAll; ++i) {
            const int64_t hashIndex = SearchClassicHashTable(record, names[i], true);
            // A name the classic table lacks is passed over and does not count as a failure.
            if (hashIndex < 0) {
                continue;
            }
            placedAll =
                InsertIntoHashEntryTable(het, names[i], record->m_hashes[hashIndex].m_blockIndex, bet);
        }
        if (placedAll) {
            return true;
        }
        if (!GrowHashBits(record, het->m_hashBits)) {
            return false;
        }
    }
}

}  // namespace

bool BuildExtendedTables(ArchiveRecord* record, bool dropClassic) {
    const std::vector<BlockEntry>& blocks = record->m_blocks;
    BlockEntryTable* bet = NewBlockEntryTable();
    // The size is tested before the cast, which would turn 2^32 + 1 blocks into 1.
    if (bet == nullptr || blocks.size() > UINT32_MAX ||
        !bet->Init(uint32_t(blocks.size()), record->m_flags)) {
        DestroyBlockEntryTable(bet);
        return false;
    }
    LayOut(*bet, blocks);
    for (uint32_t i = 0; i < bet->m_entryCount; ++i) {
        if (!StoreBlockEntryTableEntry(bet, i, blocks[i])) {
            DestroyBlockEntryTable(bet);
            return false;
        }
    }
    // The record takes the table only when every block is in, so a failure above leaves the record
    // as it was.
    record->m_blockEntryTable.Reset(bet, DestroyBlockEntryTable);
    if (dropClassic) {
        // Swapping with an empty vector gives the memory back, which clear() would not.
        std::vector<BlockEntry>().swap(record->m_blocks);
    }
    return true;
}

bool BuildExtendedHashTable(ArchiveRecord* record, const char* const* names, uint32_t nameCount,
                            bool dropClassicHash) {
    BlockEntryTable* bet = record->m_blockEntryTable.Get();
    if (bet == nullptr) {
        return false;
    }
    // Same width as the new hash table below, so the low part of each hash fits its second hash
    // field.
    SetNameHash2Bits(bet, kMaxExtendedHashBits);
    HashEntryTable* het = NewHashEntryTable();
    if (het == nullptr || !het->Init(bet->m_entryCount, kMaxExtendedHashBits)) {
        DestroyHashEntryTable(het);
        return false;
    }
    // Handed to the record before the fill, since FillHashEntryTable and GrowHashBits fetch both
    // tables from there.
    record->m_hashEntryTable.Reset(het, DestroyHashEntryTable);
    if (!FillHashEntryTable(record, names, nameCount)) {
        record->m_hashEntryTable.Reset();
        return false;
    }
    if (dropClassicHash) {
        std::vector<HashEntry>().swap(record->m_hashes);
    }
    return true;
}

void FreeExtendedTables(ArchiveRecord* record) {
    record->m_blockEntryTable.Reset();
    record->m_hashEntryTable.Reset();
}
