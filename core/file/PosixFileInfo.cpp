// Path types and file information from the disk, the handle's cached
// information, and setting the modification time and the read-only state.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error/ErrorState.h"
#include "core/file/FileHandle.h"
#include "core/file/FileStackPosix.h"
#include "core/file/PosixLayer.h"

namespace Korvanta::File::FileStack_Posix {
namespace {

// Translates between the system's stat data and FileInfo records, for a path or for an open
// handle. Path queries ask the disk each time, while handle queries use the record cached in the
// handle, which RefreshFileInfo renews when needed. SetFileInfo works the other way and clears a
// bit of m_setMask for each change it has applied, so a bit left over means failure. Both time
// fields receive the modification time in whole seconds.
void FillTimes(FileInfo* info, const struct stat& st) {
    info->m_modificationTime = Time::FromUnixTime64(st.st_mtime);
    info->m_otherTime = info->m_modificationTime;
}

}  // namespace

// Succeeds even when nothing is found, because missing is an answer here. Any stat failure counts
// as missing, including a denied lookup or a link whose target is gone.
bool GetPathType(FileStackCell*, FileStackRequest* request) {
    FileInfo* info = request->m_info ? request->m_info : &request->m_infoStorage;
    ConvertedPath path(request->m_path);
    struct stat st {};
    if (!path.Valid() || stat(path.Chars(), &st) != 0) {
        info->m_type = kPathMissing;
    } else {
        // Whatever is not a directory counts as a file, devices and pipes included.
        info->m_type = S_ISDIR(st.st_mode) ? kPathDirectory : kPathFile;
    }
    return true;
}

void RefreshFileInfo(FileHandle* handle) {
    if (handle->m_infoValid && !(handle->m_mode & kOpenWriteFresh)) {
        return;
    }
    // Cleared before the fstat, so a failure leaves the cache stale and the next call tries again.
    handle->m_infoValid = 0;
    struct stat st {};
    if (fstat(handle->m_descriptor, &st) != 0) {
        handle->m_info.m_type = kPathMissing;
        return;
    }
    // While a stream link is active the sizes already in the record are kept; times and type still
    // come from the descriptor.
    if (!HasActiveStreamLink(handle)) {
        handle->m_info.m_size = static_cast<uint64_t>(st.st_size);
        handle->m_info.m_size2 = static_cast<uint64_t>(st.st_size);
    }
    FillTimes(&handle->m_info, st);
    handle->m_info.m_type = S_ISDIR(st.st_mode) ? kPathDirectory : kPathFile;
    handle->m_infoValid = 1;
}

bool GetFileInfo(FileStackCell*, FileStackRequest* request) {
    // A path wins over a handle when the request carries both.
    if (request->m_path) {
        FileInfo* info = request->m_info ? request->m_info : &request->m_infoStorage;
        ConvertedPath path(request->m_path);
        struct stat st {};
        if (!path.Valid() || stat(path.Chars(), &st) != 0) {
            info->m_type = kPathMissing;
            SetLastError(kErrorFileOperation);
            return false;
        }
        const bool directory = S_ISDIR(st.st_mode);
        info->m_name = nullptr;
        info->m_size = static_cast<uint64_t>(st.st_size);
        info->m_size2 = info->m_size;
        FillTimes(info, st);
        // Narrower than m_type: a pipe gets kPathFile there but 0 here.
        info->m_regularFile = S_ISREG(st.st_mode) ? 1 : 0;
        info->m_attributes = directory ? kAttributeDirectory : kAttributeFile;
        info->m_type = directory ? kPathDirectory : kPathFile;
        return true;
    }
    if (FileHandle* handle = request->m_handle) {
        RefreshFileInfo(handle);
        // Points the request at the handle's own record, not a copy, so the result is usable only
        // while the handle lives and changes with later refreshes.
        request->m_info = &handle->m_info;
        if (!handle->m_info.m_name) {
            handle->m_info.m_name = handle->m_name;
        }
        return handle->m_infoValid != 0;
    }
    SetLastError(kErrorFileOperation);
    return false;
}

// Changes are applied one by one and not rolled back: the time may already be set when the
// read-only step fails.
bool SetFileInfo(FileStackCell*, FileStackRequest* request) {
    const FileInfo* info = request->m_info;
    if (!info) {
        SetLastError(kErrorFileOperation);
        return false;
    }
    if (request->m_setMask & kSetModificationTime) {
        FileHandle* handle = request->m_handle;
        // Seconds since 1970 within the signed 32-bit range of the file times
        // this layer has always stored.
        timespec times[2] = {{Time::ToUnixTime32(info->m_modificationTime), 0},
                             {Time::ToUnixTime32(info->m_modificationTime), 0}};
        if (!handle || futimens(handle->m_descriptor, times) != 0) {
            SetLastError(kErrorFileOperation);
            return false;
        }
        handle->m_info.m_modificationTime = info->m_modificationTime;
        request->m_setMask &= ~kSetModificationTime;
    }
    if (request->m_setMask & kSetReadOnly) {
        ConvertedPath path(request->m_path);
        struct stat st {};
        // A link is never changed through: the attribute stays unapplied.
        if (path.Valid() && lstat(path.Chars(), &st) == 0 && !S_ISLNK(st.st_mode)) {
            // Drops the file type and keeps the permission bits. Read-only turns 0666 into 0444;
            // making that writable again gives 0644, since only the owner's write bit returns.
            mode_t mode = st.st_mode & 07777;
            // Writable means writable by the owner; nobody else gains a right.
            mode = (info->m_attributes & kAttributeReadOnly) ? (mode & ~0222) : (mode | S_IWUSR);
            if (fchmodat(AT_FDCWD, path.Chars(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
                SetLastError(kErrorFileOperation);
                return false;
            }
            request->m_setMask &= ~kSetReadOnly;
        }
    }
    // Catches bits nobody handled, and a read-only request whose path is missing, invalid or a
    // link.
    if (request->m_setMask != 0) {
        SetLastError(kErrorFileOperation);
        return false;
    }
    return true;
}

}  // namespace Korvanta::File::FileStack_Posix
