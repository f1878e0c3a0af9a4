// ArcFileOpenArchive and OpenArchiveFromFile: an archive opened from a path
// or an opened file, its record and slot, and the header scan.
#include "archive/open/ArchiveOpen.h"

#include "archive/ArchiveErrors.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLastError.h"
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
    uint32_t creatorFlags = (flags & kOpenWritable) ? System_Vessa::kCreatorReadWrite : 0;
    if (flags & kOpenFilePassOn) {
        creatorFlags |= System_Vessa::kCreatorWriteFresh;
    }
    HArcFile* file = nullptr;
    if (!System_Vessa::OpenFileHandle(name, creatorFlags, nullptr, &file)) {
        if (OpenWasRefused()) {
            ReportError(kOpenErrorOpenFailed, "ArcFileOpenArchive - Open Failed - %s", name);
        } else {
            ReportError(ARCFILE_ERROR_FILE_NOT_FOUND,
                        "ArcFileOpenArchive - ARCFILE_ERROR_FILE_NOT_FOUND - %s", name);
        }
        return false;
    }
    // A journal left by changes that were never written back restores the
    // archive before anything reads it; only a writer may change the file.
    if (flags & kOpenWritable) {
        ReplayWriteCacheBackup(file);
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
    record->m_file = HArcFile::Make(file->m_record);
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
