// The HArcFile accessors of the open calls' callers that read the record's
// block entry copy, position and archive handles; all safe on a null handle
// or an empty cell, which give the value noted.
#pragma once

#include <cstdint>

#include "archive/handles/ArchiveHandle.h"

struct HArcFile;

namespace Korvanta::File {
struct FileHandle;
}

namespace HArcFileAccessors {

// The data position; 0.
uint64_t GetPosition(HArcFile* handle);
// The stored size; all bits set.
uint64_t GetStoredSize(HArcFile* handle);
uint32_t GetStoredSize32(HArcFile* handle);
// Block flags; 0.
uint32_t GetFlags(HArcFile* handle);
// The file time; 0. The pair form answers true when the time is not 0.
uint64_t GetFileTime(HArcFile* handle);
bool GetFileTime(HArcFile* handle, uint32_t* low, uint32_t* high);
// Block flag 0x200; false.
bool GetCompressedFlag(HArcFile* handle);
uint32_t GetCRC32(HArcFile* handle);
uint8_t GetDeltaFlag(HArcFile* handle);
// The position of sequential reads and writes; -1 / nothing.
int64_t GetCurrentOffset(HArcFile* handle);
void SetCurrentOffset(HArcFile* handle, int64_t offset);
// The chunk-validation state's base offset.
void SetValidationBase(HArcFile* handle, int64_t baseOffset);
// The storage entry of the file's archive; null.
Korvanta::File::FileHandle* GetArchiveStorageEntry(HArcFile* handle);
// The owning archive's handle; true when not 0.
bool GetArchiveHandle(HArcFile* handle, ArchiveHandle* out);
// The archive the file was found in, else the owning one; true when not 0.
bool GetFoundInHandle(HArcFile* handle, ArchiveHandle* out);
void SetFoundInHandle(HArcFile* handle, ArchiveHandle foundIn);
// Deletes the file's I/O handler and clears it.
void DeleteIOHandler(HArcFile* handle);

}  // namespace HArcFileAccessors
