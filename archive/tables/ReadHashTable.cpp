// The classic hash table: where the header puts it, how long it is stored,
// and the entries it may hold.
#include "archive/cipher/ArchiveCipher.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/tables/TableRead.h"

bool ReadHashTable(ArchiveRecord* record, Korvanta::Util::HeapBuffer* scratch) {
    const ArchiveHeader& header = record->m_header;
    const uint64_t position = HashTablePosition64(header);
    const uint64_t blockPosition = BlockTablePosition64(header);
    // The hash table is stored up to the block table; the distance is taken
    // over the full positions, so a table that straddles 4 GB keeps its length.
    if (blockPosition < position || record->m_hashes.size() != header.m_hashTableEntries) {
        return false;
    }
    const uint64_t storedSize = blockPosition - position;
    const uint64_t expectedSize = kClassicEntrySize * uint64_t{header.m_hashTableEntries};
    if (storedSize != expectedSize) {
        record->m_compressedTables = 1;
    }
    const ClassicTableRead read{record,
                                record->m_hashes.data(),
                                scratch,
                                storedSize,
                                expectedSize,
                                header.m_hashTablePosition,
                                header.m_hashTablePositionHigh,
                                System_Vessa::kHashTableKey,
                                header.m_hashTableMD5};
    if (!ReadClassicTable(read)) {
        return false;
    }
    // A stored table is empty slots and blocks only: the library's writer
    // rebuilds the table at every write-back, which drops deleted entries,
    // so a stored deleted marker is damage.
    for (HashEntry& entry : record->m_hashes) {
        entry.m_reserved = 0;
        if (!IsHashEntryEmpty(entry) && entry.m_blockIndex >= header.m_blockTableEntries) {
            return false;
        }
    }
    return true;
}
