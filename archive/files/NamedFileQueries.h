// The named-file query that hands out the found archive's record; the
// public queries are declared with the other public calls (ArcFile.h).
#pragma once

#include <cstdint>

#include "archive/ArcFile.h"
#include "core/iostack/BlockEntry.h"

struct ArchiveRecord;

// Status 1 with a copy of the block entry; *outRecord keeps its reference
// (the caller releases it), none is kept on failure.
bool LookupFileBlockEntry(ArchiveHandle archive, const char* name, const uint8_t* md5, uint32_t lookupFlags,
                          ArchiveHandle* foundArchive, ArchiveRecord** outRecord, BlockEntry* entry);
