// HashEntry: one entry of an archive's classic hash table, the same 16 bytes
// on disk (little-endian) and in memory.
#pragma once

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

// Block indices with a meaning of their own.
constexpr uint32_t kHashEntryEmpty = 0xFFFFFFFFu;    // never used: ends a search
constexpr uint32_t kHashEntryDeleted = 0xFFFFFFFEu;  // skipped: a search goes on
