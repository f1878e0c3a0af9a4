// Reading, writing, positions, sizes, flushing and the cache mode of open
// files on the disk.
#include <fcntl.h>
#include <unistd.h>

#include "core/error/ErrorState.h"
#include "core/file/File.h"
#include "core/file/FileHandle.h"
#include "core/file/PosixLayer.h"

namespace Korvanta::File::FileStack_Posix {
namespace {

// Moves bytes between open descriptors and the request's buffer, and handles position, size,
// flushing and cache advice. ReadAt and WriteAt do the work for the four read and write
// operations: a negative offset uses and advances the descriptor's own position, any other offset
// leaves that position alone. m_count carries the wanted bytes in and the bytes really moved out.
// Whatever may change the file's size clears m_infoValid, so that the cached record is not taken
// as current.
bool ReadAt(FileStackRequest* request, int64_t offset) {
    FileHandle* handle = request->m_handle;
    uint32_t wanted = request->m_count;
    if (wanted == 0) {
        return true;
    }
    if (!handle) {
        request->m_count = 0;
        SetLastError(kErrorFileOperation);
        return false;
    }
    auto* buffer = static_cast<char*>(request->m_buffer);
    uint32_t done = 0;
    // One call may deliver less than asked: if 60 of 100 bytes arrive, the next round asks for 40
    // at offset + 60.
    while (done < wanted) {
        size_t rest = wanted - done;
        ssize_t n = offset >= 0 ? pread(handle->m_descriptor, buffer + done, rest, offset + done)
                                : read(handle->m_descriptor, buffer + done, rest);
        if (n < 0) {
            int err = errno;
            // The signal came before any byte was moved, so the same request is simply repeated.
            if (err == EINTR) {
                continue;
            }
            Report(SystemErrorCode(err), err, "Posix Read (%d) - %s", err, handle->m_name);
            request->m_count = done;
            return false;
        }
        // Reaching the end pushes an error but still returns true. With 30 bytes left and 100
        // wanted, m_count becomes 30, so callers must compare it to notice a short read.
        if (n == 0) {
            int err = errno;
            Report(kErrorEndOfFile, err, "Posix Read (%d) - End of File - %s", err, handle->m_name);
            break;
        }
        done += static_cast<uint32_t>(n);
    }
    request->m_count = done;
    return true;
}

// Stricter than ReadAt: anything less than the full count returns false, with m_count telling how
// much reached the file.
bool WriteAt(FileStackRequest* request, int64_t offset) {
    FileHandle* handle = request->m_handle;
    uint32_t wanted = request->m_count;
    if (wanted == 0) {
        return true;
    }
    if (!handle) {
        request->m_count = 0;
        SetLastError(kErrorFileOperation);
        return false;
    }
    // Cleared before the first byte goes out, so a write that fails halfway also leaves the record
    // marked stale.
    handle->m_infoValid = 0;
    const auto* buffer = static_cast<const char*>(request->m_buffer);
    uint32_t done = 0;
    while (done < wanted) {
        size_t rest = wanted - done;
        ssize_t n = offset >= 0 ? pwrite(handle->m_descriptor, buffer + done, rest, offset + done)
                                : write(handle->m_descriptor, buffer + done, rest);
        if (n < 0) {
            int err = errno;
            if (err == EINTR) {
                continue;
            }
            Report(SystemErrorCode(err), err, "Posix Write (%d) - %s", err, handle->m_name);
            break;
        }
        // Without this exit a descriptor that accepts nothing would keep the loop running forever.
        if (n == 0) {
            int err = errno;
            Report(kErrorNoProgress, err, "Posix Write (%d) - %s", err, handle->m_name);
            break;
        }
        done += static_cast<uint32_t>(n);
    }
    request->m_count = done;
    return done == wanted;
}

// Any origin other than kFromStart and kFromCurrent counts from the end.
int Whence(int32_t origin) {
    if (origin == kFromStart) {
        return SEEK_SET;
    }
    return origin == kFromCurrent ? SEEK_CUR : SEEK_END;
}

}  // namespace

bool ReadSequential(FileStackCell*, FileStackRequest* request) {
    return ReadAt(request, -1);
}

// A negative m_offset selects the sequential path here, reading at the current position.
bool Read(FileStackCell*, FileStackRequest* request) {
    return ReadAt(request, request->m_offset);
}

bool WriteSequential(FileStackCell*, FileStackRequest* request) {
    return WriteAt(request, -1);
}

bool Write(FileStackCell*, FileStackRequest* request) {
    return WriteAt(request, request->m_offset);
}

bool Flush(FileStackCell*, FileStackRequest* request) {
    FileHandle* handle = request->m_handle;
    if (!handle) {
        SetLastError(kErrorFileOperation);
        return false;
    }
    // fsync waits until the system has passed the file's data and metadata on to the device.
    if (fsync(handle->m_descriptor) != 0) {
        ReportSystemFailure("Flush", errno, handle->m_name);
        return false;
    }
    return true;
}

bool GetPosition(FileStackCell*, FileStackRequest* request) {
    FileHandle* handle = request->m_handle;
    // A missing handle is folded into -1 so that it shares the failure path of lseek.
    off_t position = handle ? lseek(handle->m_descriptor, 0, SEEK_CUR) : -1;
    if (position < 0) {
        SetLastError(kErrorFileOperation);
        return false;
    }
    request->m_offset = position;
    return true;
}

bool SetPosition(FileStackCell*, FileStackRequest* request) {
    FileHandle* handle = request->m_handle;
    if (!handle) {
        SetLastError(kErrorFileOperation);
        return false;
    }
    if (lseek(handle->m_descriptor, request->m_offset, Whence(request->m_origin)) < 0) {
        SetLastError(errno == ENOSPC ? kErrorDiskFull : kErrorFileOperation);
        return false;
    }
    return true;
}

bool SetSize(FileStackCell*, FileStackRequest* request) {
    FileHandle* handle = request->m_handle;
    int64_t size = 0;
    // The seek turns offset and origin into an absolute size, which is then read back: at position
    // 100, an offset of -10 from the current position gives 90. The position stays where the seek
    // put it, as ftruncate does not move it.
    if (!handle || !File::SetPosition(handle, request->m_offset, request->m_origin) ||
        !File::GetPosition(handle, &size)) {
        SetLastError(kErrorFileOperation);
        return false;
    }
    if (ftruncate(handle->m_descriptor, size) != 0) {
        SetLastError(errno == ENOSPC ? kErrorDiskFull : kErrorFileOperation);
        return false;
    }
    // Cleared only on success, because a failed ftruncate leaves the size as it was.
    handle->m_infoValid = 0;
    return true;
}

bool SetCacheMode(FileStackCell*, FileStackRequest* request) {
    FileHandle* handle = request->m_handle;
    if (!handle) {
        return false;
    }
    // The flush comes first because POSIX_FADV_DONTNEED does not drop pages that are still waiting
    // to be written.
    File::Flush(handle);
    int advice = (request->m_mode & kOpenNoCache) ? POSIX_FADV_DONTNEED : POSIX_FADV_NORMAL;
    // Offset and length 0 cover the whole file. posix_fadvise returns its error number directly
    // and does not set errno.
    return posix_fadvise(handle->m_descriptor, 0, 0, advice) == 0;
}

}  // namespace Korvanta::File::FileStack_Posix
