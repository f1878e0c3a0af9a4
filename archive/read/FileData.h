// Reading a file's stored bytes back into file bytes: the sector offset and
// checksum tables, whole-sector and unaligned reads, the per-sector
// transforms, the patch metadata probe and the sizes of the stored layout.
#pragma once

#include <cstdint>

#include "archive/handles/ArchiveHandle.h"

struct FileRecord;
struct HArcFile;

namespace System_Vessa {

class SectorReadHandler;

// Loading the tables; run in this order by PrepareSectorTables.
bool InitializeSectorTable(SectorReadHandler* handler);
bool InitializeChecksumTable(SectorReadHandler* handler);
// Entries 0 .. n rise strictly from at least (n + 1) x 4 to at most the
// stored size, and no sector is stored longer than it expands.
bool ValidateSectorTable(SectorReadHandler* handler);

// Whole sectors: offset on a sector boundary, offset + amount on one or at
// the end of the file. The stored bytes are read into the tail of the
// destination and expanded forward into its head; a failed read leaves the
// destination zeroed.
bool ReadAndDecompressData(SectorReadHandler* handler, uint8_t* destination, uint32_t offset,
                           uint32_t amount);
// Any range inside the file, the unaligned head and tail through the
// one-sector cache.
bool ReadPartialSectors(SectorReadHandler* handler, uint8_t* destination, uint32_t offset, uint32_t amount);
// Transforms the current read's sectors from their stored bytes into the
// destination; a sector that fails and is let through reads as zeros.
bool ProcessSectors(SectorReadHandler* handler, uint8_t* stored, uint8_t* destination);

// Whether the sector's stored bytes can expand to its length: never longer
// than that length, and within the ratio of its method where the method has
// one (its method byte is read only for units that claim more than 1 MiB
// and more than any zero-run coding gives). False with 1006 otherwise.
bool IsExpansionPlausible(SectorReadHandler* handler, uint32_t sector);
// Before a whole file is loaded, without reading more than a single unit's
// method byte: a single unit can expand to the file's size, and a sector
// file's offset table fits its stored bytes. True for files outside
// archives and for stored files (the open keeps their bytes inside the
// archive).
bool IsDeclaredSizePlausible(HArcFile* file);

// The steps of a sector's transform before it is decompressed: deciphered
// when the file is, its checksum checked when it has one.
bool PrepareStoredUnit(SectorReadHandler* handler, uint8_t* stored, uint32_t storedLength, uint32_t index);

// The transform for the handler's cipher and checksum state.
using SectorTransformRoutine = bool (*)(SectorReadHandler*, uint8_t*, uint32_t, uint8_t*, uint32_t, uint32_t);
SectorTransformRoutine ChooseSectorTransform(bool enciphered, bool checked);

// Reads the patch header of a record whose stack holds the patch metadata
// layer and moves it to the stack with the delta layer; true and nothing
// done for any other record.
bool ReadAndInitializeMetadata(FileRecord* record);
// The same with open flags passed on to the delta layer's Open (a raw open).
bool ReadAndInitializeMetadata(FileRecord* record, uint32_t passedFlags);
// The probe for a record and then for each base of its patch chain; false at
// the first failure, true at the chain's end (or a broken link).
bool ReadAndInitializeMetadataChain(FileRecord* record);

// The raw-chunk digest bytes behind count stored bytes: 16 x ceil(count /
// R), R the archive's (a view's root archive's) raw chunk size; 0 when R is
// 0 or the handle is not valid.
uint64_t GetChunkMD5Bytes(ArchiveHandle archive, uint64_t byteCount);
// A block's stored size plus its digests; 0 for an invalid handle.
uint64_t GetBlockFootprint(ArchiveHandle archive, uint32_t blockIndex);
// Whether offset lies before the last partial unit of size bytes.
bool IsBeforeLastPartialUnit(uint64_t offset, uint64_t size, uint64_t unit);

}  // namespace System_Vessa
