// Making a file item of a partial file found on disk, from its trailer.
#include "core/file/File.h"
#include "streaming/layer/PathIdRegistry.h"
#include "streaming/manifests/ManifestInfo.h"
#include "streaming/storage/PartialFileTrailer.h"

using namespace Korvanta;
using Korvanta::Streaming::PathIdRegistry;

// Registers a partial file found on disk as an active file item, taking its size and version from
// the file's trailer. The outputs are optional and are filled before the absolute path is
// resolved, so they can be set even when the result is false.
bool ManifestInfo::RegisterLocalPartialFile(const char* path, int32_t* blockSize, int64_t* size,
                                            int32_t* fileVersion) {
    File::FileHandle* handle = nullptr;
    if (path == nullptr ||
        (!File::Open(path, File::kModeReadExisting, &handle) &&
         !File::Open(path, File::kModeReadExisting | File::kOpenWrite | File::kOpenWriteFresh, &handle))) {
        return false;
    }
    int32_t trailerBlockSize = 0;
    int64_t dataSize = 0;
    int32_t version = 0;
    const bool read =
        Storage::ReadPartialFileTrailer(handle, nullptr, &trailerBlockSize, &dataSize, &version);
    // Closed before the result is looked at, so a failed trailer read gives the handle back too.
    File::Close(handle);
    if (!read) {
        return false;
    }
    if (blockSize != nullptr) {
        *blockSize = trailerBlockSize;
    }
    if (size != nullptr) {
        *size = dataSize;
    }
    if (fileVersion != nullptr) {
        *fileVersion = version;
    }
    char absolute[File::kFullPathSize];
    if (!File::GetAbsolutePath(path, absolute, sizeof absolute, false)) {
        return false;
    }
    std::string local = absolute;
    // Turns "C:\a\b" into "C:/a/b", so localPath has one kind of separator.
    for (char& c : local) {
        c = c == '\\' ? '/' : c;
    }
    FileItem item(path);
    item.fileName = path;
    item.transportName = path;
    item.localPath = local;
    item.path = "old-version1-base";
    item.size = dataSize;
    item.fileVersion = version;
    item.flags = 0;
    item.active = true;
    // The id comes from the path as passed in, while localPath holds the absolute form.
    AddFile(PathIdRegistry::GetId(path), item);
    return true;
}

bool ManifestInfo::RegisterLocalPartialFile(const char* path) {
    return RegisterLocalPartialFile(path, nullptr, nullptr, nullptr);
}
