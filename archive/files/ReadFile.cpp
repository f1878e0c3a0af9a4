// ArcFileReadFile: a read at the handle's current position, repaired and
// retried with growing delays when it fails; and the file's size.
#include <iterator>

#include "archive/ArcFile.h"
#include "archive/files/ArchivedFiles.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/time/Time.h"

namespace {

// Reads from a handle's remembered position and moves it on by the bytes received. A failed read
// has the file repaired and is tried again up to five times, with these waits after failed tries,
// 2800 ms in all if none succeeds. If the first repair is refused, one immediate retry remains,
// and that only while the streaming flag is off.
constexpr uint32_t kRetryDelaysMs[] = {100, 200, 500, 1000, 1000};

bool ReadAt(HArcFile* file, void* buffer, int64_t position, uint32_t amount, uint32_t* got) {
    *got = 0;
    return HArcFile::Read(file, buffer, static_cast<uint64_t>(position), amount, got);
}

void PushReadFailure(HArcFile* file) {
    const FileRecord* record = file != nullptr ? file->m_record : nullptr;
    const char* name = record != nullptr && record->m_name != nullptr ? record->m_name : "";
    if (record != nullptr && record->m_archive != nullptr && record->m_archive->m_handle != 0) {
        Korvanta::Vessa::PushError(0, "ArcFileReadFile - %s - %s", record->m_archive->m_name, name);
    } else {
        Korvanta::Vessa::PushError(0, "ArcFileReadFile - %.1023s", name);
    }
}

}  // namespace

int64_t ArcFileGetFileSize(HArcFile* file) {
    return HArcFile::GetSize(file);
}

// At or past the end this succeeds with a count of 0 if the caller takes a count, and fails
// otherwise. A short read also returns true, so callers must compare the count with what they
// asked for.
bool ArcFileReadFile(HArcFile* file, void* buffer, uint32_t amount, uint32_t* bytesRead) {
    // Kept here: a repair may put another record into the caller's cell.
    const int64_t position = file != nullptr && file->m_record != nullptr ? file->m_record->m_position : -1;
    const int64_t size = HArcFile::GetSize(file);
    if (position < 0 || position >= size) {
        Korvanta::Vessa::SetLastError(kArchiveErrorEndOfFile);
        if (bytesRead != nullptr) {
            *bytesRead = 0;
            return true;
        }
        return false;
    }
    uint32_t got = 0;
    bool read = ReadAt(file, buffer, position, amount, &got);
    if (!read) {
        if (RepairOpenFile(file)) {
            for (size_t retry = 0; retry < std::size(kRetryDelaysMs); ++retry) {
                read = ReadAt(file, buffer, position, amount, &got);
                if (read) {
                    break;
                }
                Korvanta::Time::Sleep(kRetryDelaysMs[retry]);
                // No repair follows the last try, since no read would use it; a refused repair
                // ends the retries early.
                if (retry + 1 < std::size(kRetryDelaysMs) && !RepairOpenFile(file)) {
                    break;
                }
            }
        } else if (!Korvanta::Vessa::GetStreamingFlag()) {
            read = ReadAt(file, buffer, position, amount, &got);
        }
    }
    // The record is fetched again because a repair may have swapped it, and the new one must carry
    // the position: 4096 plus 1000 bytes read gives 5096.
    if (file->m_record != nullptr) {
        file->m_record->m_position = position + got;
    }
    if (bytesRead != nullptr) {
        *bytesRead = got;
    }
    if (got < amount) {
        Korvanta::Vessa::SetLastError(kArchiveErrorEndOfFile);
    }
    if (!read) {
        PushReadFailure(file);
        return false;
    }
    return true;
}
