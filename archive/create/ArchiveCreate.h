// Creating archives: an empty, writable archive in a new file, registered in
// the handle table, with its first header (and user data header) written and
// its first journal saved; the user data area of an archive; and the writer
// of raw-chunk MD5 lists.
#pragma once

#include <cstdint>

#include "archive/handles/ArchiveHandle.h"
#include "core/file/FileInfo.h"

struct ArchiveRecord;
struct HArcFile;

struct ArchiveCreateParams {
    uint32_t m_sectorSize = 4096;  // 512 << k
    uint32_t m_creationWord = 0;
    uint8_t m_compressedTables = 0;
    uint8_t m_extendedFormat = 0;   // format version 3
    int32_t m_rawChunkRequest = 0;  // above 0: one MD5 per raw chunk; 1-511 refused
    uint8_t m_sizeFileOnCommit = 1;
    uint64_t m_minimumFileSize = 0;
};

struct ArchiveCreateRequest {
    uint32_t m_openParameter = 0;
    uint32_t m_userDataSize = 0;
    uint32_t m_fileMode = 0;  // 0x407 is always added
    ArchiveCreateParams m_createParams;
    Korvanta::File::PreallocationRequest m_preallocation;
};

// Whether creation takes these parameters: a sector size of 512 << k and no
// raw chunk size of 1 to 511.
bool AreCreateParamsAccepted(const ArchiveCreateParams& params);

// params null: the defaults. *archiveOut is 0 on failure.
bool ArcFileCreateArchive(const char* path, uint32_t openParameter, uint32_t userDataSize,
                          ArchiveHandle* archiveOut, const ArchiveCreateParams* params);
bool ArcFileCreateArchiveEx(const char* path, ArchiveHandle* archiveOut, const ArchiveCreateRequest* request);
// The record over the new file (the caller keeps its own reference).
bool CreateArchiveRecord(HArcFile* file, const char* path, uint32_t openParameter, uint32_t userDataSize,
                         ArchiveHandle* archiveOut, const ArchiveCreateParams* params);
// The MD5 of each chunkSize bytes of buffer[0, dataSize) written, 16 bytes
// each, at offset; the buffer's start is overwritten with them.
bool WriteChunkMD5s(HArcFile* file, uint8_t* buffer, uint64_t offset, uint64_t dataSize, uint32_t chunkSize);
bool ArcFileCreateArchiveUserData(ArchiveHandle archive, uint32_t size, HArcFile** fileOut);
void InitArchiveCreateRequest(ArchiveCreateRequest* request);
// The header's archive size and both table positions become the archive end.
void ResetHeaderTablePositions(ArchiveRecord* archive);
