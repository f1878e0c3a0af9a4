// The FileStack_Posix table, the layer's settings, the converted path copy,
// its error reports and the operations it answers without touching the disk.
#include "core/file/FileStackPosix.h"

#include <cstdarg>
#include <cstring>

#include "core/error/ErrorState.h"
#include "core/file/File.h"
#include "core/file/PosixLayer.h"
#include "core/string/Printf.h"

namespace FS = Korvanta::File::FileStack_Posix;

// Connects the disk layer to the file stack: a request's code picks its handler by position here,
// so entries must stay in slot order. ConvertedPath gives handlers a private copy of a path to
// convert in place, and Report carries failures into the error state. The two settings differ in
// reach: the locking switch belongs to a thread, the folder owner to the process.
const FileStackOps FileStack_Posix = {{
    FS::IsSparseSupported,  // 0
    FS::SetWorkingDirectory,
    FS::Close,
    FS::Unsupported,  // 12: no call issues it
    FS::GetWorkingDirectory,
    FS::ProcessDirFast,  // 20
    FS::GetPathType,
    FS::Flush,
    FS::GetFileInfo,
    FS::GetFreeSpace,
    FS::GetPosition,  // 40
    FS::GetRootLength,
    FS::IsAbsolutePath,
    FS::IsInUse,
    FS::GetAbsolutePath,
    FS::CreateDirectory,  // 60
    FS::Move,
    FS::Copy,
    FS::Open,
    FS::ReadSequential,
    FS::Read,  // 80
    FS::RemoveDirectory,
    FS::SetCacheMode,
    FS::SetSize,
    FS::SetFileInfo,
    FS::SetPosition,  // 100
    FS::SetSparse,
    FS::SetZeroRange,
    FS::Delete,
    FS::WriteSequential,
    FS::Write,  // 120
    FS::Shutdown,
}};
static_assert(sizeof(FileStack_Posix.m_slots) / sizeof(FileStack_Posix.m_slots[0]) == kFileStackSlots);

namespace Korvanta::File {
namespace {

// Per thread, so a lock-file open on one thread never locks another
// thread's ordinary write opens.
thread_local bool t_exclusiveLocking = false;
std::atomic<int64_t> g_newDirectoryOwner{kNoDirectoryOwner};

}  // namespace

// Answering the old value lets a caller restore it afterwards, so nested switches on one thread
// unwind correctly.
bool SetExclusiveLocking(bool on) {
    bool previous = t_exclusiveLocking;
    t_exclusiveLocking = on;
    return previous;
}

bool LockingEnabled() {
    return t_exclusiveLocking;
}

// Folds every negative uid into kNoDirectoryOwner; MakeDirectory hands folders over only for
// owners of 0 or more.
void SetNewDirectoryOwner(int64_t uid) {
    g_newDirectoryOwner.store(uid < 0 ? kNoDirectoryOwner : uid);
}

int64_t GetNewDirectoryOwner() {
    return g_newDirectoryOwner.load();
}

namespace FileStack_Posix {

// A null path or a failed Assign leaves m_valid false, so callers must test Valid() before using
// Chars().
ConvertedPath::ConvertedPath(const char* path) : m_valid(false) {
    if (!path || !m_buffer.Assign(path)) {
        return;
    }
    ConvertBackslashes(m_buffer.Chars());
    m_valid = true;
}

void Report(int32_t code, int systemError, const char* format, ...) {
    SetLastError(code);
    // Zero means no system call failed; the system error recorded earlier then stays as it was.
    if (systemError != 0) {
        SetLastSystemError(systemError);
    }
    char message[1024];
    va_list args;
    va_start(args, format);
    String::VSNPrintf(message, sizeof(message), format, args);
    va_end(args);
    PushError(code, message, kOriginCoreFile);
}

// Takes errno as an argument because later calls could change it. Operation "Move" with error 13
// on /a/b gives "Posix Move (13) - /a/b".
void ReportSystemFailure(const char* operation, int systemError, const char* path) {
    int32_t code = systemError == ENOSPC ? kErrorDiskFull : kErrorFileOperation;
    Report(code, systemError, "Posix %s (%d) - %s", operation, systemError, path ? path : "");
}

bool IsSparseSupported(FileStackCell*, FileStackRequest* request) {
    request->m_sparseSupported = 0;
    return false;
}

bool Unsupported(FileStackCell*, FileStackRequest*) {
    SetLastError(kErrorUnsupported);
    return false;
}

// Refuses without setting an error code, unlike Unsupported, so the last error stays untouched.
bool SetSparse(FileStackCell*, FileStackRequest*) {
    return false;
}

bool SetZeroRange(FileStackCell*, FileStackRequest*) {
    return false;
}

bool Shutdown(FileStackCell*, FileStackRequest*) {
    return true;
}

// Looks at the unconverted path, so both separators count: "\data" and "/data" are absolute,
// "data/x" and null are not.
bool IsAbsolutePath(FileStackCell*, FileStackRequest* request) {
    const char* path = request->m_path;
    return path && (path[0] == '/' || path[0] == '\\');
}

}  // namespace FileStack_Posix
}  // namespace Korvanta::File
