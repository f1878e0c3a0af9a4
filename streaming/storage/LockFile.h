// The lock file beside a partial file ("<path>.lock"): the process holding
// it owns the bitfield, trailer and meta file. The lock is the kernel's
// (flock on the open file); the file's age only decides when a process that
// lacks the lock tries again.
#pragma once

#include "core/file/LockFileHolder.h"

namespace Korvanta::Storage {

// A lock file untouched for longer than this may be tried again.
constexpr uint32_t kStaleLockSeconds = 50;

// Creates and locks the file; null, with code 3 on the error chain, when
// another holder has it or the path was replaced while it was being locked.
File::FileHandle* CreateLockFile(const char* lockPath);

// Sets the path and takes the lock; not getting it is no error.
bool TakeLock(File::LockFileHolder* holder, const char* lockPath);
// Takes the lock again when it is not held.
bool RetakeLock(File::LockFileHolder* holder);
// When the lock is not held and the lock file is stale: one try to take it.
void RetakeLockIfStale(File::LockFileHolder* holder);
// Removes the lock file while still holding it, then lets go. Nothing when not held.
void ReleaseLock(File::LockFileHolder* holder);
// Forgets the lock without releasing it (another object keeps it).
void DetachLock(File::LockFileHolder* holder);

}  // namespace Korvanta::Storage
