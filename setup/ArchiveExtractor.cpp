// The archive extractor: the ".temp" extraction, the commit by renames, the
// verification by size and MD5, and the clean-up walks over the target
// folder. Entry names come from the archive and are refused when they would
// leave the target folder.
#include "setup/ArchiveExtractor.h"

#include <sys/stat.h>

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
    std::string path = name;
    for (char& c : path) {
        c = c == '\\' ? '/' : c;
    }
    return path.rfind("Contents/MacOS/", 0) == 0 || path.find("/Contents/MacOS/") != std::string::npos;
}

bool HasExtension(const char* name, const char* extension) {
    return std::strcmp(Korvanta::Path::FindExtension(name), extension) == 0;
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
    if (!HasExtension(entry->m_name, walk->extension)) {
        return true;
    }
    return RemoveWithoutFollowingLinks(JoinPath(entry->m_directory, entry->m_name));
}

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
    std::string relative = name != nullptr ? name : "";
    *isFolderMarker = false;
    if (!relative.empty() && Korvanta::Path::IsSeparator(relative.back())) {
        relative.pop_back();
        *isFolderMarker = true;
    }
    if (!Korvanta::Path::IsContainedName(relative.c_str())) {
        if (m_log != nullptr) {
            m_log->printf("Refused archive entry outside the target folder: %s", name != nullptr ? name : "");
        }
        return {};
    }
    for (char& c : relative) {
        if (c == '\\') {
            c = '/';
        }
    }
    return relative;
}

bool ArchiveExtractor::openEnumerator(const char* prefix, Korvanta::Vessa::Enumerator** out) {
    *out = nullptr;
    if (prefix != nullptr && *prefix != '\0') {
        ArchiveHandle view = 0;
        if (m_archive != 0) {
            ArcFileOpenArchiveView(m_archive, prefix, 2, &view);
            ArcFileCloseArchive(m_archive);
        }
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
    RemoveEntriesWithExtension(m_targetFolder, kTempSuffix);
    RemoveEntriesWithExtension(m_targetFolder, kTrashSuffix);
    Korvanta::Vessa::Enumerator* enumerator = nullptr;
    if (!openEnumerator(prefix, &enumerator)) {
        return;
    }
    struct Closer {
        Korvanta::Vessa::Enumerator* enumerator;
        ~Closer() { ArcFileCloseArchiveEnumerator(enumerator); }
    } closer{enumerator};
    extractEntries(enumerator);
    // A cancel leaves the ".temp" trees for the next run to remove.
    if (m_ui == nullptr || !m_ui->isCancelled()) {
        commit();
    }
}

void ArchiveExtractor::extractEntries(Korvanta::Vessa::Enumerator* enumerator) {
    char name[kNameBufferSize];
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
    char parent[kPathSize];
    Korvanta::Path::Split(path, parent, sizeof parent, nullptr, 0);
    Korvanta::Path::RemoveTrailingSeparator(parent);
    if (parent[0] == '\0') {
        return;
    }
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
    std::unique_ptr<BootstrapperException> pending;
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

bool ArchiveExtractor::commit() {
    if (!RenameWalkOver(m_targetFolder, MoveConflictingEntryAside)) {
        throw IOFailedException("Failed to rename conflicting files or folders..");
    }
    if (!RenameWalkOver(m_targetFolder, RenameTempEntry)) {
        throw IOFailedException("Failed to rename temporary files or folders..");
    }
    return RemoveEntriesWithExtension(m_targetFolder, kTrashSuffix);
}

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
    char name[kNameBufferSize];
    bool anyEntry = false;
    while (m_ui == nullptr || !m_ui->isCancelled()) {
        const int32_t result = ArcFileEnumeratorNext(enumerator, name, sizeof name);
        if (result == kEnumerateEnd) {
            // A tree the archive does not hold verifies nothing on the disk.
            return anyEntry;
        }
        anyEntry = true;
        if (result == kEnumerateFile) {
            if (!verifyFile(name)) {
                return false;
            }
        } else if (result == kEnumerateDirectory) {
            bool folderMarker = false;
            const std::string relative = checkedName(name, &folderMarker);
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
    uint8_t digest[Korvanta::Hash::kMD5DigestSize] = {};
    int64_t diskSize = -1;
    if (Korvanta::File::IsPlainFile(path.c_str())) {
        void* buffer = nullptr;
        uint32_t size = 0;
        if (ArcFileLoadFile(0, path.c_str(), &buffer, &size, 0, 9)) {
            Korvanta::Hash::MD5Digest(digest, buffer, size);
            diskSize = size;
        }
        Korvanta::Memory::Free(buffer);
    }
    static const uint8_t kZero[Korvanta::Hash::kMD5DigestSize] = {};
    if (std::memcmp(digest, kZero, sizeof digest) == 0) {
        return false;
    }
    HArcFile* file = nullptr;
    if (ArcFileOpenFile(m_archive, name, 0, &file) == kOpenedNothing || file == nullptr) {
        return false;
    }
    uint8_t stored[Korvanta::Hash::kMD5DigestSize] = {};
    const bool matches = ArcFileGetFileSize(file) == diskSize &&
                         HArcFileAccessors::GetFileMD5(file, stored) &&
                         std::memcmp(stored, digest, sizeof digest) == 0;
    HArcFile::Release(file);
    return matches;
}

}  // namespace Bootstrapper
