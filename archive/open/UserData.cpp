// The archive's user data block opened as a file: "(user data)", block
// index -2, read through the archive file layer from the archive's own file.
#include "archive/ArcFile.h"
#include "archive/files/ArchivedFiles.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/records/ArchivedRecordCreators.h"
#include "archive/records/HArcFileAccessors.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/iostack/RecordCreators.h"

namespace {

constexpr char kUserDataName[] = "(user data)";
constexpr int32_t kUserDataBlockIndex = -2;

uint32_t UserDataOpenFlags(const ArchiveRecord* record) {
    return (record->m_flags & kArchiveFlagWritable) ? System_Vessa::kOpenFileReadWrite : 0;
}

bool OpenUserDataFile(ArchiveRecord* record, HArcFile** outFile) {
    *outFile = nullptr;
    if (record->m_userDataPosition == 0 || record->m_userDataSize == 0) {
        Korvanta::Vessa::ReportError(ARCFILE_ERROR_FILE_IO_ERROR,
                                     "OpenUserDataFile - ARCFILE_ERROR_FILE_IO_ERROR");
        return false;
    }
    // Relative to the archive base; the user data usually lie before it, so
    // the position wraps below 0 as the stored-file handler expects.
    BlockEntry entry{};
    entry.m_position = static_cast<uint64_t>(record->m_userDataPosition - record->m_baseOffset);
    entry.m_storedSize = record->m_userDataSize;
    entry.m_fileSize = record->m_userDataSize;
    entry.m_flags = UserDataOpenFlags(record);
    const uint32_t openFlags = UserDataOpenFlags(record);
    FileRecord* file = System_Vessa::AllocateFileRecord(kUserDataName, record, entry, openFlags);
    if (file == nullptr) {
        return false;
    }
    file->m_archive = record;
    file->m_baseOffset = 0;
    System_Vessa::IORequest request{};
    request.m_name = kUserDataName;
    request.m_mode = openFlags;
    request.m_blockEntry = &entry;
    request.m_blockIndex = kUserDataBlockIndex;
    if (!System_Vessa::OpenRecordHandle(file, System_Vessa::kLayerArchiveFile, &request, outFile)) {
        return false;
    }
    // The user data lie before the archive base, where the archive's own
    // file (which adds the base to every offset) cannot reach: the handler
    // reads the archive's path from its start instead.
    HArcFile* whole = nullptr;
    const uint32_t creatorFlags =
        (record->m_flags & kArchiveFlagWritable) ? System_Vessa::kCreatorReadWrite : 0;
    const bool placed = System_Vessa::OpenFileHandle(record->m_name, creatorFlags, nullptr, &whole) &&
                        HArcFileAccessors::SetUnderlyingFile(
                            *outFile, &whole->m_record, static_cast<uint64_t>(record->m_userDataPosition));
    HArcFile::Release(whole);
    if (!placed) {
        HArcFile::Release(*outFile);
        *outFile = nullptr;
        Korvanta::Vessa::ReportError(ARCFILE_ERROR_FILE_IO_ERROR,
                                     "OpenUserDataFile - ARCFILE_ERROR_FILE_IO_ERROR");
        return false;
    }
    return true;
}

}  // namespace

bool ArcFileOpenArchiveUserData(ArchiveHandle handle, HArcFile** outFile) {
    *outFile = nullptr;
    ArchiveRecord* record = GetArchivePtr(ArchiveHandleLow(handle), ArchiveHandleHigh(handle), true);
    if (record == nullptr) {
        return false;
    }
    bool opened = false;
    if (record->m_file == nullptr || record->m_parent != 0) {
        opened = ArcFileOpenFileEx(handle, kUserDataName, nullptr, UserDataOpenFlags(record), outFile,
                                   nullptr, -1) != kOpenedNothing;
    } else if (record->m_userDataSize == 0) {
        Korvanta::Vessa::ReportError(ARCFILE_ERROR_FILE_NOT_FOUND,
                                     "ArcFileOpenArchiveUserData - ARCFILE_ERROR_FILE_NOT_FOUND");
    } else {
        opened = OpenUserDataFile(record, outFile) && *outFile != nullptr;
    }
    ReleaseArchivePtr(record);
    return opened;
}
