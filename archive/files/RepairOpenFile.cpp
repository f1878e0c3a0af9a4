// RepairOpenFile and its two ways: marking the file's stored bytes remote so
// that streamed storage fetches them again, or purging a cached copy and
// opening the file from an older archive in its place.
#include "archive/ArcFile.h"
#include "archive/files/ArchivedFiles.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/records/HArcFileAccessors.h"
#include "archive/records/SectorSizing.h"
#include "core/file/StreamingServices.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/log/Log.h"

namespace {

constexpr uint32_t kArchiveFlagCreated = 0x10000;

const char* NameOf(const FileRecord* record) {
    return record->m_name != nullptr ? record->m_name : "";
}

// The archive the file was found in, else its own; 0 for a plain file.
ArchiveHandle FoundArchive(const FileRecord* record) {
    if (record->m_foundInArchive != 0) {
        return record->m_foundInArchive;
    }
    return record->m_archive != nullptr ? record->m_archive->m_handle : 0;
}

bool MarkFileRemote(HArcFile* file) {
    FileRecord* record = file->m_record;
    Korvanta::File::FileHandle* storage = HArcFileAccessors::GetStorageEntry(file);
    ArchiveRecord* archive = record->m_archive;
    if (storage == nullptr && archive != nullptr) {
        storage = HArcFileAccessors::GetStorageEntry(archive->m_file);
    }
    if (storage == nullptr || archive == nullptr || FoundArchive(record) == 0) {
        return false;
    }
    // The stored bytes and the chunk MD5s behind them, at their place in the
    // archive's file (which the storage entry addresses from its start).
    uint64_t length = 0;
    const bool fits = System_Vessa::StoredFootprint(record->m_block.m_storedSize,
                                                    System_Vessa::ArchiveRawChunkSize(archive), &length) &&
                      length <= UINT32_MAX;
    const int64_t position = static_cast<int64_t>(record->m_block.m_position);
    int64_t fileOffset = 0;
    const bool placed =
        !__builtin_add_overflow(archive->m_baseOffset, position, &fileOffset) && fileOffset >= 0;
    const bool marked = fits && placed &&
                        Korvanta::Streaming::MakeRangeRemote(storage, static_cast<uint64_t>(fileOffset),
                                                             static_cast<uint32_t>(length), 0);
    Korvanta::Log::RepairLog("Repair of %s: %s, %lld, %lld\n", NameOf(record), marked ? "success" : "failed",
                             static_cast<long long>(position),
                             static_cast<long long>(record->m_block.m_storedSize));
    return marked;
}

bool PurgeFromCache(HArcFile* file) {
    FileRecord* record = file->m_record;
    const ArchiveHandle handle = FoundArchive(record);
    ArchiveRecord* archive = GetArchivePtr(ArchiveHandleLow(handle), ArchiveHandleHigh(handle), true);
    if (archive == nullptr) {
        return false;
    }
    const bool writable = (archive->m_flags & (kArchiveFlagWritable | kArchiveFlagCreated)) != 0;
    ReleaseArchivePtr(archive);
    if (!writable) {
        return false;
    }
    const bool deleted = ArcFileDeleteFile(handle, NameOf(record), 0) != kDeletedNothing;
    Korvanta::Log::RepairLog("Cache Purge of %s: %s\n", NameOf(record), deleted ? "success" : "failed");
    return deleted;
}

}  // namespace

bool RepairOpenFile(HArcFile* file) {
    if (file == nullptr || file->m_record == nullptr || Korvanta::Vessa::IsRepairOnDemandDisabled()) {
        return false;
    }
    FileRecord* record = file->m_record;
    if (record->m_chainComplete == 0) {
        Korvanta::Log::RepairLog("Repair of %s: failed due to incomplete patch chain.\n", NameOf(record));
        return false;
    }
    if (!MarkFileRemote(file)) {
        if (!PurgeFromCache(file)) {
            return false;
        }
        // The search starts after the archive that held the bad copy.
        HArcFile* fresh = nullptr;
        if (ArcFileOpenFileEx(FoundArchive(record), NameOf(record), record->m_block.m_md5,
                              System_Vessa::kOpenFileSearchAfter, &fresh, nullptr, -1) == kOpenedNothing) {
            return false;
        }
        FileRecord* old = file->m_record;
        file->m_record = fresh->m_record;
        fresh->m_record = old;
        HArcFile::Release(fresh);
        record = file->m_record;
    }
    record->m_repaired = 1;
    return true;
}
