// Finding the streamed file behind a record's handler or an archive.
#include "archive/repair/RepairStorage.h"

#include "archive/sectors/IOHandler.h"
#include "core/file/FileHandle.h"
#include "core/iostack/FileRecord.h"

namespace Korvanta::Vessa {
namespace {

// Translates offsets of a handler or an archive into offsets of the streamed file beneath. A
// window is filled only for a file with a storage entry and non-negative bases; StorageOffset then
// adds an offset to its start. On failure the window is left as it was.
bool WindowOver(const FileRecord* file, int64_t base, StorageWindow* window) {
    if (file == nullptr || Korvanta::File::GetStorageEntry(file->m_fileHandle) == nullptr || base < 0 ||
        file->m_baseOffset < 0) {
        return false;
    }
    window->m_handle = file->m_fileHandle;
    // Two non-negative int64_t values cannot overflow uint64_t when added.
    window->m_start = static_cast<uint64_t>(file->m_baseOffset) + static_cast<uint64_t>(base);
    return true;
}

}  // namespace

bool HandlerStorage(const FileRecord* record, StorageWindow* window) {
    if (record == nullptr || record->m_ioHandler == nullptr) {
        return false;
    }
    return WindowOver(record->m_ioHandler->Underlying(), record->m_ioHandler->BaseOffset(), window);
}

// Archive positions count from the archive file's own start, so no further base is added.
bool ArchiveStorage(const ArchiveRecord* archive, StorageWindow* window) {
    return WindowOver(System_Vessa::ArchiveFileRecord(archive), 0, window);
}

// The sign is tested before the cast, which would turn -1 into a huge offset. A start of 4096 and
// an offset of 512 give 4608.
bool StorageOffset(const StorageWindow& window, int64_t offset, uint64_t* out) {
    return offset >= 0 && !__builtin_add_overflow(window.m_start, static_cast<uint64_t>(offset), out);
}

}  // namespace Korvanta::Vessa
