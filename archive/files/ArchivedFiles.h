// The public calls that open a named file of an archive (or of all open
// archives, or a plain disk file the name lookup finds), read it with repair
// and retries, load it whole, delete it, and open the compressor pseudo-file.
#pragma once

#include <cstdint>

#include "archive/handles/ArchiveHandle.h"
#include "core/iostack/BlockEntry.h"

struct ArchiveRecord;
struct HArcFile;

// Results of the open calls.
constexpr int32_t kOpenedNothing = 0;
constexpr int32_t kOpenedArchivedFile = 1;
constexpr int32_t kOpenedDiskFile = 2;

// md5: 16 bytes, all zero (or null) for any content; blockIndex may be null;
// position -1 for any. *out is null after a failure.
int32_t ArcFileOpenFileEx(ArchiveHandle archive, const char* name, const uint8_t* md5, uint32_t openFlags,
                          HArcFile** out, int32_t* blockIndex, int64_t position);
int32_t ArcFileOpenFile(ArchiveHandle archive, const char* name, uint32_t openFlags, HArcFile** out);
// Over all open archives with the library's global open flags.
int32_t ArcFileOpenFile(const char* name, const uint8_t* md5, HArcFile** out);
int32_t ArcFileOpenFile(const char* name, HArcFile** out);
// The handle's file opened again by name, or as a disk file when it has no archive.
int32_t ArcFileReopenFile(HArcFile* file, HArcFile** out);

// The record and stack of an archived file found under foundIn in archive.
bool OpenFileInArchive(const char* name, ArchiveHandle foundIn, ArchiveRecord* archive, const BlockEntry& entry,
                       int32_t blockIndex, uint32_t openFlags, HArcFile** out);
// The unnamed record behind ArcFileOpenVessaCompressor (block index -1).
bool OpenCompressorFile(ArchiveRecord* archive, const BlockEntry& entry, uint32_t openFlags, HArcFile** out);

// Reads at the handle's current position and moves it on. At or past the
// end: 0 bytes and success with a bytes-read output, failure without; the
// last-error word becomes 38 then and after a short read. A failed read is
// repaired and retried up to five times, sleeping between the retries.
bool ArcFileReadFile(HArcFile* file, void* buffer, uint32_t amount, uint32_t* bytesRead);
// The repair step of ArcFileReadFile: may put a freshly opened record (from
// an older archive) into the caller's cell.
bool RepairOpenFile(HArcFile* file);

// Files larger than this are not loaded whole (1006).
constexpr uint64_t kMaxLoadSize = 0x7FFFFFFFu;
// The whole file in a new buffer of size + extra bytes, the extra bytes
// zeroed; the caller frees it with Korvanta::Memory::Free.
bool ArcFileLoadFile(ArchiveHandle archive, const char* name, void** outBuffer, uint32_t* outSize, uint32_t extra,
                     uint32_t openFlags);
// The same into the caller's buffer of capacity bytes.
bool ArcFileLoadFileInto(ArchiveHandle archive, const char* name, void* buffer, uint64_t capacity,
                         uint32_t* outSize, uint32_t extra, uint32_t openFlags);

// Results of ArcFileDeleteFile.
constexpr int32_t kDeletedNothing = 0;
constexpr int32_t kDeletedFromArchive = 1;
constexpr int32_t kDeletedDiskFile = 2;
int32_t ArcFileDeleteFile(ArchiveHandle archive, const char* name, uint32_t lookupFlags);

// An unnamed write handle whose data go through the archive's compressing
// stack; flags are block flags and open flags in one word.
bool ArcFileOpenVessaCompressor(ArchiveHandle archive, uint32_t fileSize, uint32_t flags, HArcFile** fileOut);

// The archive last-error word after reads at or past the end.
constexpr int32_t kArchiveErrorEndOfFile = 38;
