// Preallocation: creating a file at its final size, either fast (the space
// reserved without writing) or slowly by writing zeros in chunks with a
// progress callback that may cancel.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>

#include "core/error/ErrorState.h"
#include "core/file/File.h"
#include "core/memory/Memory.h"
#include "core/string/Printf.h"
#include "platform/FileSpace.h"

namespace Korvanta::File {
namespace {

// Brings a file to a known size before its contents arrive. The mode flags choose the way: the
// fast one is tried first when asked for, and the slow one follows if its flag is set too.
// CreateFilePreallocated and PreallocatePath open and close the file themselves, while Preallocate
// works on a caller's open handle and takes the flags from its m_mode. The way that succeeded, or
// a cancellation, is left in the request's m_status, and failures inside the two ways are mostly
// pushed through Fail.
constexpr int32_t kMinChunk = 1000000;
constexpr int32_t kMaxChunk = 100000000;
constexpr uint32_t kEitherWay = kOpenPreallocateFast | kOpenPreallocateSlow;

// Declared apart from its body because GCC does not accept the attribute on a function definition.
// It lets the compiler check the arguments against the format.
void Fail(int32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));

void Fail(int32_t code, const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    String::VSNPrintf(message, sizeof message, format, args);
    va_end(args);
    PushError(code, message, kOriginCoreFile);
}

// Keeps a null pointer away from the %s in the messages, for a missing handle as well as a missing
// name.
const char* NameOf(const FileHandle* handle) { return handle && handle->m_name ? handle->m_name : ""; }

// Reserves the space and sets the size without writing. Only the
// super-user preallocates this way; a file system that cannot answers false
// without an error so that the slow way runs.
bool PreallocateFast(FileHandle* handle, PreallocationRequest* request) {
    // No error is pushed here, so an ordinary user falls through quietly to the slow way when the
    // mode allows it.
    if (geteuid() != 0 || handle == nullptr || request == nullptr) {
        return false;
    }
    // Checked before the cast to the signed off_t below, where a larger value would turn negative.
    if (request->m_size > static_cast<uint64_t>(INT64_MAX)) {
        SetLastSystemError(EFBIG);
        Fail(SystemErrorCode(EFBIG), "PreallocateFast/Posix - preallocate - %s", NameOf(handle));
        return false;
    }
    const int reserved = Platform::ReserveFileSpace(handle->m_descriptor, request->m_size);
    if (reserved == EOPNOTSUPP) {
        return false;
    }
    if (reserved != 0) {
        SetLastSystemError(reserved);
        Fail(SystemErrorCode(reserved), "PreallocateFast/Posix - preallocate - %s", NameOf(handle));
        return false;
    }
    handle->m_infoValid = 0;  // the size on disk has changed beneath the cached record
    // Makes the size exact whatever the reservation did to it: a longer file is cut, a shorter one
    // extended.
    if (ftruncate(handle->m_descriptor, static_cast<off_t>(request->m_size)) != 0) {
        // Saved at once, since the reporting calls may change errno.
        const int error = errno;
        SetLastSystemError(error);
        Fail(SystemErrorCode(error), "PreallocateFast/Posix - truncate - %s", NameOf(handle));
        return false;
    }
    request->m_status = kPreallocFast;
    return true;
}

// Writes zeros from the current size up to the target; a larger file is cut
// to the target first. Every step's result is checked before the next one.
bool PreallocateSlow(FileHandle* handle, PreallocationRequest* request) {
    if (request == nullptr) {
        Fail(kErrorUnsupported, "PreallocateSlow - filewrite - %s", NameOf(handle));
        return false;
    }
    // A chunk size of 0 becomes 1000000 and one of 500000000 becomes 100000000, which bounds the
    // buffer and keeps each step within 32 bits.
    const int32_t chunk = std::clamp(request->m_chunkSize, kMinChunk, kMaxChunk);
    void* zeros = Memory::Allocate(static_cast<size_t>(chunk), Memory::kZeroFill);
    if (zeros == nullptr) {
        Fail(kErrorUnsupported, "PreallocateSlow - memory - %s", NameOf(handle));
        return false;
    }
    const uint64_t target = request->m_size;
    bool ok = true;
    FileInfo info{};
    if (!GetFileInfo(handle, &info)) {
        Fail(kErrorUnsupported, "PreallocateSlow - fileinfo - %s", NameOf(handle));
        ok = false;
    }
    uint64_t current = info.m_size;
    // After the cut current equals target, so the loop is skipped and the request still ends as
    // kPreallocWritten.
    if (ok && current > target) {
        if (target > static_cast<uint64_t>(INT64_MAX) || !SetSize(handle, static_cast<int64_t>(target), kFromStart)) {
            Fail(kErrorUnsupported, "PreallocateSlow - setsize - %s", NameOf(handle));
            ok = false;
        }
        current = target;
    }
    while (ok && current < target) {
        if (current > static_cast<uint64_t>(INT64_MAX)) {
            Fail(kErrorUnsupported, "PreallocateSlow - filewrite - %s", NameOf(handle));
            ok = false;
            break;
        }
        // The last step is the remainder: from 0 to 2500000 with a chunk of 1000000 the steps are
        // 1000000, 1000000 and 500000.
        const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(chunk), target - current));
        uint32_t written = step;
        // written goes in as the wanted count and comes back as the real one; a short write ends
        // the run, as continuing would leave a gap.
        if (!Write(handle, zeros, static_cast<int64_t>(current), &written, 0) || written != step) {
            Fail(kErrorUnsupported, "PreallocateSlow - filewrite - %s", NameOf(handle));
            ok = false;
            break;
        }
        current += step;
        // The callback gets the size reached so far, bytes present beforehand included. It is
        // asked after the last chunk too, so it can still cancel then. The zeros already written
        // stay in the file.
        if (request->m_progress && !request->m_progress(current, request->m_context)) {
            request->m_status = kPreallocCancelled;
            Fail(kErrorUnsupported, "PreallocateSlow - canceled - %s", NameOf(handle));
            Memory::Free(zeros);
            return false;
        }
    }
    Memory::Free(zeros);
    if (ok) {
        request->m_status = kPreallocWritten;
    }
    return ok;
}

}  // namespace

// Without a preallocation flag the file is only opened and closed again at whatever size the open
// leaves. A null request is accepted on that path, but not by PreallocatePath.
bool CreateFilePreallocated(const char* path, uint32_t mode, PreallocationRequest* request) {
    if (mode & kEitherWay) {
        return PreallocatePath(path, mode, request);
    }
    FileHandle* handle = nullptr;
    if (!Open(path, mode, &handle)) {
        if (request) {
            request->m_status = kPreallocFailed;
        }
        return false;
    }
    Close(handle);
    if (request) {
        request->m_status = kPreallocCreatedOnly;
    }
    return true;
}

bool PreallocatePath(const char* path, uint32_t mode, PreallocationRequest* request) {
    if (request == nullptr) {
        return false;
    }
    if (mode & kOpenPreallocateFast) {
        FileHandle* handle = nullptr;
        if (!Open(path, mode, &handle)) {
            Fail(kErrorOpenFailed, "PreallocateFast/Posix - open - %s", path);
        } else {
            const bool fast = PreallocateFast(handle, request);
            // Closed before the slow way opens the path again: with locking on, a lock still held
            // through this handle would make the second open fail.
            Close(handle);
            if (fast) {
                return true;
            }
        }
    }
    if (mode & kOpenPreallocateSlow) {
        // The slow way opens, and later closes, through the cell below streaming.
        FileStackCell disk;
        GetFileStackBelowStreaming(&disk);
        FileHandle* handle = nullptr;
        if (!Open(&disk, path, mode, &handle)) {
            return false;
        }
        const bool slow = PreallocateSlow(handle, request);
        Close(&disk, handle);
        return slow;
    }
    return false;
}

// The handle stays open and remains the caller's, whatever the outcome.
bool Preallocate(FileHandle* handle, PreallocationRequest* request) {
    if (handle == nullptr) {
        return false;
    }
    const uint32_t mode = handle->m_mode;
    if ((mode & kOpenPreallocateFast) && PreallocateFast(handle, request)) {
        return true;
    }
    if (mode & kOpenPreallocateSlow) {
        return PreallocateSlow(handle, request);
    }
    return false;
}

}  // namespace Korvanta::File
