// The walks and archive calls beneath the setup's extractor (setup/Setup.h):
// the ".temp" and ".trash" entries, reading, extracting and opening
// archived files and nested archives.
#pragma once

#include <cstdint>
#include <string>

#include "archive/ArcFile.h"
#include "setup/Setup.h"
#include "setup/SetupLog.h"
#include "setup/UiController.h"

namespace Bootstrapper {

constexpr const char* kTempSuffix = ".temp";
constexpr const char* kTrashSuffix = ".trash";

// Walk callbacks over one level of a folder (the context of each is named
// with it); each answers false to stop the walk.
// Context: the extension (".temp" or ".trash"); deletes matching entries,
// a folder with all its contents, without following symbolic links.
bool RemoveEntryWithExtension(const Korvanta::File::DirEntry* entry);
// Context: a RenameWalk; renames "X.temp" to "X".
bool RenameTempEntry(const Korvanta::File::DirEntry* entry);
// Context: a RenameWalk; renames "X" to "X.trash" when "X.temp" exists.
bool MoveConflictingEntryAside(const Korvanta::File::DirEntry* entry);

struct RenameWalk {
    std::string folder;
    bool failed = false;
};

// Removes every entry of the folder (one level) whose extension is `extension`.
bool RemoveEntriesWithExtension(const std::string& folder, const char* extension);

// ---------------------------------------------------------------------------
// Small operations over the archive library

// Loads the file with one zero byte behind it, keeps its text up to the
// first zero byte, then closes the archive whatever happened.
bool ReadArchivedFileAndClose(ArchiveHandle archive, const char* name, std::string* out);
bool CloseArchiveHandle(ArchiveHandle* archive);
// Throws OpenFileException when the archive does not open.
void OpenArchiveOrThrow(ArchiveHandle* out, const char* path);
// The file written to a temporary name beside the path and renamed over it,
// so a program running from the path keeps its own copy.
bool ExtractArchivedFileToPath(ArchiveHandle archive, const char* name, const char* path);
bool ExtractArchivedFileToFolder(ArchiveHandle archive, const char* name, const char* folder);
bool ExtractArchivedFiles(ArchiveHandle archive, const char* folder, int32_t* count);
bool ExtractArchiveToFolder(ArchiveHandle archive, const char* folder, int32_t* count);
bool ExtractArchiveViewToFolder(ArchiveHandle archive, const char* prefix, const char* folder,
                                int32_t* count);
// False, out unset, when the inner file is missing; OpenFileException when
// the outer archive or the nested one does not open.
bool OpenNestedArchive(ArchiveHandle* out, const char* path, const char* innerName);

}  // namespace Bootstrapper
