// Questions about a named file, asked of one archive or (handle 0) of all
// open archives: its lookup status, its block entry and where it lies, its
// deletion marker, which of two names ranks higher, its stored signature,
// and marking its stored bytes for download again.
#pragma once

#include <cstdint>

#include "archive/handles/ArchiveHandle.h"
#include "core/iostack/BlockEntry.h"

struct ArchiveRecord;

namespace Korvanta::File {
struct FileHandle;
}

// Where a file was found: the archive handle, the storage handle of that
// archive's file and a copy of the file's block entry.
struct FileLocation {
    ArchiveHandle m_archive = 0;
    Korvanta::File::FileHandle* m_storage = nullptr;
    BlockEntry m_block{};
};

// The lookup answers status 4.
bool HasDeletionMarker(ArchiveHandle archive, const char* name, uint32_t lookupFlags);
// The lookup status, 4 reported as 0; the found archive and block index when asked.
int32_t GetFileStatus(ArchiveHandle archive, const char* name, const uint8_t* md5, uint32_t lookupFlags,
                      ArchiveHandle* foundArchive, int32_t* blockIndex, int64_t position);
// Status 1 with a copy of the block entry; *outRecord keeps its reference
// (the caller releases it), none is kept on failure.
bool LookupFileBlockEntry(ArchiveHandle archive, const char* name, const uint8_t* md5, uint32_t lookupFlags,
                          ArchiveHandle* foundArchive, ArchiveRecord** outRecord, BlockEntry* entry);
// LookupFileBlockEntry into the location: its archive handle when it has
// none, and the found archive's storage handle.
bool LocateFile(ArchiveHandle archive, const char* name, const uint8_t* md5, uint32_t lookupFlags,
                FileLocation* location);
// The file's stored bytes and their chunk MD5s marked remote in the
// streamed file of the archive's path.
bool MakeFileRemoteByName(ArchiveHandle archive, const char* name);
// False when a is not found; true when b is not found or b's archive ranks
// below a's by priority, then open serial.
bool CompareArchiveRanks(const char* a, const char* b);

// Stores the signature in the signature map of the archive where the file
// is found over all open archives (the map is made on first need) and sets
// the file's block signature flag.
bool SetFileSignature(const char* name, const uint8_t signature[16]);
