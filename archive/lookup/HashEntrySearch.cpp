// Linear probing from the name's type-0 hash. An empty entry ends the
// chain; a deleted one is stepped over. The walk stops after one lap.
#include "archive/lookup/HashEntrySearch.h"

#include "archive/cipher/ArchiveCipher.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/tables/InitializeTables.h"

using System_Vessa::HashFileNameForLookup;

int64_t SearchClassicHashTable(const ArchiveRecord* record, const char* name, bool allowNeutral) {
    const std::vector<HashEntry>& table = record->m_hashes;
    const size_t size = table.size();
    if (size == 0) {
        return -1;
    }
    // The loader keeps the size a power of two; the mask keeps every index
    // inside the table even when it is not, and the step count ends the walk.
    uint32_t indexHash = 0;
    uint32_t a = 0;
    uint32_t b = 0;
    HashFileNameForLookup(name, &indexHash, &a, &b);
    const size_t start = HashProbeStart(indexHash, size);
    if (IsHashEntryEmpty(table[start])) {
        return -1;
    }
    const uint16_t locale = record->m_locale;
    const uint8_t platform = record->m_platform;
    int64_t candidate = -1;
    size_t index = start;
    for (uint64_t step = 0; step < size; ++step) {
        const HashEntry& entry = table[index];
        if (entry.m_hashA == a && entry.m_hashB == b && !IsHashEntryDeleted(entry)) {
            if (entry.m_locale == locale && entry.m_platform == platform) {
                return int64_t(index);
            }
            if (allowNeutral && (entry.m_locale == 0 || entry.m_locale == locale) &&
                (entry.m_platform == 0 || entry.m_platform == platform)) {
                candidate = int64_t(index);
            }
        }
        index = HashProbeNext(index, size);
        if (index == start || IsHashEntryEmpty(table[index])) {
            break;
        }
    }
    return candidate;
}

int64_t FindHashEntry(ArchiveRecord* record, const char* name, bool allowNeutral) {
    // Tables that cannot be loaded leave the archive empty: the search then finds nothing.
    InitializeTables(record);
    return SearchClassicHashTable(record, name, allowNeutral);
}

bool FindHashEntryIndex(ArchiveRecord* record, const char* name, int64_t* outIndex) {
    *outIndex = FindHashEntry(record, name, true);
    return *outIndex >= 0;
}
