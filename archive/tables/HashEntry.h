// HashEntry: one entry of an archive's classic hash table, the same 16 bytes
// on disk (little-endian) and in memory, and the probe steps over the table.
#pragma once

#include <cstddef>
#include <cstdint>

struct HashEntry {
    uint32_t m_hashA;    // name hash of type 1
    uint32_t m_hashB;    // name hash of type 2
    uint16_t m_locale;   // 0 = neutral
    uint8_t m_platform;  // 0 = neutral
    uint8_t m_reserved;  // 0 once loaded
    uint32_t m_blockIndex;
};
static_assert(sizeof(HashEntry) == 16);

// Stored entries of both classic tables are 16 bytes.
constexpr size_t kClassicEntrySize = 16;

// Block indices with a meaning of their own.
constexpr uint32_t kHashEntryEmpty = 0xFFFFFFFFu;    // never used: ends a search
constexpr uint32_t kHashEntryDeleted = 0xFFFFFFFEu;  // skipped: a search goes on

inline bool IsHashEntryEmpty(const HashEntry& entry) {
    return entry.m_blockIndex == kHashEntryEmpty;
}
inline bool IsHashEntryDeleted(const HashEntry& entry) {
    return entry.m_blockIndex == kHashEntryDeleted;
}
// Names a block (neither empty nor deleted).
inline bool IsHashEntryInUse(const HashEntry& entry) {
    return entry.m_blockIndex < kHashEntryDeleted;
}

// Probing wraps: the table's size is a power of two.
inline size_t HashProbeStart(uint32_t indexHash, size_t tableSize) {
    return indexHash & (tableSize - 1);
}
inline size_t HashProbeNext(size_t index, size_t tableSize) {
    return (index + 1) & (tableSize - 1);
}
