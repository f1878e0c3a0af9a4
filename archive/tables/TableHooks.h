// Where the extended tables and the attributes reader join the loading of
// an archive's tables. Until they register, archives use their classic
// tables and no attributes are read.
#pragma once

#include <cstdint>

#include "core/iostack/BlockEntry.h"

struct ArchiveRecord;

// The extended tables' side. Every entry is required once registered; an
// index outside the extended block table reads as unreadable and changes
// nothing.
struct ExtendedTableHooks {
    // Reads and loads the extended block table, then the extended hash
    // table, into the record. False when either fails; what was loaded is
    // then freed by the caller.
    bool (*m_loadExtendedTables)(ArchiveRecord* record);
    // Builds the extended block table from the classic block vector and
    // empties that vector. False leaves the classic vector in use.
    bool (*m_buildExtendedTables)(ArchiveRecord* record);
    // Builds the extended hash table from the archive's "(listfile)" names
    // and empties the classic hash vector. False leaves no extended hash
    // table and the classic hash vector in use.
    bool (*m_buildExtendedHashTable)(ArchiveRecord* record);
    // Entry index of the extended block table with the attribute columns the
    // archive keeps; false when the entry cannot be read.
    bool (*m_readBlockEntry)(const ArchiveRecord* record, uint32_t index, BlockEntry* entry);
    // The MD5 column, when the archive keeps one.
    void (*m_setBlockEntryMD5)(ArchiveRecord* record, uint32_t index, const uint8_t md5[16]);
    // The signature bit array, when the archive keeps one.
    bool (*m_getSignatureBit)(const ArchiveRecord* record, uint32_t index);
    void (*m_setSignatureBit)(ArchiveRecord* record, uint32_t index, bool value);
};

// The hooks must outlive every archive; null removes them.
void RegisterExtendedTableHooks(const ExtendedTableHooks* hooks);
const ExtendedTableHooks* GetExtendedTableHooks();

// Reads "(attributes)" into the record's block entries or attribute columns;
// checkLocal for streamed archives. False when it could not be read.
using AttributesReader = bool (*)(ArchiveRecord* record, bool checkLocal);
void RegisterAttributesReader(AttributesReader reader);
AttributesReader GetAttributesReader();
