// ArcFileCreateArchive and its record: a new file made writable with its
// first header, the write-back routine installed and the journal saved, so
// that an interrupted first write opens as the empty archive it began as.
#include "archive/create/ArchiveCreate.h"

#include <algorithm>
#include <vector>

#include "archive/ArcFile.h"
#include "archive/compression/CompressionTypes.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/header/HeaderWriters.h"
#include "archive/journal/WriteCacheBackup.h"
#include "archive/open/ArchiveOpen.h"
#include "archive/open/ArchiveSlotClaim.h"
#include "archive/special/NameList.h"
#include "archive/tables/InitializeTables.h"
#include "archive/write/FileSpace.h"
#include "archive/write/WriteChanges.h"
#include "core/error/ErrorState.h"
#include "core/file/File.h"
#include "core/hash/MD5.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/iostack/RecordCreators.h"
#include "core/string/Copy.h"
#include "core/string/Printf.h"

namespace {

constexpr uint32_t kCreatedHashSlots = 65536;
constexpr uint32_t kCreateModeBits = 0x407;

}  // namespace

bool AreCreateParamsAccepted(const ArchiveCreateParams& params) {
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 1536 & 1535
    // is 1024 and refused. The lower bound also keeps out 0, which would pass the bit test.
    const uint32_t size = params.m_sectorSize;
    const bool sectorOk = size >= 512 && (size & (size - 1)) == 0;
    // Zero and negative requests pass; CreateArchiveRecord puts them into the header as a chunk
    // size of 0.
    const bool chunkOk = params.m_rawChunkRequest <= 0 || params.m_rawChunkRequest >= 512;
    return sectorOk && chunkOk;
}

bool CreateArchiveRecord(HArcFile* file, const char* path, uint32_t openParameter, uint32_t userDataSize,
                         ArchiveHandle* archiveOut, const ArchiveCreateParams* params) {
    *archiveOut = 0;
    const ArchiveCreateParams defaults;
    const ArchiveCreateParams& chosen = params != nullptr ? *params : defaults;
    if (file == nullptr || file->m_record == nullptr || !AreCreateParamsAccepted(chosen)) {
        return false;
    }
    bool outOfHandles = false;
    // Once a slot is claimed, each failure return below hands the record back with
    // ReleaseArchivePtr; leaving without it would keep the slot taken.
    ArchiveRecord* record = ClaimArchiveSlot(int32_t(openParameter), "ArcFileCreateArchive", &outOfHandles);
    if (record == nullptr) {
        if (outOfHandles) {
            NoteOutOfHandles();
            Korvanta::Vessa::PushError(kOpenErrorOutOfHandles,
                                       "ArcFileCreateArchive - Out of Archive Handles - %s", path);
        }
        return false;
    }
    record->m_flags = kArchiveFlagWritable;
    Korvanta::String::Copy(record->m_name, path, sizeof record->m_name);
    // A handle of the record's own over the same file record, so the caller can release its handle
    // afterwards. The null check waits until the fields are filled.
    record->m_file = HArcFile::Make(file->m_record);
    record->m_sectorSize = chosen.m_sectorSize;
    record->m_creationWord = chosen.m_creationWord;
    record->m_compressedTables = chosen.m_compressedTables;
    record->m_extendedFormat = chosen.m_extendedFormat;
    record->m_rawChunkRequest = chosen.m_rawChunkRequest;
    record->m_sizeFileOnCommit = chosen.m_sizeFileOnCommit;
    // Without the clamp a request above INT64_MAX would turn negative in the signed field.
    record->m_minimumFileSize = int64_t(std::min<uint64_t>(chosen.m_minimumFileSize, INT64_MAX));
    ArchiveHeader& header = record->m_header;
    header.m_rawChunkSize = chosen.m_rawChunkRequest > 0 ? uint32_t(chosen.m_rawChunkRequest) : 0;
    // The version decides the header size, which in turn sets the archive end and table positions
    // of an archive without user data, so it has to be settled first. A raw chunk size alone is
    // enough for version 3, even with m_extendedFormat false.
    header.m_formatVersion = (chosen.m_extendedFormat || chosen.m_rawChunkRequest > 0) ? 3 : 1;
    header.m_headerSize = HeaderSizeForVersion(header.m_formatVersion);
    record->m_checksumFlags = kDefaultChecksumFlags;
    record->m_compression = {{System_ArcComp::kTypeZlib, 0}};
    if (record->m_file == nullptr) {
        ReleaseArchivePtr(record);
        return false;
    }
    if (userDataSize > 0) {
        if (!WriteUserDataHeader(record, userDataSize)) {
            ReleaseArchivePtr(record);
            return false;
        }
        record->m_file->m_record->m_baseOffset = record->m_baseOffset;
    } else {
        record->m_baseOffset = 0;
        record->m_archiveEnd = header.m_headerSize;
    }
    // Positions are measured from the base, where the header lies.
    ResetHeaderTablePositions(record);
    // The tables in memory are set up for 65536 slots, while the header about to be written says 0
    // entries: no table is in the file yet, and the table position points at the archive's end.
    ResetTables(record, kCreatedHashSlots);
    record->m_header.m_hashTableEntries = 0;
    // A journal left by an earlier archive at this path is not this one's.
    DeleteWriteCacheBackup(record->m_file->m_record->m_name);
    if (!WriteArchiveHeader(record) || !SaveWriteCacheBackup(record, false)) {
        ReleaseArchivePtr(record);
        return false;
    }
    record->m_pendingCommit = &WriteArchiveChanges;
    Korvanta::Vessa::NameList* names = Korvanta::Vessa::NewNameList();
    if (names == nullptr) {
        ReleaseArchivePtr(record);
        return false;
    }
    // The record takes the list over together with the routine that destroys it, so it is not
    // freed separately.
    record->m_nameList.Reset(names, Korvanta::Vessa::DestroyNameList);
    record->m_listfileState.m_complete = 1;
    record->m_listfileState.m_holders = 1;
    ComputeDataEnd(record, header.m_headerSize);
    record->m_sessionFloor = header.m_headerSize;
    NoteArchiveOpen(record, false);
    *archiveOut = record->m_handle;
    return true;
}

void ResetHeaderTablePositions(ArchiveRecord* archive) {
    ArchiveHeader& header = archive->m_header;
    // With a base of 1024 and an archive end of 1100 the size and both positions become 76;
    // m_archiveEnd and m_baseOffset must be set before the call.
    const auto end = uint64_t(archive->m_archiveEnd - archive->m_baseOffset);
    header.m_archiveSize64 = end;
    header.m_hashTablePosition = uint32_t(end);
    header.m_blockTablePosition = uint32_t(end);
    header.m_hashTablePositionHigh = 0;
    header.m_blockTablePositionHigh = 0;
    header.m_hiBlockTablePosition = 0;
}

bool ArcFileCreateArchive(const char* path, uint32_t openParameter, uint32_t userDataSize,
                          ArchiveHandle* archiveOut, const ArchiveCreateParams* params) {
    *archiveOut = 0;
    const char* shown = path != nullptr ? path : "";
    HArcFile* file = nullptr;
    if (path == nullptr || !System_Vessa::CreateFileHandle(path, System_Vessa::kCreatorTruncate, &file)) {
        Korvanta::Vessa::ReportError(ARCFILE_ERROR_INVALID_PARAMETERS,
                                     "ArcFileCreateArchive - ARCFILE_ERROR_INVALID_PARAMETERS - %s", shown);
        return false;
    }
    const bool created = CreateArchiveRecord(file, path, openParameter, userDataSize, archiveOut, params);
    // The record has its own handle, so on success the file stays open; on failure this lets go of
    // the local handle before the file is deleted, which Windows may refuse for an open file.
    HArcFile::Release(file);
    if (!created) {
        Korvanta::Vessa::ReportError(ARCFILE_ERROR_INVALID_PARAMETERS,
                                     "ArcFileCreateArchive - ARCFILE_ERROR_INVALID_PARAMETERS - %s", shown);
        Korvanta::File::Delete(path);
        return false;
    }
    return true;
}

bool ArcFileCreateArchiveEx(const char* path, ArchiveHandle* archiveOut,
                            const ArchiveCreateRequest* request) {
    *archiveOut = 0;
    if (path == nullptr || path[0] == '\0' || request == nullptr) {
        return false;
    }
    // A working copy for CreateFilePreallocated; what that call may write into it does not reach
    // the caller's request.
    Korvanta::File::PreallocationRequest preallocation = request->m_preallocation;
    HArcFile* file = nullptr;
    bool created =
        Korvanta::File::CreateFilePreallocated(path, request->m_fileMode | kCreateModeBits, &preallocation) &&
        System_Vessa::OpenFileHandle(path, System_Vessa::kCreatorReadWrite, nullptr, &file) &&
        CreateArchiveRecord(file, path, request->m_openParameter, request->m_userDataSize, archiveOut,
                            &request->m_createParams);
    HArcFile::Release(file);
    if (!created) {
        char message[Korvanta::File::kFullPathSize + 32];
        Korvanta::String::SNPrintf(message, sizeof message, "ArcFileCreateArchive - %s", path);
        Korvanta::File::SetLastError(Korvanta::File::kErrorCannotCreate);
        Korvanta::File::PushError(Korvanta::File::kErrorCannotCreate, message,
                                  Korvanta::File::kOriginCoreFile);
    }
    return created;
}

bool WriteChunkMD5s(HArcFile* file, uint8_t* buffer, uint64_t offset, uint64_t dataSize, uint32_t chunkSize) {
    if (chunkSize == 0 || dataSize == 0) {
        return true;
    }
    // Rounds up without the overflow that adding chunkSize - 1 could cause: 1000 bytes in chunks
    // of 512 give 999 / 512 + 1 = 2, the second of 488 bytes. The buffer needs room for 16 bytes
    // per chunk, which is more than dataSize when that is below 16.
    const uint64_t count = (dataSize - 1) / chunkSize + 1;
    if (count * 16 > UINT32_MAX) {
        return false;
    }
    // The digests may overwrite only chunks already hashed: digest i ends at 16(i + 1) and chunk i
    // + 1 starts at (i + 1) x chunkSize, so chunkSize must be at least 16.
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t start = i * chunkSize;
        const uint64_t length = std::min<uint64_t>(chunkSize, dataSize - start);
        uint8_t digest[Korvanta::Hash::kMD5DigestSize];
        Korvanta::Hash::MD5Digest(digest, buffer + start, size_t(length));
        // Chunk i is hashed before bytes 16i to 16i + 15 are overwritten.
        std::copy(digest, digest + sizeof digest, buffer + 16 * i);
    }
    return HArcFile::Write(file, buffer, offset, uint32_t(count * 16));
}

bool ArcFileCreateArchiveUserData(ArchiveHandle archive, uint32_t size, HArcFile** fileOut) {
    *fileOut = nullptr;
    ArchiveRecord* record = GetArchivePtr(ArchiveHandleLow(archive), ArchiveHandleHigh(archive), true);
    if (record == nullptr) {
        return false;
    }
    bool result = false;
    // An archive without a file of its own, or with a parent, gets an ordinary file named (user
    // data) inside it. Otherwise the user data area must already exist with at least size bytes;
    // it is opened as it is, not enlarged, and a smaller one is an error.
    if (record->m_file == nullptr || record->m_parent != 0) {
        const uint32_t flags = (record->m_flags & kArchiveFlagWritable) ? 4 : 0;
        result = ArcFileCreateFile(archive, "(user data)", size, flags, fileOut);
    } else if (record->m_userDataSize >= size && record->m_userDataPosition != 0) {
        result = ArcFileOpenArchiveUserData(archive, fileOut) && *fileOut != nullptr;
    } else {
        Korvanta::Vessa::ReportError(ARCFILE_ERROR_INVALID_PARAMETER,
                                     "ArcFileCreateArchiveUserData - ARCFILE_ERROR_INVALID_PARAMETER");
    }
    ReleaseArchivePtr(record);
    return result;
}

void InitArchiveCreateRequest(ArchiveCreateRequest* request) {
    // The one field read before the reset: the caller sets m_fileMode before this call and its
    // value survives, while the other fields go back to their defaults before a few are set here.
    const uint32_t mode = request->m_fileMode;
    *request = ArchiveCreateRequest{};
    request->m_fileMode = mode;
    request->m_createParams.m_sectorSize = kDefaultArchiveSectorSize;
    request->m_preallocation.m_size = 0;
    request->m_preallocation.m_status = 1;
    request->m_preallocation.m_chunkSize = 1000000;
}
