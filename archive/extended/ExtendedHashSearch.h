// Finding and placing names in the extended hash table: a 64-bit hash picks
// the starting slot and the name byte, the block's second name hash in the
// block table tells apart names that share both.
#pragma once

#include <cstdint>

struct ArchiveRecord;
struct BlockEntryTable;
struct HashEntryTable;

// The block index of the name with that 64-bit hash, or -1.
int32_t FindInHashEntryTable(const HashEntryTable* het, uint64_t hash64, const BlockEntryTable* bet);
int32_t FindNameInHashEntryTable(const HashEntryTable* het, const char* name, const BlockEntryTable* bet);

// Places the name at the first free slot of its probe and stores the low
// bits of its hash as the block's second hash. False when the name is
// already in the table, the table is full, or the block index does not fit
// the table's index fields or the block table.
bool InsertIntoHashEntryTable(HashEntryTable* het, const char* name, uint32_t blockIndex,
                              BlockEntryTable* bet);

// Makes the record's name hash one bit wider and empties the hash table for
// the caller to fill again; false at 64 bits or without both tables.
bool GrowHashBits(ArchiveRecord* record, uint32_t bits);
