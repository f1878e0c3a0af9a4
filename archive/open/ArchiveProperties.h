// The per-archive property calls. Each looks the record up with a reference
// (setters and the checksum-flag calls also hold the archive lock); an
// invalid handle gives the default noted and error 6.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/compression/CompressionTypes.h"
#include "archive/handles/ArchiveHandle.h"

struct HArcFile;

// Default "".
bool ArcFileGetArchiveName(ArchiveHandle handle, char* buffer, size_t size);
// "%s#%s" (name, view prefix) for a view, the prefix alone for a directory
// archive, else the name. Default "".
bool ArcFileGetArchiveDisplayName(ArchiveHandle handle, char* buffer, size_t size);
// out: the archive has a file (it is not a directory archive); the call
// answers true even for an invalid handle (out false).
bool ArcFileHasArchiveFile(ArchiveHandle handle, bool* out);
bool ArcFileIsView(ArchiveHandle handle, bool* out);
bool ArcFileHasTables(ArchiveHandle handle);
// A new handle holding one more reference of the archive's file.
bool ArcFileGetArchiveFile(ArchiveHandle handle, HArcFile** outFile);
uint64_t ArcFileGetArchiveSize(ArchiveHandle handle);
uint32_t ArcFileGetBlockCount(ArchiveHandle handle);
uint32_t ArcFileGetFormatVersion(ArchiveHandle handle);
uint32_t ArcFileGetHeaderSize(ArchiveHandle handle);
// Default 4096.
uint32_t ArcFileGetSectorSize(ArchiveHandle handle);
// 0 unless the header is 208 bytes.
uint32_t ArcFileGetRawChunkSize(ArchiveHandle handle);
int32_t ArcFileGetRawChunkRequest(ArchiveHandle handle);
bool ArcFileGetBaseOffset(ArchiveHandle handle, int64_t* out);
bool ArcFileGetPriority(ArchiveHandle handle, int32_t* out);
bool ArcFileHasDeltaBits(ArchiveHandle handle);
uint16_t ArcFileGetLocale(ArchiveHandle handle);
void ArcFileSetLocale(ArchiveHandle handle, uint16_t locale);
void ArcFileSetPlatform(ArchiveHandle handle, uint8_t platform);
bool ArcFileGetChecksumFlags(ArchiveHandle handle, uint32_t* out);
bool ArcFileSetChecksumFlags(ArchiveHandle handle, uint32_t value);
void ArcFileSetCompression(ArchiveHandle handle, uint32_t count, const CompressionPass* passes);
uint32_t ArcFileGetUserValue(ArchiveHandle handle);
void ArcFileSetUserValue(ArchiveHandle handle, uint32_t value);
// include true: one exclusion fewer; false: one more.
bool ArcFileExcludeFromSearch(ArchiveHandle handle, bool include);
// Whether the file holds the whole archive (and, for a streamed file larger
// than the archive, whether the tail behind it is complete).
bool ArcFileIsArchiveComplete(ArchiveHandle handle);
// True without a file.
bool ArcFileFlushArchive(ArchiveHandle handle);
void ArcFileReopenArchiveFile(ArchiveHandle handle);
// byteCount + 16 per raw chunk (of the archive or, for a view, its parent).
int64_t AddChunkMD5Overhead(int64_t byteCount, ArchiveHandle handle);

// The archive's user data block as a file ("(user data)" in directory
// archives and views). 2 when there is none.
bool ArcFileOpenArchiveUserData(ArchiveHandle handle, HArcFile** outFile);
