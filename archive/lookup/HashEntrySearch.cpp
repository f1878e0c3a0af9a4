// Linear probing from the name's type-0 hash. An empty entry ends the
// chain; a deleted one is stepped over. The walk stops after one lap.
#include "archive/lookup/HashEntrySearch.h"

#include "archive/cipher/ArchiveCipher.h"
#include "archive/handles/ArchiveRecord.h"

using System_Vessa::HashFileName;

int64_t SearchClassicHashTable(const ArchiveRecord* record, const char* name, bool allowNeutral) {
    const std::vector<HashEntry>& table = record->m_hashes;
    const uint64_t size = table.size();
    if (size == 0) {
        return -1;
    }
    // The table's size is a power of two; the mask keeps every index inside
    // it even when it is not.
    const uint64_t mask = size - 1;
    const uint64_t start = HashFileName(name, System_Vessa::kHashTableIndex) & mask;
    if (table[start].m_blockIndex == kHashEntryEmpty) {
        return -1;
    }
    const uint32_t a = HashFileName(name, System_Vessa::kHashNameA);
    const uint32_t b = HashFileName(name, System_Vessa::kHashNameB);
    const uint16_t locale = record->m_locale;
    const uint8_t platform = record->m_platform;
    int64_t candidate = -1;
    uint64_t index = start;
    for (uint64_t step = 0; step < size; ++step) {
        const HashEntry& entry = table[index];
        if (entry.m_hashA == a && entry.m_hashB == b && entry.m_blockIndex != kHashEntryDeleted) {
            if (entry.m_locale == locale && entry.m_platform == platform) {
                return int64_t(index);
            }
            if (allowNeutral && (entry.m_locale == 0 || entry.m_locale == locale) &&
                (entry.m_platform == 0 || entry.m_platform == platform)) {
                candidate = int64_t(index);
            }
        }
        index = (index + 1) & mask;
        if (index == start || table[index].m_blockIndex == kHashEntryEmpty) {
            break;
        }
    }
    return candidate;
}
