// The calls that open archives: from a path (a file or a directory), from an
// already opened file, a directory used as an archive, a view of a
// sub-directory of an open archive, and the close that drops uncommitted
// changes. Each writes the new handle (or 0) to outHandle.
#pragma once

#include <cstdint>

#include "archive/handles/ArchiveHandle.h"

struct HArcFile;

// Error codes of the open calls that have no names of their own.
constexpr int32_t kOpenErrorOpenFailed = 2012;     // the file could not be opened or is locked
constexpr int32_t kOpenErrorOutOfHandles = 2201;  // all archive slots are busy

// A missing relative path is looked for in the library's base path. Flags:
// archive open flags (ArchiveOpenFlags.h). 2 when there is nothing to open,
// 2012 when the file exists but cannot be opened or is locked.
bool ArcFileOpenArchive(const char* path, int32_t priority, uint32_t flags, ArchiveHandle* outHandle);
// The second half for an opened file: the record takes its own reference of
// the file, the caller keeps its own.
bool OpenArchiveFromFile(HArcFile* file, const char* name, int32_t priority, uint32_t flags,
                         ArchiveHandle* outHandle);
// A directory as an archive: no header and no tables; lookups find the plain
// files below it.
bool OpenDirectoryArchive(const char* path, int32_t priority, uint32_t flags, ArchiveHandle* outHandle);
// A view always hangs directly below a file archive: a view of a view joins
// the prefixes, and a view of a directory archive opens the joined folder.
bool ArcFileOpenArchiveView(ArchiveHandle parent, const char* subPath, int32_t priority,
                            ArchiveHandle* outHandle);
// Closes without writing back what was changed and not yet committed.
bool ArcFileCloseArchiveDiscardingChanges(ArchiveHandle handle);
