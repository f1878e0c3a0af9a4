// Writing a modified archive back: the write-back routine that a modified
// record runs when its last reference goes, the step that every modifying
// call takes first, and the table writers the write-back is made of.
#pragma once

#include <cstdint>

struct ArchiveRecord;

// Prepares a writable archive for modification: the tables loaded, the name
// list complete, the journal saved (and synced), the data end known, the
// special files dropped and the header magic zeroed, in that order. False,
// with nothing changed on disk, when any of that cannot be done. Registered
// as the open calls' BeginArchiveChanges.
bool StartArchiveChanges(ArchiveRecord* archive);
// The write-back routine. On failure the journal is kept, so that the next
// writable open rolls the archive back.
bool WriteArchiveChanges(ArchiveRecord* archive);

// Drops the blocks that neither exist nor hold space. Hash entries of a
// dropped block are marked deleted; entries of a moved block follow it.
void CompactBlockTable(ArchiveRecord* archive);

// The table writers; each places its table at the data end.
bool WriteHashTable(ArchiveRecord* archive);
bool WriteBlockTable(ArchiveRecord* archive, bool* needsHiBlock, bool allocate);
bool WriteExtendedBlockTable(ArchiveRecord* archive, bool allocate);
bool WriteHashEntryTable(ArchiveRecord* archive);
bool WriteBlockEntryTable(ArchiveRecord* archive);
// Rewrites the block table (and hi-block table) in place and flushes.
bool WriteArchiveBlockTable(ArchiveRecord* archive);

// Prints the "*** " line to standard error and pushes it onto the thread's
// error chain (without its line end).
void ReportWriteFailure(const char* line);
