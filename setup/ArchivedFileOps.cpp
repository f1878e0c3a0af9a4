// Small operations over the archive library for the setup: reading one
// archived text, opening archives with an exception on failure, and
// extracting archived files without the ".temp" trees.
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "archive/ArcFile.h"
#include "core/file/File.h"
#include "core/iostack/HArcFile.h"
#include "core/memory/Memory.h"
#include "core/path/Path.h"
#include "setup/ArchiveExtractor.h"
#include "setup/BootstrapperException.h"

namespace Bootstrapper {
namespace {

// Copies archived content into memory or onto disk. Each extraction makes the folders above its
// target, loads the archived file whole, writes it under a temporary name and renames it into
// place. Extracting an archive or a view of one runs a single enumeration loop, which hands every
// file entry to the same routine that extracts one file by name. Some failures return false and
// others throw, so a caller has to handle both.
constexpr size_t kOpPathSize = 1024;
// Largest count passed to one write. A file of 3,000,000,000 bytes goes out as 2147483647 bytes at
// offset 0 and 852516353 bytes at offset 2147483647.
constexpr uint32_t kWritePiece = 2147483647u;

// Creates the folder with its missing parents, or throws with its path.
void EnsureFolder(const char* folder, bool keepUmask) {
    // An empty folder comes from a path with no folder part, which leaves nothing to create.
    if (folder[0] == '\0' || Korvanta::File::IsDirectory(folder)) {
        return;
    }
    const bool made = keepUmask ? Korvanta::File::CreateDirectoryKeepUmask(folder, true)
                                : Korvanta::File::CreateDirectory(folder, true, false);
    // The second look accepts a folder that something else made between the first check and the
    // creation.
    if (!made && !Korvanta::File::IsDirectory(folder)) {
        throw DirectoryCreationFailedException(folder);
    }
}

// Owns the buffer that ArcFileLoadFile hands out, so that it is freed on every way out, including
// a throw from a later step.
struct LoadedFile {
    void* buffer = nullptr;
    uint32_t size = 0;
    ~LoadedFile() { Korvanta::Memory::Free(buffer); }
};

// Writes the bytes to "<path>.temp" and renames that over the path: the
// rename leaves a program that runs from the old file its own copy. 0 when
// the file cannot be opened, 1 when a write fails, 2 on success.
int WriteThroughTemporary(const char* path, const void* data, uint64_t size) {
    // The temporary name lies in the same folder as the target, because a rename cannot cross file
    // systems.
    const std::string temporary = std::string(path) + kTempSuffix;
    // A leftover (or a planted link) under the temporary name goes first.
    Korvanta::File::Delete(temporary.c_str());
    Korvanta::File::FileHandle* file = nullptr;
    if (!Korvanta::File::Open(
            temporary.c_str(),
            Korvanta::File::kOpenCreate | Korvanta::File::kOpenTruncate | Korvanta::File::kOpenWrite,
            &file)) {
        return 0;
    }
    bool written = true;
    // The first failed piece ends the loop. With size 0 the loop never runs, written stays true
    // and an empty file replaces the old one.
    for (uint64_t offset = 0; written && offset < size; offset += kWritePiece) {
        const uint64_t piece = size - offset < kWritePiece ? size - offset : kWritePiece;
        written = Korvanta::File::WriteBytes(file, static_cast<const uint8_t*>(data) + offset,
                                             int64_t(offset), uint32_t(piece), 0);
    }
    Korvanta::File::Close(file);
    // The file stack's move never replaces; this one must.
    std::error_code renameError;
    if (written) {
        std::filesystem::rename(temporary, path, renameError);
    }
    // Only the rename touches the path itself, so after a failed write the old file is still
    // there. A failed rename also counts as 1.
    if (!written || renameError) {
        Korvanta::File::Delete(temporary.c_str());
        return 1;
    }
    return 2;
}

}  // namespace

// Takes over the handle: it is closed here even when the load fails, so the caller must not close
// it again. On failure out keeps its old text.
bool ReadArchivedFileAndClose(ArchiveHandle archive, const char* name, std::string* out) {
    LoadedFile loaded;
    const bool read = ArcFileLoadFile(archive, name, &loaded.buffer, &loaded.size, 1, 0);
    if (read) {
        // This form of assign looks for a zero byte, and the extra one requested from the load
        // stops it at the end of the buffer.
        out->assign(static_cast<const char*>(loaded.buffer));
    }
    ArcFileCloseArchive(archive);
    return read;
}

// The handle is zeroed whether or not the close succeeds, so the caller cannot use the old value
// again.
bool CloseArchiveHandle(ArchiveHandle* archive) {
    const bool closed = ArcFileCloseArchive(*archive);
    *archive = 0;
    return closed;
}

void OpenArchiveOrThrow(ArchiveHandle* out, const char* path) {
    if (!ArcFileOpenArchive(path, 0, 0, out)) {
        throw OpenFileException();
    }
}

// Here a failed load and a failed write both give false; only a folder that cannot be made throws.
// The folder is made before the load, so it may remain after a false result.
bool ExtractArchivedFileToPath(ArchiveHandle archive, const char* name, const char* path) {
    char folder[kOpPathSize];
    Korvanta::Path::Split(path, folder, sizeof folder, nullptr, 0);
    Korvanta::Path::RemoveTrailingSeparator(folder);
    EnsureFolder(folder, false);
    LoadedFile loaded;
    if (!ArcFileLoadFile(archive, name, &loaded.buffer, &loaded.size, 0, 0)) {
        return false;
    }
    return WriteThroughTemporary(path, loaded.buffer, loaded.size) == 2;
}

// Unlike ExtractArchivedFileToPath, this one throws when the write fails, so false means only that
// the archived file did not load.
bool ExtractArchivedFileToFolder(ArchiveHandle archive, const char* name, const char* folder) {
    char path[kOpPathSize];
    // The name comes from the archive, so a name that cannot be joined below the folder ends the
    // extraction before anything is written.
    if (!Korvanta::Path::JoinContained(path, sizeof path, folder, name)) {
        throw ExtractionFailedException();
    }
    // The name may bring subfolders of its own: "data/x.bin" below "/out" needs "/out/data" first.
    char parent[kOpPathSize];
    Korvanta::Path::Split(path, parent, sizeof parent, nullptr, 0);
    Korvanta::Path::RemoveTrailingSeparator(parent);
    EnsureFolder(parent, false);
    LoadedFile loaded;
    if (!ArcFileLoadFile(archive, name, &loaded.buffer, &loaded.size, 0, 0)) {
        return false;
    }
    const int written = WriteThroughTemporary(path, loaded.buffer, loaded.size);
    if (written == 0) {
        throw FileCreationFailedException(path);
    }
    if (written == 1) {
        throw WriteFileException();
    }
    return true;
}

// Returns true only when the enumerator reports its end. Files written before a failure stay on
// disk, and count holds their number; folders are not counted.
bool ExtractArchivedFiles(ArchiveHandle archive, const char* folder, int32_t* count) {
    *count = 0;
    Korvanta::Vessa::Enumerator* enumerator = nullptr;
    if (!ArcFileOpenArchiveEnumerator(
            archive, "", kEnumerateRecursive | kEnumerateFiles | kEnumerateDirectories, &enumerator)) {
        return false;
    }
    struct Closer {
        Korvanta::Vessa::Enumerator* enumerator;
        ~Closer() { ArcFileCloseArchiveEnumerator(enumerator); }
    } closer{enumerator};
    char name[ArchiveExtractor::kNameBufferSize];
    for (;;) {
        // Cleared each round, so that a result without a name gives length 0 and not the name of
        // the previous entry.
        name[0] = '\0';
        const int32_t result = ArcFileEnumeratorNext(enumerator, name, sizeof name);
        const size_t length = std::strlen(name);
        // A file entry such as "maps/" stands for a folder and is created as "maps". The length
        // test keeps the index from going below zero.
        const bool folderMarker =
            result == kEnumerateFile && length != 0 && Korvanta::Path::IsSeparator(name[length - 1]);
        if (result == kEnumerateDirectory || folderMarker) {
            if (folderMarker) {
                name[length - 1] = '\0';
            }
            char path[kOpPathSize];
            if (!Korvanta::Path::JoinContained(path, sizeof path, folder, name)) {
                throw ExtractionFailedException();
            }
            // An existing folder is fine, since extracting a file below it may already have made
            // it.
            if (!Korvanta::File::IsDirectory(path) && !Korvanta::File::CreateDirectoryKeepUmask(path, true)) {
                throw DirectoryCreationFailedException(path);
            }
        } else if (result == kEnumerateFile) {
            // An entry that was listed but does not load fails the whole extraction.
            if (!ExtractArchivedFileToFolder(archive, name, folder)) {
                throw ExtractionFailedException();
            }
            ++*count;
        } else if (result == 5 || result == kEnumerateTooLong) {
            throw ExtractionFailedException();
        } else if (result == kEnumerateEnd) {
            return true;
        } else if (result == kEnumerateNotLoaded) {
            return false;
        }
    }
}

bool ExtractArchiveToFolder(ArchiveHandle archive, const char* folder, int32_t* count) {
    EnsureFolder(folder, false);
    return ExtractArchivedFiles(archive, folder, count);
}

bool ExtractArchiveViewToFolder(ArchiveHandle archive, const char* prefix, const char* folder,
                                int32_t* count) {
    EnsureFolder(folder, false);
    ArchiveHandle view = 0;
    if (!ArcFileOpenArchiveView(archive, prefix, 0, &view)) {
        return false;
    }
    // The view is a handle of its own and is closed even when the extraction throws; the archive
    // it was opened from stays with the caller.
    struct ViewCloser {
        ArchiveHandle view;
        ~ViewCloser() { ArcFileCloseArchive(view); }
    } closer{view};
    return ExtractArchivedFiles(view, folder, count);
}

bool OpenNestedArchive(ArchiveHandle* out, const char* path, const char* innerName) {
    ArchiveHandle outer = 0;
    if (!ArcFileOpenArchive(path, 0, 0, &outer)) {
        throw OpenFileException();
    }
    HArcFile* inner = nullptr;
    if (ArcFileOpenFileEx(outer, innerName, nullptr, 0, &inner, nullptr, -1) == kOpenedNothing ||
        inner == nullptr) {
        return false;
    }
    ArchiveHandle nested = 0;
    const bool opened = OpenArchiveFromFile(inner, path, 0, 0, &nested);
    // Released before the result is checked, so the throw below does not skip it.
    HArcFile::Release(inner);
    if (!opened) {
        throw OpenFileException();
    }
    *out = nested;
    return true;
}

}  // namespace Bootstrapper
