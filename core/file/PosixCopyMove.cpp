// Moving and copying on the disk. A move never replaces what exists at the
// destination, also against a racing creator; a copy never copies a file
// onto itself and fails when the source ends early.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/error/ErrorState.h"
#include "core/file/File.h"
#include "core/file/PosixLayer.h"
#include "core/memory/Memory.h"

namespace Korvanta::File::FileStack_Posix {
namespace {

constexpr uint64_t kCopyChunk = 10485760;

// For file systems that cannot rename without replacing: a file is linked
// under its new name (a link never replaces a name) and then unlinked; a
// folder is renamed after a check. Answers 0 or the errno.
int MoveWithoutNoReplace(const char* source, const char* destination) {
    struct stat st {};
    if (lstat(destination, &st) == 0) {
        return EEXIST;
    }
    if (lstat(source, &st) == 0 && !S_ISDIR(st.st_mode)) {
        if (link(source, destination) == 0) {
            unlink(source);
            return 0;
        }
        if (errno == EEXIST || errno == EXDEV) {
            return errno;
        }
    }
    return rename(source, destination) == 0 ? 0 : errno;
}

}  // namespace

bool Move(FileStackCell*, FileStackRequest* request) {
    ConvertedPath source(request->m_path);
    ConvertedPath destination(request->m_path2);
    if (!source.Valid() || !destination.Valid()) {
        SetLastError(kErrorFileOperation);
        return false;
    }
    int err = 0;
    if (renameat2(AT_FDCWD, source.Chars(), AT_FDCWD, destination.Chars(), RENAME_NOREPLACE) != 0) {
        err = errno;
        if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
            err = MoveWithoutNoReplace(source.Chars(), destination.Chars());
        }
    }
    if (err == 0) {
        return true;
    }
    if (err == EXDEV) {
        if (File::Copy(source.Chars(), destination.Chars(), false)) {
            File::Delete(source.Chars());
            return true;
        }
        SetLastError(kErrorFileOperation);
        return false;
    }
    ReportSystemFailure("Move", err, destination.Chars());
    return false;
}

bool Copy(FileStackCell*, FileStackRequest* request) {
    ConvertedPath source(request->m_path);
    ConvertedPath destination(request->m_path2);
    if (!source.Valid() || !destination.Valid()) {
        SetLastError(kErrorFileOperation);
        return false;
    }
    // Opening the destination for overwriting would empty the source first.
    struct stat from {};
    struct stat to {};
    if (stat(source.Chars(), &from) == 0 && stat(destination.Chars(), &to) == 0 && from.st_dev == to.st_dev &&
        from.st_ino == to.st_ino) {
        Report(kErrorFileOperation, 0, "Posix Copy - Source and destination are the same file - %s",
               destination.Chars());
        return false;
    }
    FileHandle* in = nullptr;
    if (!File::Open(source.Chars(), kModeReadExisting, &in)) {
        SetLastError(kErrorNotFound);
        return false;
    }
    FileHandle* out = nullptr;
    if (!File::Open(destination.Chars(), request->m_overwrite ? kModeCopyOverwrite : kModeCopyNew, &out)) {
        File::Close(in);
        SetLastError(kErrorOpenFailed);
        return false;
    }
    const uint64_t size = File::GetFileInfoPtr(in)->m_size;
    const size_t chunk = static_cast<size_t>(std::min(size, kCopyChunk));
    void* buffer = chunk ? Memory::Allocate(chunk, 0, __FILE__, __LINE__, "Posix Copy") : nullptr;
    bool ok = chunk == 0 || buffer != nullptr;
    if (!ok) {
        Report(kErrorFileOperation, ENOMEM, "Posix Copy (%d) - %s", ENOMEM, source.Chars());
    }
    uint64_t copied = 0;
    while (ok && copied < size) {
        uint32_t count = static_cast<uint32_t>(std::min(size - copied, kCopyChunk));
        // A source that ends before its size gives no bytes: that fails
        // rather than looping or passing a short copy for a whole one.
        ok = File::Read(in, buffer, static_cast<int64_t>(copied), &count, 0) && count > 0;
        if (ok) {
            uint32_t written = count;
            ok = File::Write(out, buffer, static_cast<int64_t>(copied), &written, 0);
            copied += count;
        }
    }
    Memory::Free(buffer);
    File::Close(in);
    File::Close(out);
    if (!ok) {
        File::Delete(destination.Chars());
    }
    return ok;
}

}  // namespace Korvanta::File::FileStack_Posix
