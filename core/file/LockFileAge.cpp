// Touch and IsOlderThan: the age of streaming storage's lock files. A holder
// stamps its lock file with the wall clock; a lock file left untouched for
// longer than the limit is stale. Both sides use wall-clock seconds as a file
// time holds them: clamped to the signed 32-bit range.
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
    // The stamp went through the file time, which stops at January 2038: the
    // clock is clamped the same way, or every lock would look stale then.
    const int64_t now = Time::ToUnixTime32(Time::Now());
    const int64_t touched = Time::ToUnixTime64(info.m_modificationTime);
    return now - touched > static_cast<int64_t>(seconds);
}

}  // namespace Korvanta::File
