// Copying a file of one archive into another writable archive: the fast
// copy moves the stored bytes unchanged and takes the block entry's
// attributes along; the slow copy reads the decoded data and writes them
// through the destination's compressing path. The public copy tries the
// fast way first.
#pragma once

#include <cstdint>

#include "archive/handles/ArchiveHandle.h"

struct HArcFile;

// The most bytes one step of a copy moves.
constexpr uint32_t kCopyChunkSize = 0x20000;

bool ArcFileCopyFile(HArcFile* sourceFile, ArchiveHandle destArchive, const char* name, uint32_t flags,
                     uint32_t startLow, uint32_t startHigh);
bool InternalCopyFileFast(HArcFile* sourceFile, ArchiveHandle destArchive, const char* name, uint32_t flags,
                          uint32_t startLow, uint32_t startHigh);
bool InternalCopyFileSlow(HArcFile* sourceFile, ArchiveHandle destArchive, const char* name, uint32_t flags,
                          bool copyTime, uint32_t startLow, uint32_t startHigh);
// Only a whole, plain (neither enciphered nor patch) file between two
// archives of their own with the same sector size.
bool CanCopyFast(HArcFile* sourceFile, ArchiveHandle destArchive, uint32_t flags, uint32_t startLow,
                 uint32_t startHigh);

namespace System_Vessa {
bool CopyFileFast(HArcFile* sourceFile, ArchiveHandle destArchive, const char* name, uint32_t flags);
}  // namespace System_Vessa
