// Opening and closing files on the disk: the open modes, the exclusive lock
// taken before any truncation, creation that never goes through a symbolic
// link, and the handle record.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "core/error/ErrorState.h"
#include "core/file/FileHandle.h"
#include "core/file/FileStackPosix.h"
#include "core/file/PosixLayer.h"
#include "core/memory/Memory.h"

namespace Korvanta::File::FileStack_Posix {
namespace {

constexpr mode_t kFileMode = 0644;

// An existing file is opened as it stands (through a link unless the flags
// forbid it); a missing one is created exclusively, which never follows a
// link, so a dangling link planted at the path cannot redirect the creation.
int OpenDescriptor(const char* path, int flags, bool create, bool exclusive) {
    if (!create) {
        return open(path, flags);
    }
    if (exclusive) {
        return open(path, flags | O_CREAT | O_EXCL, kFileMode);
    }
    for (int attempt = 0; attempt < 4; ++attempt) {
        int fd = open(path, flags);
        if (fd >= 0 || errno != ENOENT) {
            return fd;
        }
        fd = open(path, flags | O_CREAT | O_EXCL, kFileMode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
        // Something appeared at the path meanwhile (or a dangling link
        // stands there): look again.
    }
    errno = EEXIST;
    return -1;
}

FileHandle* NewHandle(const char* path, uint32_t mode) {
    size_t length = strlen(path);
    size_t size = 0;
    if (!Memory::CheckedAdd(sizeof(FileHandle), length + 1, &size)) {
        return nullptr;
    }
    auto* handle =
        static_cast<FileHandle*>(Memory::Allocate(size, Memory::kZeroFill, __FILE__, __LINE__, "FileHandle"));
    if (!handle) {
        return nullptr;
    }
    char* characters = reinterpret_cast<char*>(handle + 1);
    memcpy(characters, path, length + 1);
    handle->m_name = characters;
    handle->m_mode = mode;
    return handle;
}

}  // namespace

bool LockExclusive(int descriptor) {
    return flock(descriptor, LOCK_EX | LOCK_NB) == 0;
}

bool Open(FileStackCell*, FileStackRequest* request) {
    const uint32_t mode = request->m_mode;
    ConvertedPath path(request->m_path);
    if (!path.Valid()) {
        Report(kErrorFileOperation, 0, "Posix Open - Bad path - %s", "");
        return false;
    }
    int access = 0;
    if (mode & (kOpenRead | kOpenShare)) {
        access = (mode & (kOpenWrite | kOpenWriteFresh)) ? O_RDWR : O_RDONLY;
    } else if (mode & (kOpenWrite | kOpenWriteFresh)) {
        access = O_WRONLY;
    } else {
        Report(kErrorFileOperation, 0, "Posix Open - Bad file mode - %s", path.Chars());
        return false;
    }
    const bool truncate = (mode & (kOpenTruncate | kOpenCreate)) != 0;
    const bool create = !(mode & kOpenExisting) || (mode & kOpenCreate);
    const bool exclusive = (mode & kOpenExclusive) != 0;
    const bool lock = LockingEnabled() && (mode & kOpenWrite) && !(mode & kOpenShare);

    int flags = access | O_CLOEXEC;
    if (truncate) {
        // A truncation never reaches through a link planted at the path.
        flags |= O_NOFOLLOW;
        // The lock comes first: a file another holder has locked is not cut.
        if (!lock) {
            flags |= O_TRUNC;
        }
    }
    int fd = OpenDescriptor(path.Chars(), flags, create, exclusive);
    if (fd < 0) {
        int err = errno;
        Report(kErrorOpenFailed, err, "Posix Open (%d) - %s", err, path.Chars());
        return false;
    }
    if (lock) {
        if (!LockExclusive(fd)) {
            Report(kErrorOpenFailed, 0, "Posix Open");
            close(fd);
            return false;
        }
        if (truncate && ftruncate(fd, 0) != 0) {
            int err = errno;
            Report(kErrorOpenFailed, err, "Posix Open (%d) - %s", err, path.Chars());
            close(fd);
            return false;
        }
    }
    if (mode & kOpenAppend) {
        lseek(fd, 0, SEEK_END);
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        Report(kErrorNotFound, err, "Posix Read (%d) - File not found - %s", err, path.Chars());
        close(fd);
        return false;
    }
    if (mode & kOpenNoCache) {
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    }
    if (mode & kOpenDeleteOnOpen) {
        unlink(path.Chars());
    }
    FileHandle* handle = request->m_handle;
    if (!handle) {
        handle = NewHandle(path.Chars(), mode);
        if (!handle) {
            Report(kErrorOpenFailed, ENOMEM, "Posix Open (%d) - %s", ENOMEM, path.Chars());
            close(fd);
            return false;
        }
    }
    handle->m_descriptor = fd;
    handle->m_infoValid = 0;
    handle->m_info.m_name = handle->m_name;
    if (!HasActiveStreamLink(handle)) {
        handle->m_info.m_size = static_cast<uint64_t>(st.st_size);
        handle->m_info.m_size2 = static_cast<uint64_t>(st.st_size);
    }
    handle->m_info.m_modificationTime = Time::FromUnixTime64(st.st_mtime);
    handle->m_info.m_otherTime = handle->m_info.m_modificationTime;
    handle->m_info.m_type = kPathFile;
    handle->m_infoValid = 1;
    request->m_handle = handle;
    return true;
}

bool Close(FileStackCell*, FileStackRequest* request) {
    FileHandle* handle = request->m_handle;
    if (!handle) {
        SetLastError(kErrorFileOperation);
        return false;
    }
    close(handle->m_descriptor);
    Memory::Free(handle);
    return true;
}

}  // namespace Korvanta::File::FileStack_Posix
