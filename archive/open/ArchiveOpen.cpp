// ArcFileOpenArchive and OpenArchiveFromFile: an archive opened from a path
// or an opened file, its record and slot, and the header scan.
#include "archive/open/ArchiveOpen.h"

#include <algorithm>
#include <mutex>

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveLibraryState.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/header/ArchiveOpenFlags.h"
#include "archive/header/OpenArchive.h"
#include "archive/lookup/DiskStandIns.h"
#include "archive/open/ArchiveSlotClaim.h"
#include "archive/open/OpenHooks.h"
#include "core/error/ErrorState.h"
#include "core/file/File.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/iostack/RecordCreators.h"
#include "core/lock/Mutex.h"
#include "core/string/Copy.h"

namespace {

using Korvanta::Vessa::ReportError;

// The file layer leaves a record of origin 1 with code 4 when it could not
// open or lock an existing file.
bool OpenWasRefused() {
    for (const Korvanta::File::ErrorRecord* record = Korvanta::File::GetErrorChain(); record != nullptr;
         record = record->m_next) {
        if (record->m_origin == Korvanta::File::kOriginCoreFile &&
            record->m_code == Korvanta::File::kErrorOpenFailed) {
            return true;
        }
    }
    return false;
}

uint32_t CreatorFlagsFor(uint32_t flags) {
    uint32_t creatorFlags = (flags & kOpenWritable) ? System_Vessa::kCreatorReadWrite : 0;
    if (flags & kOpenFilePassOn) {
        creatorFlags |= System_Vessa::kCreatorWriteFresh;
    }
    return creatorFlags;
}

// Whether another open archive reads through this file record (and so
// through its base offset, which is that archive's base).
bool ServesAnotherArchive(const FileRecord* file, const ArchiveRecord* self) {
    ArchiveHandle handles[kArchiveSlotCount];
    const uint32_t count =
        std::min<uint32_t>(ListOpenArchives(handles, kArchiveSlotCount), kArchiveSlotCount);
    bool serves = false;
    for (uint32_t i = 0; i < count && !serves; ++i) {
        ArchiveRecord* other =
            GetArchivePtr(ArchiveHandleLow(handles[i]), ArchiveHandleHigh(handles[i]), true);
        if (other == nullptr) {
            continue;
        }
        serves = other != self && other->m_file != nullptr && other->m_file->m_record == file;
        ReleaseArchivePtr(other);
    }
    return serves;
}

// The archive's own holder of its file. A record that already serves
// another open archive keeps that archive's base: this archive gets a record
// of its own over the same disk file, opened again by its path. A record
// that is no disk file cannot be had twice (null, 104). The caller holds
// the claims mutex, so that two opens of one record cannot both take it.
HArcFile* FileForArchive(HArcFile* file, const ArchiveRecord* record, uint32_t flags, const char* shown) {
    FileRecord* shared = file->m_record;
    if (!ServesAnotherArchive(shared, record)) {
        // A base left by an archive closed since does not move this scan.
        shared->m_baseOffset = 0;
        return HArcFile::Make(shared);
    }
    HArcFile* own = nullptr;
    const bool diskFile = shared->m_archive == nullptr && shared->m_memory == nullptr &&
                          shared->m_fileHandle != nullptr && shared->m_name != nullptr;
    if (!diskFile || !System_Vessa::OpenFileHandle(shared->m_name, CreatorFlagsFor(flags), nullptr, &own)) {
        ReportError(ARCFILE_ERROR_FILE_IO_ERROR, "ArcFileOpenArchive - file serves another archive - %s",
                    shown);
        return nullptr;
    }
    return own;
}

}  // namespace

bool ArcFileOpenArchive(const char* path, int32_t priority, uint32_t flags, ArchiveHandle* outHandle) {
    if (outHandle != nullptr) {
        *outHandle = 0;
    }
    const char* name = path != nullptr ? path : "";
    char resolved[Korvanta::File::kFullPathSize] = {};
    uint32_t kind = Korvanta::File::GetPathType(name);
    if (kind == Korvanta::File::kPathMissing) {
        if (Korvanta::File::GetRootLength(name) != 0 ||
            !DiskStandIns::ResolveName(name, resolved, sizeof resolved)) {
            ReportError(ARCFILE_ERROR_FILE_NOT_FOUND,
                        "ArcFileOpenArchive - ARCFILE_ERROR_FILE_NOT_FOUND - %s", name);
            return false;
        }
        name = resolved;
        kind = Korvanta::File::GetPathType(name);
    }
    if (kind == Korvanta::File::kPathDirectory) {
        return OpenDirectoryArchive(name, priority, flags, outHandle);
    }
    if (kind != Korvanta::File::kPathFile) {
        ReportError(ARCFILE_ERROR_FILE_NOT_FOUND, "ArcFileOpenArchive - ARCFILE_ERROR_FILE_NOT_FOUND - %s",
                    name);
        return false;
    }
    HArcFile* file = nullptr;
    if (!System_Vessa::OpenFileHandle(name, CreatorFlagsFor(flags), nullptr, &file)) {
        if (OpenWasRefused()) {
            ReportError(kOpenErrorOpenFailed, "ArcFileOpenArchive - Open Failed - %s", name);
        } else {
            ReportError(ARCFILE_ERROR_FILE_NOT_FOUND,
                        "ArcFileOpenArchive - ARCFILE_ERROR_FILE_NOT_FOUND - %s", name);
        }
        return false;
    }
    // A journal left by changes that were never written back restores the
    // archive before anything reads it, also for a reader. A reader that
    // cannot write the file would find a half-changed archive: it fails,
    // and the journal stays for an open that can.
    const bool writable = (flags & kOpenWritable) != 0;
    if (!ReplayWriteCacheBackup(file, writable) && !writable) {
        ReportError(ARCFILE_ERROR_FILE_IO_ERROR,
                    "ArcFileOpenArchive - unwritten changes cannot be rolled back - %s", name);
        HArcFile::Release(file);
        return false;
    }
    const bool opened = OpenArchiveFromFile(file, name, priority, flags, outHandle);
    HArcFile::Release(file);
    return opened;
}

bool OpenArchiveFromFile(HArcFile* file, const char* name, int32_t priority, uint32_t flags,
                         ArchiveHandle* outHandle) {
    if (outHandle != nullptr) {
        *outHandle = 0;
    }
    const char* shown = name != nullptr ? name : "";
    if (file == nullptr || file->m_record == nullptr) {
        ReportError(ARCFILE_ERROR_INVALID_PARAMETER, "ArcFileOpenArchive - no file - %s", shown);
        return false;
    }
    bool outOfHandles = false;
    ArchiveRecord* record = ClaimArchiveSlot(priority, "ArcFileOpenArchive", &outOfHandles);
    if (record == nullptr) {
        if (outOfHandles) {
            NoteOutOfHandles();
            Korvanta::Vessa::PushError(kOpenErrorOutOfHandles,
                                       "ArcFileOpenArchive - Out of Archive Handles - %s", shown);
        }
        return false;
    }
    record->m_flags = flags;
    Korvanta::String::Copy(record->m_name, shown, sizeof record->m_name);
    {
        // Not the library mutex: the last release of an archive looked at
        // may run its pending commit, which takes archive locks.
        static Korvanta::Lock::RecursiveMutex claims;
        std::lock_guard<Korvanta::Lock::RecursiveMutex> lock(claims);
        record->m_file = FileForArchive(file, record, flags, shown);
    }
    record->m_baseOffset = 0;
    record->m_archiveEnd = 0;
    record->m_searchExclusion.store(0);
    ArchiveHandle handle = 0;
    if (record->m_file == nullptr || !OpenArchive(record, flags, &handle)) {
        ReleaseArchivePtr(record);
        return false;
    }
    NoteArchiveOpen(record, false);
    if (outHandle != nullptr) {
        *outHandle = handle;
    }
    return true;
}
