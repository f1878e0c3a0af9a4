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
int64_t SearchClassicHashTable(const ArchiveRecord* record, const char* name, bool allowNeutral);
