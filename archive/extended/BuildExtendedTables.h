// Extended tables made in memory from an archive's classic tables, for
// archives opened to use extended tables that carry none, and before the
// writer stores them; and the end of both tables.
#pragma once

#include <cstdint>

struct ArchiveRecord;

// An extended block table over the classic block vector, each field as wide
// as its largest value; with dropClassic the vector is emptied. False, with
// the classic tables untouched and no extended block table, when the block
// vector is too large for it.
bool BuildExtendedTables(ArchiveRecord* record, bool dropClassic);

// An extended hash table with 64-bit name hashes, sized for every block,
// holding each of the names that the classic hash table knows. When a name
// cannot be placed the hash is widened by a bit and the fill starts over;
// when it can be widened no further the new table is dropped and false
// answered. With dropClassicHash the classic hash vector is emptied on
// success. Needs the extended block table.
bool BuildExtendedHashTable(ArchiveRecord* record, const char* const* names, uint32_t nameCount,
                            bool dropClassicHash);

// Frees both extended tables and clears their pointers.
void FreeExtendedTables(ArchiveRecord* record);
