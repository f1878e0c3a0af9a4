// The open retry loop, the open's lock and the free-space check.
#include "streaming/storage/OpenRetry.h"

#include <cerrno>

#include "core/error/ErrorState.h"
#include "core/time/Time.h"
#include "streaming/storage/LockFile.h"

namespace Korvanta::Storage {
namespace {

// Sleeps follow failed attempts, and the open gives up after the last one. The waits add up to
// about 55.6 seconds; the final 1 ms follows the last attempt, when nothing is left to wait for.
// The helpers below take the lock for an open and turn lack of disk space into an error record.
constexpr uint32_t kSleepsMs[kOpenAttempts] = {100,  500,   1000,  2000,  3000, 5000,
                                               7000, 10000, 12000, 15000, 1};

}  // namespace

bool RunOpenAttempts(const PreallocateRequest* request, const std::function<AttemptResult()>& attempt) {
    for (int32_t i = 0; i < kOpenAttempts; ++i) {
        // Looked at only before an attempt, so a cancel that arrives during a sleep takes effect
        // once the sleep ends.
        if (request != nullptr && request->m_request.m_status == File::kPreallocCancelled) {
            return false;
        }
        switch (attempt()) {
            case AttemptResult::kDone:
                return true;
            case AttemptResult::kStop:
                return false;
            case AttemptResult::kRetry:
                break;
        }
        Time::Sleep(kSleepsMs[i]);
    }
    return false;
}

std::string WithSuffix(const char* path, const char* suffix) {
    return std::string(path) + suffix;
}

void TakeOpenLock(const char* path, File::LockFileHolder* lock) {
    TakeLock(lock, WithSuffix(path, ".lock").c_str());
}

void NoteIfDiskFull() {
    const int32_t code = File::GetLastError();
    if (code == File::kErrorDiskFull || code == File::SystemErrorCode(ENOSPC)) {
        File::PushError(File::kErrorDiskFull, "Failed to create data archive - Insufficient disk space",
                        File::kOriginPartialFiles);
    }
}

// Zero or negative growth passes without asking the volume, so a file that keeps its size or
// shrinks is not refused on a full disk.
bool HasRoomFor(StorageFile& file, const char* path, int64_t growth) {
    if (growth <= 0 || file.FreeSpace(path) >= static_cast<uint64_t>(growth)) {
        return true;
    }
    // Set first because NoteIfDiskFull adds its record only when it finds this code.
    File::SetLastError(File::kErrorDiskFull);
    NoteIfDiskFull();
    return false;
}

}  // namespace Korvanta::Storage
