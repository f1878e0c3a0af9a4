// Entering names into the classic hash table of a writable archive, and
// rebuilding the table at a new size from the names the archive knows.
#pragma once

#include <cstdint>

#include "core/iostack/BlockEntry.h"

struct ArchiveRecord;

// Enters the name with the archive's locale and platform for blockIndex and
// appends the block entry; a full table grows first.
bool InsertHashEntry(ArchiveRecord* archive, const char* name, const BlockEntry& blockEntry,
                     uint32_t blockIndex);
// A table of newSize slots (a power of two) holding every used entry of the
// old one; false when an entry's name is not known.
bool RebuildHashTable(ArchiveRecord* archive, uint32_t newSize);
// The size a write-back gives the table of an archive of blockCount blocks.
uint32_t HashTableSizeFor(uint64_t blockCount);
