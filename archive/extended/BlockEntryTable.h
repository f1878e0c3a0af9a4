// BlockEntryTable: the extended block table in memory, bit-packed as it is
// stored: every entry holds its position, sizes and an index into the list
// of distinct flag words, each field only as wide as its largest value.
// Beside the entries live the second name hashes of the hash table and the
// columns that "(attributes)" fills.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/extended/BitArray.h"
#include "archive/header/ArchiveOpenFlags.h"
#include "core/iostack/BlockEntry.h"

constexpr size_t kBlockEntryTableHeaderSize = 76;

struct BlockEntryTable {
    std::vector<uint32_t> m_flagWords;  // the distinct block flags
    uint32_t m_entryBits = 0;
    uint32_t m_positionOffset = 0;
    uint32_t m_fileSizeOffset = 0;
    uint32_t m_storedSizeOffset = 0;
    uint32_t m_flagIndexOffset = 0;
    uint32_t m_spareOffset = 0;
    uint32_t m_positionBits = 0;
    uint32_t m_fileSizeBits = 0;
    uint32_t m_storedSizeBits = 0;
    uint32_t m_flagIndexBits = 0;  // 0 with a single flag word
    uint32_t m_spareBits = 0;
    uint32_t m_nameHash2EntryBits = 0;
    uint32_t m_nameHash2ExtraBits = 0;
    uint32_t m_nameHash2Bits = 0;
    BitArray m_signatureBits;  // one bit per entry, only with kOpenSignatureBits
    BitArray m_nameHash2Array;
    BitArray m_entryArray;
    uint32_t m_entryCount = 0;
    std::vector<uint64_t> m_fileTimes;
    std::vector<uint32_t> m_crc32s;
    std::vector<std::array<uint8_t, 16>> m_md5s;
    // Bit i is bit 7 - i % 8 of byte i / 8, most significant first.
    std::vector<uint8_t> m_deltaBits;
    uint32_t m_archiveFlags = 0;

    // Room for entryCount entries with the columns the archive flags ask
    // for, and no entry array yet. False beyond kMaxExtendedTableEntries.
    bool Init(uint32_t entryCount, uint32_t archiveFlags);
    uint64_t EntryArrayBytes() const;
    uint64_t NameHash2ArrayBytes() const;
    // The stored body's size.
    uint64_t DataSize() const;
};

BlockEntryTable* NewBlockEntryTable();
// For ArchiveRecord's owning pointer; null is ignored.
void DestroyBlockEntryTable(BlockEntryTable* table);

// A table from a stored body, or null when the body is short or any count,
// width, offset or length in its header disagrees with the others or with
// the data. The caller owns the table.
BlockEntryTable* LoadBlockEntryTable(const uint8_t* data, uint64_t length, uint32_t archiveFlags);

// Writes the body that LoadBlockEntryTable reads; false when the buffer is
// missing or smaller than DataSize().
bool SaveBlockTableToBuffer(const BlockEntryTable* table, uint8_t* buffer, uint64_t capacity);

// Second name hashes as hashBits - 8 bits per entry, all zero again; nothing
// happens when the width is already that or hashBits is below 9.
void SetNameHash2Bits(BlockEntryTable* table, uint32_t hashBits);

// Entry i's position, sizes and flags (and signature bit when kept), the
// rest zero. False, with a zero entry, for an index beyond the table, a
// missing entry array, no flag words or a flag index outside the list.
bool ReadBlockEntryTableEntry(const BlockEntryTable* table, uint32_t index, BlockEntry* entry);
// ReadBlockEntryTableEntry, then the kept "(attributes)" columns.
bool ReadBlockEntryWithAttributes(const BlockEntryTable* table, uint32_t index, BlockEntry* entry);
// Writes entry i's position, sizes and flag index, making the entry array
// when missing. False when the index is beyond the table, a value does not
// fit its field, or the flags are not in the list.
bool StoreBlockEntryTableEntry(BlockEntryTable* table, uint32_t index, const BlockEntry& entry);

// 0 for an index outside the array.
uint64_t GetNameHash2(const BlockEntryTable* table, uint32_t index);
bool SetNameHash2(BlockEntryTable* table, uint32_t index, uint64_t value);
// No effect, and false, without the signature bits.
bool GetSignatureBit(const BlockEntryTable* table, uint32_t index);
bool SetSignatureBit(BlockEntryTable* table, uint32_t index, bool value);
