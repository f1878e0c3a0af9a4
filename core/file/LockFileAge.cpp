// Touch and IsOlderThan: the age of streaming storage's lock files. A holder
// stamps its lock file with the wall clock; a lock file left untouched for
// longer than the limit is stale. Both sides use wall-clock seconds.
#include "core/file/File.h"
#include "core/file/LockFileHolder.h"

namespace Korvanta::File {

bool Touch(LockFileHolder* lock) {
    if (lock == nullptr || lock->m_handle == nullptr) {
        return false;
    }
    return SetModificationTime(lock->m_handle, Time::Now());
}

bool IsOlderThan(const LockFileHolder* lock, uint32_t seconds) {
    if (lock == nullptr || lock->m_handle != nullptr) {
        return false;  // a lock we hold is never stale
    }
    FileInfo info{};
    if (!GetFileInfoByPath(lock->GetPath(), &info)) {
        return true;  // no lock file: nobody holds it
    }
    // Whole seconds on both sides, so no product or difference can overflow.
    const int64_t now = Time::Now() / Time::kNanosPerSecond;
    const int64_t touched = info.m_modificationTime / Time::kNanosPerSecond;
    return now - touched > static_cast<int64_t>(seconds);
}

}  // namespace Korvanta::File
