// ArchiveExtractor: copies a tree out of an installer archive so that an
// existing installation is replaced only once the whole new tree is on disk
// (".temp" trees, old entries moved aside as ".trash", then renamed), and
// checks an extracted tree against the archive by size and MD5.
#pragma once

#include <cstdint>
#include <string>

#include "archive/ArcFile.h"
#include "setup/SetupLog.h"
#include "setup/UiController.h"

namespace Bootstrapper {

constexpr const char* kTempSuffix = ".temp";
constexpr const char* kTrashSuffix = ".trash";

class ArchiveExtractor {
public:
    // Entry names are read into buffers of this size.
    static constexpr uint32_t kNameBufferSize = 1025;
    static constexpr size_t kPathSize = 2048;

    // Takes the archive handle over: it is closed when the extractor goes.
    ArchiveExtractor(std::string targetFolder, ArchiveHandle archive, UiController* ui, SetupLog* log);
    ~ArchiveExtractor();
    ArchiveExtractor(const ArchiveExtractor&) = delete;
    ArchiveExtractor& operator=(const ArchiveExtractor&) = delete;

    void extract(const char* prefix);
    // False for any missing, unreadable or different entry, and for a tree
    // the archive does not hold; never throws for a mismatch.
    bool verify(const char* prefix);

    // Replaces the archive by the view of a non-empty prefix, then opens an
    // enumerator over the whole view. Throws ExtractionFailedException when
    // there is no archive (or view) to enumerate.
    bool openEnumerator(const char* prefix, Korvanta::Vessa::Enumerator** out);
    void extractEntries(Korvanta::Vessa::Enumerator* enumerator);
    void extractFile(const char* name);
    void createFolder(const char* name);
    void createParentFolder(const char* path);
    // The disk path of an entry with ".temp" behind its first component.
    std::string makeTempPath(const char* name);
    bool commit();
    bool verifyEntries(Korvanta::Vessa::Enumerator* enumerator);
    bool verifyFile(const char* name);

    const std::string& targetFolder() const { return m_targetFolder; }
    ArchiveHandle archive() const { return m_archive; }

private:
    // The name as a relative disk name, or empty when it would leave the
    // target folder (absolute, "..", empty parts); a trailing separator,
    // which marks an archived empty folder, is dropped and reported.
    std::string checkedName(const char* name, bool* isFolderMarker);
    void log(const char* line);

    std::string m_targetFolder;
    ArchiveHandle m_archive;
    UiController* m_ui;
    SetupLog* m_log;
};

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
