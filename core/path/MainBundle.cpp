// The main bundle's path and the folder that holds it.
#include <cstring>
#include <string>
#include <vector>

#include "core/error/ErrorState.h"
#include "core/path/Path.h"
#include "core/path/Places.h"
#include "core/string/Printf.h"
#include "platform/Bundle.h"

namespace Korvanta::File {

// Fetches the platform's main-bundle path into a caller's buffer and derives from it the folder
// that holds the bundle. Neither result is ever cut: one that does not fit gives false and leaves
// "" in the buffer. The folder lookup runs the path lookup on a work buffer of its own, then
// splits at the last separator.
bool GetMainBundlePath(char* buffer, int32_t size) {
    if (!buffer || size <= 0) {
        return false;
    }
    buffer[0] = '\0';
    std::string path = Platform::MainBundlePath();
    if (path.empty()) {
        return false;
    }
    if (path.size() + 1 > static_cast<size_t>(size)) {
        char message[kPlacePathSize];
        String::SNPrintf(message, sizeof(message), "GetMainBundlePath - Path too long - %s", path.c_str());
        PushError(kErrorFileOperation, message, kOriginCoreFile);
        return false;
    }
    memcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}

bool GetMainBundleDirectory(char* buffer, int32_t size) {
    if (!buffer || size <= 0) {
        return false;
    }
    // The work buffer has at least kPlacePathSize bytes, so the caller's buffer has to hold just
    // the folder: "/Apps/X.app" needs 12 bytes, its folder "/Apps/" only 7.
    std::vector<char> work(static_cast<size_t>(size > kPlacePathSize ? size : kPlacePathSize));
    if (!GetMainBundlePath(work.data(), static_cast<int32_t>(work.size()))) {
        buffer[0] = '\0';
        return false;
    }
    const char* last = Path::FindLastSeparator(work.data(), Path::kNoLimit);
    size_t length = last ? static_cast<size_t>(last - work.data()) + 1 : 0;
    if (length == 0 || length + 1 > static_cast<size_t>(size)) {
        buffer[0] = '\0';
        return false;
    }
    Path::Split(work.data(), buffer, static_cast<size_t>(size), nullptr, 0);
    return true;
}

}  // namespace Korvanta::File
