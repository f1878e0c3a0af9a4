// The archive's name table, built from its name list while the list has
// holders: every named file with its block index, for enumerators, for
// rebuilding hash tables and for writing "(listfile)" back.
#pragma once

#include <cstdint>

struct ArchiveRecord;
namespace Korvanta::Vessa {
class NameList;
}

// The special files that the listfile does not name.
constexpr const char* kListfileName = "(listfile)";
constexpr const char* kAttributesName = "(attributes)";
constexpr const char* kSignatureName = "(signature)";
constexpr const char* kPatchMetadataName = "(patch_metadata)";

// Reads "(listfile)" of the archive into the list (its one chunk holds the
// text). False when it cannot be opened or read, or is too large.
bool ReadListfile(Korvanta::Vessa::NameList* nameList, ArchiveRecord* record);

// Under the caller's archive lock. Acquire counts a holder and, for the
// first one, loads the tables, reads the list when there is none yet and
// builds the name table; the answer is the complete flag. Release empties
// the table when the last holder goes.
bool AcquireNameList(ArchiveRecord* record);
void ReleaseNameList(ArchiveRecord* record);

// The name table from the classic hash table, sorted by name without regard
// to case; complete when every used hash entry is named.
void CheckListfile(ArchiveRecord* record);
// The name table from the extended hash table, in the list's order; complete.
void BuildNameTable(ArchiveRecord* record);

// The extended hash table built from the listfile's names: from the given
// text, or from "(listfile)" when text is null. Without a listfile the
// answer is whether the archive has no "(listfile)" entry, and no table is
// built (the classic hash table keeps serving). With dropClassicHash the
// classic hash vector goes once the new table is in place.
bool LoadListfileIntoHashEntryTable(ArchiveRecord* record, const char* text, uint64_t length,
                                    bool dropClassicHash);
