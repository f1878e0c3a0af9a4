// Lock files: created and flocked in one open, checked afterwards to be the
// file the path names (a holder that let go unlinks before it unlocks, so a
// lock taken on an unlinked file is no lock), removed while still locked.
#include "streaming/storage/LockFile.h"

#include "core/error/ErrorState.h"
#include "core/file/File.h"
#include "core/file/FileStackPosix.h"
#include "core/string/Printf.h"
#include "platform/FileIdentity.h"

namespace Korvanta::Storage {
namespace {

// Opens that found a replaced file are tried again this often.
constexpr int kLockAttempts = 3;

void ReportLockFailure(const char* lockPath) {
    char message[1024];
    String::SNPrintf(message, sizeof message, "%s - Fail to create lock: %s", "CreateLockFile", lockPath);
    File::PushError(File::kErrorCannotCreate, message, File::kOriginLockFiles);
    File::SetLastError(File::kErrorCannotCreate);
}

}  // namespace

File::FileHandle* CreateLockFile(const char* lockPath) {
    if (lockPath == nullptr || *lockPath == '\0') {
        ReportLockFailure("");
        return nullptr;
    }
    FileStackCell disk;
    File::GetFileStackBelowStreaming(&disk);
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        const bool previous = File::SetExclusiveLocking(true);
        File::FileHandle* handle = nullptr;
        const bool opened = File::Open(&disk, lockPath, File::kModeCreateLockFile, &handle);
        File::SetExclusiveLocking(previous);
        if (!opened) {
            break;
        }
        if (Platform::PathNamesDescriptor(lockPath, handle->m_descriptor)) {
            return handle;
        }
        // The holder before us removed the file between our open and our lock.
        File::Close(&disk, handle);
    }
    ReportLockFailure(lockPath);
    return nullptr;
}

bool TakeLock(File::LockFileHolder* holder, const char* lockPath) {
    holder->m_path = lockPath != nullptr ? lockPath : "";
    return RetakeLock(holder);
}

bool RetakeLock(File::LockFileHolder* holder) {
    if (holder->m_handle == nullptr) {
        holder->m_handle = CreateLockFile(holder->GetPath());
    }
    return holder->m_handle != nullptr;
}

void RetakeLockIfStale(File::LockFileHolder* holder) {
    if (holder->m_handle == nullptr && !holder->m_path.empty() &&
        File::IsOlderThan(holder, kStaleLockSeconds)) {
        RetakeLock(holder);
    }
}

void ReleaseLock(File::LockFileHolder* holder) {
    if (holder->m_handle == nullptr) {
        return;
    }
    FileStackCell disk;
    File::GetFileStackBelowStreaming(&disk);
    // Only our own file is removed: the path may name a newer holder's file
    // if ours was removed by hand.
    if (Platform::PathNamesDescriptor(holder->GetPath(), holder->m_handle->m_descriptor)) {
        File::Delete(holder->GetPath());
    }
    File::Close(&disk, holder->m_handle);
    holder->m_handle = nullptr;
}

void DetachLock(File::LockFileHolder* holder) {
    holder->m_handle = nullptr;
}

}  // namespace Korvanta::Storage
