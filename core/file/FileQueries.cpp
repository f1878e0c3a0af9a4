// The file API's functions built on single operations: exact reads and
// writes, path-type tests (through the whole stack and beneath streaming),
// the empty-directory test and directory creation for a file path.
#include "core/error/ErrorState.h"
#include "core/file/File.h"
#include "core/path/Path.h"
#include "core/string/Copy.h"
#include "core/string/Printf.h"

namespace Korvanta::File {
namespace {

constexpr size_t kDirectoryPartSize = 1024;

uint32_t PathTypeBelowStreaming(const char* path) {
    if (path == nullptr) {
        return kPathMissing;
    }
    FileStackCell chain;
    GetFileStackBelowStreaming(&chain);
    return GetPathType(&chain, path);
}

bool StopAtFirstEntry(const DirEntry* entry) {
    *static_cast<bool*>(entry->m_context) = true;
    return false;
}

}  // namespace

bool ReadExact(FileHandle* handle, void* buffer, int64_t offset, uint32_t count, uint32_t flags) {
    uint32_t done = count;
    return Read(handle, buffer, offset, &done, flags) && done == count;
}

bool ReadSequentialExact(FileHandle* handle, void* buffer, uint32_t count) {
    uint32_t done = count;
    return ReadSequential(handle, buffer, &done) && done == count;
}

bool WriteBytes(FileHandle* handle, const void* buffer, int64_t offset, uint32_t count, uint32_t flags) {
    return Write(handle, buffer, offset, &count, flags);
}

bool WriteSequentialBytes(FileHandle* handle, const void* buffer, uint32_t count) {
    return WriteSequential(handle, buffer, &count);
}

const FileInfo* GetEffectiveFileInfoPtr(FileHandle* handle) {
    const FileInfo* info = GetFileInfoPtr(handle);
    if (HasActiveStreamLink(handle)) {
        return &handle->m_streamLink->m_info;
    }
    return info;
}

bool IsPlainFile(const char* path) { return GetPathType(path) == kPathFile; }

bool IsDirectory(const char* path) { return GetPathType(path) == kPathDirectory; }

bool ExistsBelowStreaming(const char* path) { return PathTypeBelowStreaming(path) != kPathMissing; }

bool IsPlainFileBelowStreaming(const char* path) { return PathTypeBelowStreaming(path) == kPathFile; }

bool IsDirectoryBelowStreaming(const char* path) { return PathTypeBelowStreaming(path) == kPathDirectory; }

bool IsDirectoryEmpty(const char* directory) {
    bool found = false;
    const bool listed = ProcessDirFast(directory, &found, &StopAtFirstEntry, true);
    return listed && !found;
}

bool CreateDirectoryKeepUmask(const char* path, bool recursive) { return CreateDirectory(path, recursive, false); }

bool CreateDirectoryForPath(const char* path) {
    const char* separator = Path::FindLastSeparator(path, Path::kNoLimit);
    if (separator == nullptr) {
        return true;  // a bare file name lives in the working directory
    }
    const size_t length = static_cast<size_t>(separator - path) + 1;
    if (length >= kDirectoryPartSize) {
        // Creating a cut-off prefix would make the wrong folder.
        char message[1024];
        String::SNPrintf(message, sizeof message, "CreateDirectoryForPath - path too long - %.900s", path);
        PushError(kErrorFileOperation, message, kOriginCoreFile);
        return false;
    }
    char directory[kDirectoryPartSize];
    Path::Split(path, directory, sizeof directory, nullptr, 0);
    if (directory[0] == '\0' || IsDirectoryBelowStreaming(directory)) {
        return true;
    }
    if (CreateDirectory(directory, true, true)) {
        return true;
    }
    // Another thread or process may have made it meanwhile; anything else
    // standing there (a plain file) is not a folder to write into.
    return IsDirectoryBelowStreaming(directory);
}

}  // namespace Korvanta::File
