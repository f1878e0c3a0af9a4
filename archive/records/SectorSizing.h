// Sector arithmetic of archived files: how many sectors a file has, whether
// its sizes fit the 32-bit offsets that sector handlers use, how many words
// its record's sector offset table area holds, and where its stored bytes
// (with their raw-chunk MD5s) end.
#pragma once

#include <cstdint>

#include "core/iostack/BlockEntry.h"

struct ArchiveRecord;

namespace System_Vessa {

// The archive's raw chunk size when it is above 0 (as a signed word), else 0.
uint32_t ArchiveRawChunkSize(const ArchiveRecord* archive);

// Compressed or imploded: stored in sectors (or one unit), unless read raw.
bool IsSectorStored(const BlockEntry& entry);
bool IsSingleUnit(const BlockEntry& entry);

// (fileSize - 1) / sectorSize + 1; 0 when either is 0, so no caller divides
// by a sector size of 0 or counts sectors of an empty file.
uint64_t SectorCount(uint64_t fileSize, uint32_t sectorSize);

// Sector handlers address files with 32-bit offsets: a sector-stored file
// whose file or stored size needs more is refused, as is one in an archive
// whose sector size is 0 (single-unit files do not use it).
bool FitsSectorArithmetic(const BlockEntry& entry, uint32_t archiveSectorSize);

// The words of the sector offset table area a record of this file gets:
// none for a stored file, a file read raw (open flag 0x400) or an empty one;
// 3 for a single-unit file; n + 2 for n sectors, or none with open flag
// 0x20000 when that is more than 3. A table whose n + 1 offsets could not
// even fit the stored bytes gets no area either: the handler then loads (and
// refuses) it on first read, so a hostile size never sizes an allocation.
uint32_t SectorTableWords(const BlockEntry& entry, uint32_t archiveSectorSize, uint32_t openFlags);

// Bytes a file occupies from its data position: the stored size plus one
// 16-byte MD5 per raw chunk when rawChunkSize is above 0. False on overflow.
bool StoredFootprint(uint64_t storedSize, uint32_t rawChunkSize, uint64_t* footprint);

}  // namespace System_Vessa
