// HashEntryTable: the extended hash table in memory. One name byte per slot
// (0 = free) and a bit-packed block index per slot; names are placed by
// linear probing on their 64-bit hash, whose low bits live in the block
// table as each block's second name hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/extended/BitArray.h"

constexpr size_t kHashEntryTableHeaderSize = 32;

struct HashEntryTable {
    uint32_t m_slotBits = 0;
    uint32_t m_extraBits = 0;
    uint32_t m_indexBits = 0;
    std::vector<uint8_t> m_nameHashes;  // m_slotCount bytes
    BitArray m_indexArray;              // m_slotCount * m_slotBits bits of ones when made
    uint32_t m_maxEntries = 0;
    uint32_t m_slotCount = 0;
    uint32_t m_hashBits = 0;
    uint64_t m_andMask = 0;
    uint64_t m_orMask = 0;

    // Sized for maxEntries files: maxEntries * 100 / 75 free slots, index
    // fields as wide as maxEntries needs, no index array yet. False for more
    // than kMaxExtendedTableEntries files or a hash width outside 8 to 64.
    bool Init(uint32_t maxEntries, uint32_t hashBits);
    // The masks for a hash width of 8 to 64 bits.
    void SetHashBits(uint32_t bits);
    // Every slot free again; the index array goes until the next insertion.
    void Clear();
    // The stored body's size.
    uint64_t DataSize() const;
    // Bytes of the index array as stored.
    uint64_t IndexArrayBytes() const;
};

constexpr uint32_t kMinExtendedHashBits = 8;
constexpr uint32_t kMaxExtendedHashBits = 64;

HashEntryTable* NewHashEntryTable();
// For ArchiveRecord's owning pointer; null is ignored.
void DestroyHashEntryTable(HashEntryTable* table);

// A table from a stored body, or null when the body is short or any count,
// width or length in its header disagrees with the others or with the data
// (0 slots included). The caller owns the table.
HashEntryTable* LoadHashEntryTable(const uint8_t* data, uint64_t length);

// Writes the body that LoadHashEntryTable reads; false when the buffer is
// missing or smaller than DataSize().
bool SaveHashEntryTableToBuffer(const HashEntryTable* table, uint8_t* buffer, uint64_t capacity);
