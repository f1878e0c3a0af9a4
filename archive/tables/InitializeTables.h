// Loading an archive's tables on first need (classic or extended, then the
// attributes), and the empty tables an archive gets when loading fails or
// when it is created.
#pragma once

#include <cstdint>

struct ArchiveRecord;

// Loads the tables once, under the archive lock; a view loads its parent's.
// True when they are loaded. On failure the archive behaves as an empty one
// (ResetTables with one entry) and a line on standard error says why;
// streamed tables not yet local also report 2100 "InitializeTables - not local".
bool InitializeTables(ArchiveRecord* record);

// Empty block table, hashEntries empty hash entries, no extended tables, the
// MD5 index cleared and done, tables loaded.
void ResetTables(ArchiveRecord* record, uint32_t hashEntries);

// The tables are loaded (set by the two calls above); readable from any thread.
bool AreTablesLoaded(const ArchiveRecord* record);
