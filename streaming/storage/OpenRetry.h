// The retry loop both partial-file opens share: up to 11 attempts with a
// growing sleep between them, stopped by a cancelled preallocation request or
// by an attempt that reports a failure no retry can mend. The loop looks only
// at the attempts' own answers, never at errors left by earlier calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/file/LockFileHolder.h"
#include "streaming/storage/PartialFileBase.h"

namespace Korvanta::Storage {

enum class AttemptResult { kDone, kRetry, kStop };

constexpr int32_t kOpenAttempts = 11;

// True when an attempt answered kDone.
bool RunOpenAttempts(const PreallocateRequest* request, const std::function<AttemptResult()>& attempt);

// Creates the lock path ("<path>.lock") and takes the lock once; not getting it is no error.
void TakeOpenLock(const char* path, File::LockFileHolder* lock);
// The path followed by the suffix.
std::string WithSuffix(const char* path, const char* suffix);

// Whether the volume has room to grow the file by the given bytes; when not,
// the thread's last error becomes 11 and the disk-space record of partial
// files is added.
bool HasRoomFor(StorageFile& file, const char* path, int64_t growth);
// Adds the disk-space record when the thread's last error says the disk is full.
void NoteIfDiskFull();

}  // namespace Korvanta::Storage
