// Removing a file from the classic tables: its hash entry stops naming a
// block without cutting the probe chain it is part of, its block stops
// existing, and data that ended the archive give their space back.
#include <mutex>

#include "archive/handles/ArchiveRecord.h"
#include "archive/lookup/FileLookup.h"
#include "archive/lookup/HashEntrySearch.h"
#include "archive/tables/BlockEntries.h"
#include "archive/tables/BlockFlags.h"
#include "core/string/Compare.h"

namespace {

constexpr uint64_t kChunkMD5Size = 16;

// The bytes a file's data take in the archive, its chunk MD5s included.
uint64_t StoredExtent(const ArchiveRecord* record, uint64_t storedSize) {
    const uint64_t chunk = record->m_header.m_rawChunkSize;
    if (int32_t(chunk) <= 0) {
        return storedSize;
    }
    return storedSize + kChunkMD5Size * ((storedSize + chunk - 1) / chunk);
}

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
        const uint64_t end = entry.m_position + StoredExtent(record, entry.m_storedSize);
        if (record->m_dataEnd >= 0 && end == uint64_t(record->m_dataEnd)) {
            record->m_dataEnd = int64_t(entry.m_position);
        }
        if (record->m_dataEnd >= 0 && uint64_t(record->m_dataEnd) == entry.m_position) {
            entry.m_storedSize = 0;
            entry.m_fileSize = 0;
        }
    }
    StoreBlockEntry(record, blockIndex, entry);
    return true;
}
