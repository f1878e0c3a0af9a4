// Where a file's data lie, for the write-cache journal.
#include "archive/extended/ExtendedHashSearch.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/lookup/FileLookup.h"
#include "archive/lookup/HashEntrySearch.h"
#include "archive/tables/BlockEntries.h"
#include "archive/tables/InitializeTables.h"

int64_t GetFileBlockPosition(ArchiveRecord* record, const char* name) {
    // Loaded first: before its tables are read an archive holds no hash entries,
    // which would read as "not there".
    InitializeTables(record);
    int64_t blockIndex = -1;
    if (record->m_hashes.empty()) {
        if (!record->m_hashEntryTable) {
            return kNoBlockPosition;
        }
        blockIndex =
            FindNameInHashEntryTable(record->m_hashEntryTable.Get(), name, record->m_blockEntryTable.Get());
    } else {
        const int64_t hashIndex = FindHashEntry(record, name, true);
        if (hashIndex >= 0 && IsHashEntryInUse(record->m_hashes[size_t(hashIndex)])) {
            blockIndex = record->m_hashes[size_t(hashIndex)].m_blockIndex;
        }
    }
    if (blockIndex < 0) {
        return kNoBlockPosition;
    }
    return int64_t(GetBlockEntryByIndex(record, uint32_t(blockIndex)).m_position);
}
