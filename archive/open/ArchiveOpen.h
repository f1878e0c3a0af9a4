// The internal halves of the open calls (ArcFile.h): an archive from an
// already opened file, and a directory used as an archive.
#pragma once

#include <cstdint>

#include "archive/ArcFile.h"

struct HArcFile;

// The second half for an opened file: the record takes its own reference of
// the file, the caller keeps its own.
bool OpenArchiveFromFile(HArcFile* file, const char* name, int32_t priority, uint32_t flags,
                         ArchiveHandle* outHandle);
// A directory as an archive: no header and no tables; lookups find the plain
// files below it.
bool OpenDirectoryArchive(const char* path, int32_t priority, uint32_t flags, ArchiveHandle* outHandle);
