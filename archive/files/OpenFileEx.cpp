// ArcFileOpenFileEx and its shorter forms: the name lookup, the checks of
// the found block entry, and the archived or plain file opened for it.
#include "archive/ArcFile.h"
#include "archive/files/ArchivedFiles.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/lookup/FileLookup.h"
#include "archive/tables/BlockEntries.h"
#include "archive/tables/BlockFlags.h"
#include "core/error/ErrorState.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/iostack/RecordCreators.h"

namespace {

// Only sector-based and patch files keep fewer (or more) stored bytes than
// their content: any other entry whose sizes differ cannot be read right.
constexpr uint32_t kSizesMayDiffer = kBlockStorageMask | kBlockPatchMask;

bool EntryIsValid(const BlockEntry& entry) {
    if ((entry.m_flags & kBlockExists) == 0) {
        return false;
    }
    return (entry.m_flags & kSizesMayDiffer) != 0 || entry.m_storedSize == entry.m_fileSize;
}

// The code of a refused open: 1006 when the archive file layer found the
// entry's stored bytes outside the archive or beyond the sector arithmetic.
int32_t OpenFailureCode() {
    const Korvanta::File::ErrorRecord* newest = Korvanta::File::GetErrorChain();
    return newest != nullptr && newest->m_code == ARCFILE_ERROR_FILE_INVALID ? ARCFILE_ERROR_FILE_INVALID
                                                                             : ARCFILE_ERROR_FILE_IO_ERROR;
}

}  // namespace

int32_t ArcFileOpenFileEx(ArchiveHandle archive, const char* name, const uint8_t* md5, uint32_t openFlags,
                          HArcFile** out, int32_t* blockIndex, int64_t position) {
    *out = nullptr;
    ArchiveHandle foundHandle = 0;
    ArchiveRecord* found = nullptr;
    int32_t index = blockIndex != nullptr ? *blockIndex : -1;
    // The lookup writes a whole path before any disk answer; clearing all of
    // it on every open was a noticeable share of the open.
    char diskPath[kLookupNameSize];
    diskPath[0] = '\0';
    const auto positionWord = static_cast<uint64_t>(position);
    const int32_t status = GetFileBlockEntry(
        ArchiveHandleLow(archive), ArchiveHandleHigh(archive), name, md5, openFlags, &foundHandle, &found,
        &index, diskPath, static_cast<uint32_t>(positionWord), static_cast<uint32_t>(positionWord >> 32));
    if (blockIndex != nullptr) {
        *blockIndex = index;
    }
    HArcFile* handle = nullptr;
    int32_t result = kOpenedNothing;
    int32_t code = ARCFILE_ERROR_FILE_IO_ERROR;
    switch (status) {
        case kLookupInArchive: {
            const BlockEntry entry = GetBlockEntryByIndex(found, static_cast<uint32_t>(index));
            if (!EntryIsValid(entry)) {
                code = ARCFILE_ERROR_FILE_INVALID;
            } else if (OpenFileInArchive(name, foundHandle, found, entry, index, openFlags, &handle)) {
                result = kOpenedArchivedFile;
            } else {
                code = OpenFailureCode();
            }
            break;
        }
        case kLookupInDirectory:
        case kLookupOnDisk:
            if (System_Vessa::OpenFileHandle(diskPath, openFlags, nullptr, &handle)) {
                result = kOpenedDiskFile;
            }
            break;
        case kLookupNotFound:
        case kLookupDeletionMarker:
            code = ARCFILE_ERROR_FILE_NOT_FOUND;
            break;
        case 5:
            code = ARCFILE_ERROR_FILE_INVALID;
            break;
        default:
            break;
    }
    const bool released = found == nullptr || ReleaseArchivePtr(found);
    if (handle != nullptr && released) {
        *out = handle;
        return result;
    }
    Korvanta::Vessa::SetLastError(code);
    if (name != nullptr && name[0] != '\0') {
        Korvanta::Vessa::PushError(code, "ArcFileOpenFileEx - %s", name);
    }
    HArcFile::Release(handle);
    return kOpenedNothing;
}

int32_t ArcFileOpenFile(ArchiveHandle archive, const char* name, uint32_t openFlags, HArcFile** out) {
    return ArcFileOpenFileEx(archive, name, nullptr, openFlags, out, nullptr, -1);
}

int32_t ArcFileOpenFile(const char* name, const uint8_t* md5, HArcFile** out) {
    return ArcFileOpenFileEx(0, name, md5, Korvanta::Vessa::GetGlobalOpenFlags(), out, nullptr, -1);
}

int32_t ArcFileOpenFile(const char* name, HArcFile** out) {
    return ArcFileOpenFile(name, nullptr, out);
}

int32_t ArcFileReopenFile(HArcFile* file, HArcFile** out) {
    *out = nullptr;
    FileRecord* record = file != nullptr ? file->m_record : nullptr;
    if (record == nullptr || record->m_name == nullptr) {
        return kOpenedNothing;
    }
    if (record->m_archive == nullptr) {
        return ArcFileOpenFileEx(0, record->m_name, nullptr, 1 | 8, out, nullptr, -1);
    }
    const ArchiveHandle archive =
        record->m_foundInArchive != 0 ? record->m_foundInArchive : record->m_archive->m_handle;
    return ArcFileOpenFileEx(archive, record->m_name, nullptr, 0x10, out, nullptr, -1);
}
