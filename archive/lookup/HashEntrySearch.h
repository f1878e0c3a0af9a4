// The search of an archive's classic hash table: three name hashes, then
// the locale and platform the archive prefers, with neutral copies as the
// fallback.
#pragma once

#include <cstdint>

struct ArchiveRecord;

// The index of the name's hash entry in the loaded classic hash table, or
// -1. An entry for the preferred locale and platform wins at once; without
// one, and when allowNeutral is set, the last entry in probe order whose
// locale and platform are each neutral or the preferred one.
// The tables must be loaded; the table loaders use this one.
int64_t SearchClassicHashTable(const ArchiveRecord* record, const char* name, bool allowNeutral);

// The same after loading the record's tables (InitializeTables).
int64_t FindHashEntry(ArchiveRecord* record, const char* name, bool allowNeutral);
// FindHashEntry with neutral copies allowed; false when the name is not there.
bool FindHashEntryIndex(ArchiveRecord* record, const char* name, int64_t* outIndex);
