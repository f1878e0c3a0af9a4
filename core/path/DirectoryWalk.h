// Korvanta::File walks over a folder: one level with a function per entry,
// and the recursive deletion of a folder's contents or of the whole tree.
#pragma once

#include "core/file/FileInfo.h"

namespace Korvanta::File {

// Hands each file to the function as the listing meets it, then each
// sub-folder in listing order; the entries' context is userData. False when
// the folder cannot be listed or the function answered false.
bool ForEachDirectoryEntry(const char* directory, void* userData, DirCallback function,
                           bool doNotFollowLinks);

// Deletes everything below the folder without following symbolic links (a
// link is removed, never what it leads to); with force, read-only files are
// made writable first. Keeps going after a failed entry; true only when
// everything went.
bool DeleteDirectoryContents(const char* directory, bool force);
// DeleteDirectoryContents, then the folder itself.
bool DeleteDirectoryTree(const char* directory, bool force);

}  // namespace Korvanta::File
