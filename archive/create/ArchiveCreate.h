// The steps of creating archives (the calls themselves are in the public
// header): the parameter check, the record over the new file, the header's
// table positions and the writer of raw-chunk MD5 lists.
#pragma once

#include <cstdint>

#include "archive/ArcFile.h"

struct ArchiveRecord;
struct HArcFile;

// Whether creation takes these parameters: a sector size of 512 << k and no
// raw chunk size of 1 to 511.
bool AreCreateParamsAccepted(const ArchiveCreateParams& params);

// The header's archive size and both table positions become the archive end.
void ResetHeaderTablePositions(ArchiveRecord* archive);

// The record over the new file (the caller keeps its own reference).
bool CreateArchiveRecord(HArcFile* file, const char* path, uint32_t openParameter, uint32_t userDataSize,
                         ArchiveHandle* archiveOut, const ArchiveCreateParams* params);
// The MD5 of each chunkSize bytes of buffer[0, dataSize) written, 16 bytes
// each, at offset; the buffer's start is overwritten with them.
bool WriteChunkMD5s(HArcFile* file, uint8_t* buffer, uint64_t offset, uint64_t dataSize, uint32_t chunkSize);
