// The archive extractor: the ".temp" extraction, the commit by renames, the
// verification by size and MD5, and the clean-up walks over the target
// folder. Entry names come from the archive and are refused when they would
// leave the target folder.
#include "setup/ArchiveExtractor.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/file/File.h"
#include "core/hash/MD5.h"
#include "core/iostack/HArcFile.h"
#include "core/memory/Memory.h"
#include "core/path/Path.h"
#include "setup/BootstrapperException.h"
#include "setup/DiskDigests.h"

namespace Bootstrapper {
namespace {

using Korvanta::File::DirEntry;

struct NameList {
    std::vector<std::string> names;
};

bool CollectName(const DirEntry* entry) {
    static_cast<NameList*>(entry->m_context)->names.emplace_back(entry->m_name);
    return true;
}

// One level of the folder; renaming while the listing runs could make it
// skip or repeat entries, so the walks act on a list taken first.
std::vector<std::string> ListFolder(const std::string& folder) {
    NameList list;
    Korvanta::File::ProcessDirFast(folder.c_str(), &list, CollectName, true);
    return list.names;
}

// The archive keeps no file modes: a bundle's programs are the files in its
// "Contents/MacOS" folder, and only they become executable. A name starts
// inside the bundle when the extraction's prefix is the bundle itself.
bool IsBundleProgram(const char* name) {
    // Backslashes count as slashes, so Foo.app\Contents\MacOS\Foo matches, as does
    // Contents/MacOS/Foo. The folder name must be whole: MyContents/MacOS/Foo passes neither test.
    std::string path = name;
    for (char& c : path) {
        c = c == '\\' ? '/' : c;
    }
    return path.rfind("Contents/MacOS/", 0) == 0 || path.find("/Contents/MacOS/") != std::string::npos;
}

// The comparison is exact and minds case: a name ending in .TEMP does not count as .temp.
bool HasExtension(const char* name, const char* extension) {
    return std::strcmp(Korvanta::Path::FindExtension(name), extension) == 0;
}

// The name as a relative disk name with '/' separators, or empty when it
// would leave the target folder; a trailing separator, which marks an
// archived empty folder, is dropped and reported.
std::string ContainedName(const char* name, bool* isFolderMarker) {
    // A null name is handled as an empty one, and both come back empty, which the callers read as
    // refused.
    std::string relative = name != nullptr ? name : "";
    *isFolderMarker = false;
    // Taken off before the containment test: Data/Empty/ becomes Data/Empty with the flag set, and
    // a lone separator becomes empty.
    if (!relative.empty() && Korvanta::Path::IsSeparator(relative.back())) {
        relative.pop_back();
        *isFolderMarker = true;
    }
    if (!Korvanta::Path::IsContainedName(relative.c_str())) {
        return {};
    }
    for (char& c : relative) {
        if (c == '\\') {
            c = '/';
        }
    }
    return relative;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    std::string path = folder;
    if (path.empty() || !Korvanta::Path::IsSeparator(path.back())) {
        path += '/';
    }
    return path + name;
}

// Removes a file, a link (never what it points at) or a folder with all it holds.
bool RemoveWithoutFollowingLinks(const std::string& path) {
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(path), error);
    return !error;
}

bool DirEntryRun(const DirEntry* entry, const std::string& folder, bool (*step)(const DirEntry*)) {
    DirEntry copy = *entry;
    copy.m_directory = folder.c_str();
    return step(&copy);
}

struct ExtensionWalk {
    const char* extension;
};

}  // namespace

// ---------------------------------------------------------------------------
// Walk callbacks

bool RemoveEntryWithExtension(const DirEntry* entry) {
    const auto* walk = static_cast<const ExtensionWalk*>(entry->m_context);
    // Entries with another extension are left alone and answer true; false means only that a
    // removal failed.
    if (!HasExtension(entry->m_name, walk->extension)) {
        return true;
    }
    return RemoveWithoutFollowingLinks(JoinPath(entry->m_directory, entry->m_name));
}

// Turns Data.temp into Data. The plain name has to be free by then, which the walk with
// MoveConflictingEntryAside sees to first; a failed move is noted in the walk and stops it.
bool RenameTempEntry(const DirEntry* entry) {
    auto* walk = static_cast<RenameWalk*>(entry->m_context);
    if (!HasExtension(entry->m_name, kTempSuffix)) {
        return true;
    }
    const std::string from = JoinPath(walk->folder, entry->m_name);
    const std::string to = from.substr(0, from.size() - std::strlen(kTempSuffix));
    if (!Korvanta::File::Move(from.c_str(), to.c_str())) {
        walk->failed = true;
        return false;
    }
    return true;
}

// Moves an entry aside only when a new one waits for its name: Data goes to Data plus the trash
// suffix if Data.temp exists. Data.temp itself stays as long as there is no Data.temp.temp.
bool MoveConflictingEntryAside(const DirEntry* entry) {
    auto* walk = static_cast<RenameWalk*>(entry->m_context);
    const std::string path = JoinPath(walk->folder, entry->m_name);
    if (Korvanta::File::GetPathType((path + kTempSuffix).c_str()) == Korvanta::File::kPathMissing) {
        return true;
    }
    if (!Korvanta::File::Move(path.c_str(), (path + kTrashSuffix).c_str())) {
        walk->failed = true;
        return false;
    }
    return true;
}

// Looks at the folder's top level only, but a matching folder goes with its whole content. A
// failure does not stop the loop: the rest is still tried and the answer becomes false.
bool RemoveEntriesWithExtension(const std::string& folder, const char* extension) {
    ExtensionWalk walk{extension};
    bool removed = true;
    for (const std::string& name : ListFolder(folder)) {
        DirEntry entry{folder.c_str(), name.c_str(), &walk, 0};
        if (!RemoveEntryWithExtension(&entry)) {
            removed = false;
        }
    }
    return removed;
}

namespace {

// Runs a rename step over every entry of the folder; false at the first failure.
bool RenameWalkOver(const std::string& folder, bool (*step)(const DirEntry*)) {
    RenameWalk walk{folder, false};
    for (const std::string& name : ListFolder(folder)) {
        DirEntry entry{folder.c_str(), name.c_str(), &walk, 0};
        if (!DirEntryRun(&entry, folder, step)) {
            break;
        }
    }
    return !walk.failed;
}

}  // namespace

// ---------------------------------------------------------------------------
// The extractor

ArchiveExtractor::ArchiveExtractor(std::string targetFolder, ArchiveHandle archive, UiController* ui,
                                   SetupLog* log)
    : m_targetFolder(std::move(targetFolder)), m_archive(archive), m_ui(ui), m_log(log) {}

// The extractor owns the archive handle, including a view that openEnumerator has put in its
// place.
ArchiveExtractor::~ArchiveExtractor() {
    if (m_archive != 0) {
        ArcFileCloseArchive(m_archive);
    }
}

void ArchiveExtractor::log(const char* line) {
    if (m_log != nullptr) {
        m_log->writeLine(line);
    }
}

std::string ArchiveExtractor::checkedName(const char* name, bool* isFolderMarker) {
    std::string relative = ContainedName(name, isFolderMarker);
    if (relative.empty() && m_log != nullptr) {
        m_log->printf("Refused archive entry outside the target folder: %s", name != nullptr ? name : "");
    }
    return relative;
}

bool ArchiveExtractor::openEnumerator(const char* prefix, Korvanta::Vessa::Enumerator** out) {
    *out = nullptr;
    // A prefix narrows the extractor for good: the view replaces the archive handle, so later
    // calls work from the view. A null or empty prefix keeps the handle as it is.
    if (prefix != nullptr && *prefix != '\0') {
        ArchiveHandle view = 0;
        if (m_archive != 0) {
            ArcFileOpenArchiveView(m_archive, prefix, 2, &view);
            ArcFileCloseArchive(m_archive);
        }
        // Stored even when no view was opened: the old handle is closed by now, and a zero here
        // raises the exception below and keeps the destructor from closing it twice.
        m_archive = view;
    }
    // Without a target folder the names would land below the root.
    if (m_archive == 0 || m_targetFolder.empty()) {
        throw ExtractionFailedException();
    }
    return ArcFileOpenArchiveEnumerator(m_archive, "",
                                        kEnumerateRecursive | kEnumerateFiles | kEnumerateDirectories, out);
}

void ArchiveExtractor::extract(const char* prefix) {
    // Leftovers must go first: the commit renames every .temp entry it finds at the folder's top
    // level, so an old one would be put in place along with the new files.
    RemoveEntriesWithExtension(m_targetFolder, kTempSuffix);
    RemoveEntriesWithExtension(m_targetFolder, kTrashSuffix);
    Korvanta::Vessa::Enumerator* enumerator = nullptr;
    if (!openEnumerator(prefix, &enumerator)) {
        return;
    }
    // Closes the enumerator on every way out, also when an entry or the commit throws.
    struct Closer {
        Korvanta::Vessa::Enumerator* enumerator;
        ~Closer() { ArcFileCloseArchiveEnumerator(enumerator); }
    } closer{enumerator};
    extractEntries(enumerator);
    // A cancel leaves the ".temp" trees for the next run to remove.
    if (m_ui == nullptr || !m_ui->isCancelled()) {
        // The answer is not used: old files that could not be deleted do not undo an extraction
        // already in place, and the next run tries them again.
        commit();
    }
}

void ArchiveExtractor::extractEntries(Korvanta::Vessa::Enumerator* enumerator) {
    char name[kNameBufferSize];
    // Cancel is polled between entries, so a file once begun is finished. The loop then returns as
    // at the end of the archive, and extract has to ask again before the commit.
    while (m_ui == nullptr || !m_ui->isCancelled()) {
        const int32_t result = ArcFileEnumeratorNext(enumerator, name, sizeof name);
        if (result == kEnumerateEnd) {
            return;
        }
        if (result == kEnumerateFile) {
            extractFile(name);
        } else if (result == kEnumerateDirectory) {
            createFolder(name);
        } else {
            log("Error while enumerating archive.");
            throw ExtractionFailedException();
        }
    }
}

std::string ArchiveExtractor::makeTempPath(const char* name) {
    bool folderMarker = false;
    const std::string relative = checkedName(name, &folderMarker);
    if (relative.empty()) {
        throw ExtractionFailedException();
    }
    const size_t separator = relative.find('/');
    std::string path;
    if (separator == std::string::npos) {
        path = JoinPath(m_targetFolder, relative + kTempSuffix);
    } else {
        path = JoinPath(m_targetFolder,
                        relative.substr(0, separator) + kTempSuffix + relative.substr(separator));
    }
    // A cut path could name another file: refuse it instead.
    if (path.size() >= kPathSize) {
        if (m_log != nullptr) {
            m_log->printf("Refused archive entry with a path too long: %s", name);
        }
        throw ExtractionFailedException();
    }
    return path;
}

void ArchiveExtractor::createParentFolder(const char* path) {
    // Large enough for any path makeTempPath passes on, as it refuses lengths of kPathSize and
    // more.
    char parent[kPathSize];
    Korvanta::Path::Split(path, parent, sizeof parent, nullptr, 0);
    Korvanta::Path::RemoveTrailingSeparator(parent);
    if (parent[0] == '\0') {
        return;
    }
    // A failed creation is accepted when the folder is there anyway; only a path that is no folder
    // afterwards is an error.
    if (!Korvanta::File::CreateDirectory(parent, true, false) && !Korvanta::File::IsDirectory(parent)) {
        throw DirectoryCreationFailedException(parent);
    }
}

void ArchiveExtractor::createFolder(const char* name) {
    const std::string path = makeTempPath(name);
    if (!Korvanta::File::CreateDirectory(path.c_str(), true, false) &&
        !Korvanta::File::IsDirectory(path.c_str())) {
        throw DirectoryCreationFailedException(path.c_str());
    }
}

void ArchiveExtractor::extractFile(const char* name) {
    const size_t length = std::strlen(name);
    if (length != 0 && Korvanta::Path::IsSeparator(name[length - 1])) {
        // An archived empty folder: a name ending in a separator.
        createFolder(name);
        return;
    }
    const std::string tempPath = makeTempPath(name);
    void* buffer = nullptr;
    uint32_t size = 0;
    // Holds the first problem instead of throwing it: the steps after the parent folder's creation
    // are skipped once it is set, and the raise comes at the end, after the file has been
    // released.
    std::unique_ptr<BootstrapperException> pending;
    // The whole entry is loaded into memory before its file is created, and its size drives the
    // space check and the file's creation.
    if (!ArcFileLoadFile(m_archive, name, &buffer, &size, 0, 0)) {
        pending = std::make_unique<OpenFileException>();
    }
    struct BufferFree {
        void* buffer;
        ~BufferFree() { Korvanta::Memory::Free(buffer); }
    } bufferFree{buffer};
    createParentFolder(tempPath.c_str());
    if (!pending) {
        char parent[kPathSize];
        Korvanta::Path::Split(tempPath.c_str(), parent, sizeof parent, nullptr, 0);
        // Asked of the parent, which exists by now; room for exactly the size is enough.
        if (Korvanta::File::GetFreeSpace(parent) < size) {
            pending = std::make_unique<InsufficientDiskException>();
        }
    }
    if (!pending) {
        HArcFile* file = nullptr;
        if (!ArcFileCreateFile(0, tempPath.c_str(), size, kCreateReplaceExisting | kCreateDiskFile, &file)) {
            pending = std::make_unique<FileCreationFailedException>(tempPath.c_str());
        } else {
            if (size != 0 && !ArcFileWriteFile(file, buffer, size)) {
                pending = std::make_unique<WriteFileException>();
            }
            // Released before the mode change and before the raise, whether or not the write
            // worked.
            HArcFile::Release(file);
            if (!pending && IsBundleProgram(name) && chmod(tempPath.c_str(), 0755) != 0) {
                pending = std::make_unique<FileCreationFailedException>(tempPath.c_str());
            }
        }
    }
    if (pending) {
        pending->raise();
    }
}

// Three steps in a fixed order: old entries step aside, new ones take their names, and only then
// is the old content deleted. With Data and Data.temp on the disk, Data becomes the trash copy and
// Data.temp becomes Data. A rename that fails throws before the old content is removed.
bool ArchiveExtractor::commit() {
    if (!RenameWalkOver(m_targetFolder, MoveConflictingEntryAside)) {
        throw IOFailedException("Failed to rename conflicting files or folders..");
    }
    if (!RenameWalkOver(m_targetFolder, RenameTempEntry)) {
        throw IOFailedException("Failed to rename temporary files or folders..");
    }
    // False only says that some old content is still there; the new files are in place.
    return RemoveEntriesWithExtension(m_targetFolder, kTrashSuffix);
}

// An archive whose enumerator does not open verifies as false, while a missing archive or target
// folder throws from openEnumerator.
bool ArchiveExtractor::verify(const char* prefix) {
    Korvanta::Vessa::Enumerator* enumerator = nullptr;
    if (!openEnumerator(prefix, &enumerator)) {
        return false;
    }
    const bool verified = verifyEntries(enumerator);
    ArcFileCloseArchiveEnumerator(enumerator);
    return verified;
}

bool ArchiveExtractor::verifyEntries(Korvanta::Vessa::Enumerator* enumerator) {
    // The names first, so that the files' digests can be worked out ahead
    // while the entries are checked in the archive's order.
    struct Entry {
        int32_t result;
        std::string name;
        size_t digest;  // index among the digested paths; SIZE_MAX: none
    };
    std::vector<Entry> entries;
    std::vector<std::string> paths;
    char name[kNameBufferSize];
    for (;;) {
        if (m_ui != nullptr && m_ui->isCancelled()) {
            // A cancel answers true, so true is no proof of a match unless the caller also asks
            // for the cancel.
            return true;
        }
        const int32_t result = ArcFileEnumeratorNext(enumerator, name, sizeof name);
        Entry entry{result, result == kEnumerateFile || result == kEnumerateDirectory ? name : "", SIZE_MAX};
        if (result == kEnumerateFile) {
            bool folderMarker = false;
            // ContainedName rather than checkedName: a refused name is logged once, when the
            // second loop reaches it.
            const std::string relative = ContainedName(name, &folderMarker);
            if (!relative.empty() && !folderMarker) {
                // For a file, a folder and another file the entries get 0, SIZE_MAX and 1: folders
                // take no place in the list.
                entry.digest = paths.size();
                paths.push_back(JoinPath(m_targetFolder, relative));
            }
        }
        // The closing result is kept as well, an error included, so the second loop meets it in
        // its place after the entries before it.
        entries.push_back(std::move(entry));
        if (result != kEnumerateFile && result != kEnumerateDirectory) {
            break;
        }
    }
    DiskDigests digests(std::move(paths));
    bool anyEntry = false;
    for (const Entry& entry : entries) {
        if (m_ui != nullptr && m_ui->isCancelled()) {
            return true;
        }
        if (entry.result == kEnumerateEnd) {
            // A tree the archive does not hold verifies nothing on the disk.
            return anyEntry;
        }
        anyEntry = true;
        if (entry.result == kEnumerateFile) {
            // Without a digest the name is a folder marker or was refused; verifyFile settles
            // either without reading a file.
            const bool verified = entry.digest == SIZE_MAX
                                      ? verifyFile(entry.name.c_str())
                                      : matchesArchive(entry.name.c_str(), digests.Take(entry.digest));
            if (!verified) {
                return false;
            }
        } else if (entry.result == kEnumerateDirectory) {
            bool folderMarker = false;
            const std::string relative = checkedName(entry.name.c_str(), &folderMarker);
            if (relative.empty() ||
                !Korvanta::File::IsDirectory(JoinPath(m_targetFolder, relative).c_str())) {
                return false;
            }
        } else {
            log("Error while enumerating archive.");
            return false;
        }
    }
    return true;
}

bool ArchiveExtractor::verifyFile(const char* name) {
    bool folderMarker = false;
    const std::string relative = checkedName(name, &folderMarker);
    if (relative.empty()) {
        return false;
    }
    const std::string path = JoinPath(m_targetFolder, relative);
    if (folderMarker) {
        return Korvanta::File::IsDirectory(path.c_str());
    }
    return matchesArchive(name, DigestDiskFile(path));
}

bool ArchiveExtractor::matchesArchive(const char* name, const DiskDigest& disk) {
    static const uint8_t kZero[Korvanta::Hash::kMD5DigestSize] = {};
    // A disk digest made only of zero bytes never matches, whatever the archive holds.
    if (std::memcmp(disk.m_md5, kZero, sizeof kZero) == 0) {
        return false;
    }
    HArcFile* file = nullptr;
    if (ArcFileOpenFile(m_archive, name, 0, &file) == kOpenedNothing || file == nullptr) {
        return false;
    }
    uint8_t stored[Korvanta::Hash::kMD5DigestSize] = {};
    // Size first, then the stored digest: a wrong size or an entry whose MD5 cannot be had ends
    // the comparison as a mismatch.
    const bool matches = ArcFileGetFileSize(file) == disk.m_size &&
                         HArcFileAccessors::GetFileMD5(file, stored) &&
                         std::memcmp(stored, disk.m_md5, sizeof stored) == 0;
    HArcFile::Release(file);
    return matches;
}

}  // namespace Bootstrapper
