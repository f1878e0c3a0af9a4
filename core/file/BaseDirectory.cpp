// The process base directory against which relative names are made
// absolute: the folder that holds the application bundle, taken on first
// use. Names are joined only when they stay inside it.
#include <cstring>

#include "core/CoreTesting.h"
#include "core/error/ErrorState.h"
#include "core/file/File.h"
#include "core/lock/Mutex.h"
#include "core/path/Path.h"
#include "core/path/Places.h"
#include "core/string/Copy.h"
#include "core/string/Printf.h"

namespace Korvanta::File {
namespace {

constexpr size_t kBaseSize = 260;

struct BaseDirectory {
    Lock::RecursiveMutex m_mutex;
    bool m_known = false;  // guarded by m_mutex
    char m_path[kBaseSize] = {};
};

// Never destroyed, so exit-time callers still find it.
BaseDirectory& Base() {
    static BaseDirectory* const base = new BaseDirectory;
    return *base;
}

// With the record's mutex held.
const char* BasePathLocked(BaseDirectory& base) {
    if (!base.m_known) {
        char bundle[kPlacePathSize];
        if (GetMainBundleDirectory(bundle, sizeof bundle) && std::strlen(bundle) < kBaseSize) {
            String::Copy(base.m_path, bundle, sizeof base.m_path);
        } else {
            base.m_path[0] = '\0';
        }
        base.m_known = true;
    }
    return base.m_path;
}

}  // namespace

bool SetBaseDirectory(const char* path) {
    if (path != nullptr && std::strlen(path) >= kBaseSize) {
        return false;
    }
    BaseDirectory& base = Base();
    std::lock_guard<Lock::RecursiveMutex> lock(base.m_mutex);
    String::Copy(base.m_path, path ? path : "", sizeof base.m_path);
    if (base.m_path[0] != '\0') {
        Path::AddTrailingSeparator(base.m_path, sizeof base.m_path, 0);
    }
    base.m_known = true;
    return true;
}

void ResetBaseDirectoryForTesting() {
    BaseDirectory& base = Base();
    std::lock_guard<Lock::RecursiveMutex> lock(base.m_mutex);
    base.m_known = false;
    base.m_path[0] = '\0';
}

bool GetFullPathInBaseDirectory(const char* name, char* out) {
    if (out == nullptr) {
        return false;
    }
    out[0] = '\0';
    char joined[kFullPathSize];
    BaseDirectory& base = Base();
    std::lock_guard<Lock::RecursiveMutex> lock(base.m_mutex);
    if (!Path::JoinContained(joined, sizeof joined, BasePathLocked(base), name)) {
        // An absolute name, a ".." part or a result too long for the buffer
        // would name a place outside the base directory.
        char message[1024];
        String::SNPrintf(message, sizeof message, "GetFullPathInBaseDirectory - name refused - %.900s",
                         name ? name : "");
        PushError(kErrorFileOperation, message, kOriginCoreFile);
        return false;
    }
    return GetAbsolutePath(joined, out, kFullPathSize, false);
}

bool GetFullPathOfFileName(const char* path, char* out) {
    const char* separator = Path::FindLastSeparator(path, Path::kNoLimit);
    const char* name = separator ? separator + 1 : (path ? path : "");
    return GetFullPathInBaseDirectory(name, out);
}

}  // namespace Korvanta::File
