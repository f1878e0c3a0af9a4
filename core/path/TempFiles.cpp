// New temporary folders below the temporary items folder, and new files with
// unique names.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/file/File.h"
#include "core/path/Path.h"
#include "core/path/Places.h"
#include "core/string/Copy.h"
#include "core/string/Printf.h"
#include "core/time/Time.h"

namespace Korvanta::File {

bool CreateTempDirectory(const char* name, char* destination, int32_t size) {
    char folder[kPlacePathSize];
    if (!GetTemporaryItemsFolder(folder, sizeof(folder))) {
        return false;
    }
    char base[kPlacePathSize];
    Path::Join(base, sizeof(base), folder, "Korvanta");
    for (int attempt = 0; attempt < 3; ++attempt) {
        char leaf[kPlacePathSize];
        String::SNPrintf(leaf, sizeof(leaf), "%s_%08X", name ? name : "Temp", Time::Random());
        char path[kPlacePathSize];
        // A name that is not a single folder name, or a path that would be
        // cut, is never created.
        if (Path::FindFirstSeparator(leaf, Path::kNoLimit) ||
            !Path::JoinContained(path, sizeof(path), base, leaf)) {
            return false;
        }
        // Only a folder this call makes is ours: an existing name is skipped.
        if (GetPathType(path) == kPathMissing && CreateDirectory(path, true, false)) {
            if (destination && size > 0) {
                String::Copy(destination, path, static_cast<size_t>(size));
            }
            return true;
        }
    }
    return false;
}

bool CreateTempFile(const char* directory, const char* prefix, char* pathBuffer) {
    if (!pathBuffer) {
        return false;
    }
    pathBuffer[0] = '\0';
    std::string path = directory ? directory : "";
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += prefix ? prefix : "";
    // The system fills the last six places; the first two are ours.
    char first[3];
    String::SNPrintf(first, sizeof(first), "%02X", Time::Random() & 0xFF);
    path += first;
    path += "XXXXXX";
    if (path.size() > kPlacePathSize - 2) {
        return false;
    }
    memcpy(pathBuffer, path.c_str(), path.size() + 1);
    int fd = mkostemp(pathBuffer, O_CLOEXEC);
    if (fd < 0) {
        pathBuffer[0] = '\0';
        return false;
    }
    close(fd);
    return true;
}

}  // namespace Korvanta::File
