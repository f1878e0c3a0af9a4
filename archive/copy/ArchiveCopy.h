// The two ways ArcFileCopyFile copies: the fast copy moves the stored bytes
// unchanged and takes the block entry's attributes along; the slow copy
// reads the decoded data and writes them through the destination's
// compressing path.
#pragma once

#include <cstdint>

#include "archive/ArcFile.h"

struct HArcFile;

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
