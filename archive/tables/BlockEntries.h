// The small operations on an archive's block entries that the rest of the
// library uses, over the classic block vector or, while they serve, the
// extended tables.
#pragma once

#include <cstdint>

#include "core/iostack/BlockEntry.h"

struct ArchiveRecord;

// A copy of the entry; an index outside the table gives a zeroed entry
// (which does not exist).
BlockEntry GetBlockEntryByIndex(const ArchiveRecord* record, uint32_t index);
// Overwrites a classic entry; an index outside the table changes nothing.
void StoreBlockEntry(ArchiveRecord* record, uint32_t index, const BlockEntry& entry);
// The classic entry's MD5, or under the extended tables the MD5 column when
// the archive keeps one.
void SetBlockEntryMD5(ArchiveRecord* record, uint32_t index, const uint8_t md5[16]);

// The classic entry's signature flag, or under the extended tables the
// entry's signature bit (false, and Set does nothing, without that array).
bool GetSignatureFlag(const ArchiveRecord* record, uint32_t index);
void SetSignatureFlag(ArchiveRecord* record, uint32_t index, bool value);
// Every open archive that is not a view, under its lock: tables loaded, every
// block's signature flag cleared.
void ClearAllSignatureFlags();

// Has its file, the file has a name, no commit is pending, and it is writable.
bool IsArchiveWritableUnmodified(const ArchiveRecord* record);
