// Removing a file from the classic tables: its hash entry stops naming a
// block without cutting the probe chain it is part of, its block stops
// existing, and data that ended the archive give their space back.
#include <mutex>

#include "archive/handles/ArchiveRecord.h"
#include "archive/lookup/FileLookup.h"
#include "archive/lookup/HashEntrySearch.h"
#include "archive/tables/BlockEntries.h"
#include "archive/tables/BlockFlags.h"
#include "archive/write/FileSpace.h"
#include "core/string/Compare.h"

namespace {

void RemoveNames(ArchiveRecord* record, const char* name) {
    std::vector<ArchiveNameEntry>& names = record->m_names;
    for (size_t i = names.size(); i-- > 0;) {
        if (Korvanta::String::EqualNoCase(names[i].m_name, name)) {
            names[i] = names.back();
            names.pop_back();
        }
    }
}

}  // namespace

bool RemoveFileEntry(ArchiveRecord* record, const char* name, int64_t hashIndex) {
    if (hashIndex == -1) {
        hashIndex = FindHashEntry(record, name, true);
    }
    std::vector<HashEntry>& hashes = record->m_hashes;
    if (hashIndex < 0 || uint64_t(hashIndex) >= hashes.size()) {
        return false;
    }
    HashEntry& hashEntry = hashes[size_t(hashIndex)];
    if (!IsHashEntryInUse(hashEntry)) {
        return false;
    }
    const uint32_t blockIndex = hashEntry.m_blockIndex;
    BlockEntry entry = GetBlockEntryByIndex(record, blockIndex);
    RemoveNames(record, name);
    entry.m_flags &= ~kBlockExists;
    const size_t next = HashProbeNext(size_t(hashIndex), hashes.size());
    hashEntry.m_blockIndex = IsHashEntryEmpty(hashes[next]) ? kHashEntryEmpty : kHashEntryDeleted;
    {
        std::lock_guard<Korvanta::Lock::RecursiveMutex> space(record->m_spaceLock);
        TrimDataEnd(record, entry.m_position, entry.m_storedSize, 0, false);
        if (record->m_dataEnd >= 0 && uint64_t(record->m_dataEnd) == entry.m_position) {
            entry.m_storedSize = 0;
            entry.m_fileSize = 0;
        }
    }
    StoreBlockEntry(record, blockIndex, entry);
    return true;
}
