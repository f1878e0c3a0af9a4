// The archive file layer's Open and Close: filling the record, the archive
// references it holds from Open to Close, and the handlers built in it.
#include <cstring>

#include "archive/ArcFile.h"
#include "archive/filelayers/ArchiveFileLayer.h"
#include "archive/filelayers/ArchiveFileOperations.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/records/RecordAreas.h"
#include "archive/records/SectorSizing.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"

namespace System_Vessa {

using Korvanta::Vessa::ErrorHandlerKind;
using Korvanta::Vessa::PushError;

namespace {

// Opens an archived file by filling its record from the request, taking references to the archives
// involved and building the I/O and error handlers; closing undoes this in reverse. The record
// carries all state between the two, above all the archive pointer and the handle the file was
// found under. The steps depend on their order: the handler choice reads the block entry that
// filling stored, and the handler is built over the archive's own file record. A caller that sets
// kOpenFileFilled does the first two steps itself, and only the handlers are built here.
const CompressionPass kDefaultPass{System_ArcComp::kTypeZlib, 0};

uint64_t FoundInHandle(const FileRecord* record) {
    return record->m_foundInArchive;
}

// True when a second archive handle needs its own reference. TakeArchive and GiveBackArchive both
// ask this, so the archive and the found-in handle must not change between them, or the references
// would no longer balance.
bool FoundElsewhere(const FileRecord* record) {
    return record->m_foundInArchive != 0 && record->m_archive != nullptr &&
           record->m_foundInArchive != record->m_archive->m_handle;
}

// Files with a place: their stored bytes, and for blocks the raw-chunk MD5s
// behind them, end at or before the archive's end (or the data end of a
// writable archive, which grows past it). A new file without a place
// (position -1, nothing stored) has nothing to check.
bool StoredBytesInsideArchive(const FileRecord* record) {
    const ArchiveRecord* archive = record->m_archive;
    const BlockEntry& block = record->m_block;
    const auto position = static_cast<int64_t>(block.m_position);
    // Position -1 with stored bytes is not let through here and goes on to the range checks.
    if (position == -1 && block.m_storedSize == 0) {
        return true;
    }
    // A record with a negative block index is measured without raw-chunk MD5s.
    const uint32_t rawChunkSize = record->m_blockIndex >= 0 ? ArchiveRawChunkSize(archive) : 0;
    uint64_t footprint = 0;
    int64_t start = 0;
    // Block positions count from the archive's base: base 512 and position 1000 start at 1512. A
    // sum that overflows or falls below 0 is refused.
    if (!StoredFootprint(block.m_storedSize, rawChunkSize, &footprint) ||
        __builtin_add_overflow(archive->m_baseOffset, position, &start) || start < 0) {
        return false;
    }
    int64_t end = archive->m_archiveEnd;
    // The data end is counted from the base, like block positions.
    int64_t dataEnd = 0;
    // The later of the two ends counts. With base 512, data end 6000 and archive end 5000, the
    // limit becomes 6512.
    if ((archive->m_flags & kArchiveFlagWritable) != 0 && archive->m_dataEnd >= 0 &&
        !__builtin_add_overflow(archive->m_baseOffset, archive->m_dataEnd, &dataEnd) && dataEnd > end) {
        end = dataEnd;
    }
    // Comparing the footprint with the room left avoids adding it to the start, which could
    // overflow. The first test keeps that room from being negative: start 1512 and end 5000 leave
    // 3488 bytes.
    return start <= end && footprint <= static_cast<uint64_t>(end - start);
}

bool CopyName(FileRecord* record, const char* name) {
    if (name == nullptr || record->m_name == nullptr || std::strcmp(name, record->m_name) == 0) {
        return true;
    }
    // The name area was sized for the name the record was made with.
    const size_t length = std::strlen(name);
    // The room is measured by the name now in the record, so a 9-character name fits over a
    // 12-character one but not the other way round.
    if (length > std::strlen(record->m_name)) {
        return false;
    }
    std::memcpy(record->m_name, name, length + 1);
    return true;
}

// Gathers what the handler is built from. It follows the archive's file without a check, so
// BuildHandlers tests that first. The sector table and the compression passes are passed as
// pointers to storage held elsewhere, not as copies.
IOHandlerPlacement PlacementFor(FileRecord* record) {
    IOHandlerPlacement placement{};
    ArchiveRecord* archive = record->m_archive;
    placement.m_owner = record;
    placement.m_underlying = archive->m_file->m_record;
    placement.m_baseOffset = static_cast<int64_t>(record->m_block.m_position);
    ArchivedRecordAreas* areas = RecordAreas(record);
    placement.m_sectorTable = areas->m_sectorTable;
    placement.m_sectorTableWords = areas->m_sectorTableWords;
    // An archive without a compression list of its own gets the single zlib pass.
    if (archive->m_compression.empty()) {
        placement.m_passes = &kDefaultPass;
        placement.m_passCount = 1;
    } else {
        placement.m_passes = archive->m_compression.data();
        placement.m_passCount = archive->m_compression.size();
    }
    return placement;
}

bool BuildHandlers(FileRecord* record, uint32_t openFlags) {
    ArchiveRecord* archive = record->m_archive;
    if (archive->m_file == nullptr || archive->m_file->m_record == nullptr) {
        PushError(ARCFILE_ERROR_FILE_IO_ERROR, "%s - archive has no file for %s", "ArchiveFileOpen",
                  record->m_name);
        return false;
    }
    // A handler left by a caller that read the file before it was opened
    // (the patch probe) gives way to the file's own.
    DeleteIOHandler(record);
    DeleteErrorHandler(record);
    if (!ConstructIOHandler(record, ChooseIOHandlerKind(record, openFlags), PlacementFor(record))) {
        PushError(ARCFILE_ERROR_FILE_IO_ERROR, "%s - no I/O handler for %s", "ArchiveFileOpen",
                  record->m_name);
        return false;
    }
    if (!ConstructErrorHandler(record, ChooseErrorHandlerKind(archive, openFlags))) {
        // The I/O handler is already built at this point, so it is removed again and a failed open
        // leaves neither handler behind.
        DeleteIOHandler(record);
        PushError(ARCFILE_ERROR_FILE_IO_ERROR, "%s - no error handler for %s", "ArchiveFileOpen",
                  record->m_name);
        return false;
    }
    return true;
}

}  // namespace

bool ArchiveFileOpen(const IOLayer*, IORequest* request) {
    FileRecord* record = request->m_record;
    const bool filled = (request->m_mode & kOpenFileFilled) != 0;
    if (record->m_archive == nullptr) {
        PushError(ARCFILE_ERROR_INVALID_PARAMETER, "%s - no archive for %s", "ArchiveFileOpen",
                  record->m_name);
        return false;
    }
    // Filling comes first, so a refused block entry or name leaves no reference to give back.
    if (!filled && (!FillArchivedRecord(record, request) || !TakeArchive(record))) {
        return false;
    }
    if (!BuildHandlers(record, request->m_mode)) {
        // Only references taken by this call are returned; for a record filled beforehand they
        // stay with the caller.
        if (!filled) {
            GiveBackArchive(record);
        }
        return false;
    }
    return true;
}

// The size is committed while the handler still exists. A failed commit does not stop the
// teardown, it only becomes the result. The archive goes last, because the handlers were built
// over its file.
bool ArchiveFileClose(const IOLayer*, IORequest* request) {
    FileRecord* record = request->m_record;
    bool committed = true;
    if (record->m_ioHandler != nullptr) {
        if (const IOHandlerClasses* classes = GetIOHandlerClasses()) {
            committed = classes->m_commitFileSize(record->m_ioHandler);
        }
        DeleteIOHandler(record);
    }
    DeleteErrorHandler(record);
    GiveBackArchive(record);
    return committed;
}

bool FillArchivedRecord(FileRecord* record, const IORequest* request) {
    if (request->m_blockEntry == nullptr || record->m_archive == nullptr) {
        PushError(ARCFILE_ERROR_INVALID_PARAMETER, "%s - no block entry for %s", "ArchiveFileOpen",
                  request->m_name ? request->m_name : "");
        return false;
    }
    // Copied before the other checks so that their messages can print the record's name. A null
    // name is accepted and keeps the one already there.
    if (!CopyName(record, request->m_name)) {
        PushError(ARCFILE_ERROR_INVALID_PARAMETER, "%s - name does not fit the record: %s", "ArchiveFileOpen",
                  request->m_name);
        return false;
    }
    // The block entry is copied before it is checked, because the checks below work on the record;
    // a refused file leaves its values there.
    record->m_block = *request->m_blockEntry;
    record->m_blockIndex = request->m_blockIndex;
    record->m_position = 0;
    const BlockEntry& block = record->m_block;
    // A raw open does no sector arithmetic, so only the range check below applies to it.
    if ((request->m_mode & kOpenFileRaw) == 0 &&
        !FitsSectorArithmetic(block, record->m_archive->m_sectorSize)) {
        PushError(ARCFILE_ERROR_FILE_INVALID, "%s - sector file out of range: %s %llu %llu %u",
                  "ArchiveFileOpen", record->m_name, static_cast<unsigned long long>(block.m_fileSize),
                  static_cast<unsigned long long>(block.m_storedSize), record->m_archive->m_sectorSize);
        return false;
    }
    if (!StoredBytesInsideArchive(record)) {
        PushError(ARCFILE_ERROR_FILE_INVALID, "%s - stored data outside the archive: %s %lld %llu %lld",
                  "ArchiveFileOpen", record->m_name, static_cast<long long>(block.m_position),
                  static_cast<unsigned long long>(block.m_storedSize),
                  static_cast<long long>(record->m_archive->m_archiveEnd));
        return false;
    }
    return true;
}

bool TakeArchive(FileRecord* record) {
    if (FoundElsewhere(record)) {
        const uint64_t found = FoundInHandle(record);
        // This lookup takes the reference to the other handle. It comes before the owning
        // archive's reference, so a handle that is no longer valid fails with nothing taken.
        if (GetArchivePtr(ArchiveHandleLow(found), ArchiveHandleHigh(found), true) == nullptr) {
            return false;
        }
    }
    AddArchiveRef(record->m_archive);
    return true;
}

void GiveBackArchive(FileRecord* record) {
    ArchiveRecord* archive = record->m_archive;
    if (archive == nullptr) {
        return;
    }
    // Must run before the fields are cleared, since it decides from them whether a second
    // reference was taken. The lookup here adds no reference, and a handle that no longer resolves
    // is passed over.
    if (FoundElsewhere(record)) {
        const uint64_t found = FoundInHandle(record);
        ReleaseArchivePtrIfAny(GetArchivePtr(ArchiveHandleLow(found), ArchiveHandleHigh(found), false));
    }
    // Cleared before the release, so the record does not keep a pointer to an archive that may go
    // away with its last reference. A second call finds null and returns.
    record->m_archive = nullptr;
    record->m_foundInArchive = 0;
    ReleaseArchivePtr(archive);
}

// A raw open counts as unsectored even when the block is stored in sectors. The in-place flag is
// tested first and wins over read-write, whatever the archive's flags are. A read-write open of an
// archive that is not writable gets a plain read handler.
IOHandlerKind ChooseIOHandlerKind(const FileRecord* record, uint32_t openFlags) {
    const bool sectors = IsSectorStored(record->m_block) && (openFlags & kOpenFileRaw) == 0;
    if (openFlags & kOpenFileInPlace) {
        return sectors ? IOHandlerKind::kSectorInPlaceReadWrite : IOHandlerKind::kVessaInPlaceReadWrite;
    }
    const ArchiveRecord* archive = record->m_archive;
    if ((openFlags & kOpenFileReadWrite) != 0 && archive != nullptr &&
        (archive->m_flags & kArchiveFlagWritable)) {
        return sectors ? IOHandlerKind::kSectorReadWrite : IOHandlerKind::kVessaReadWrite;
    }
    return sectors ? IOHandlerKind::kSectorRead : IOHandlerKind::kVessaRead;
}

// The standalone repair flag wins over everything else. Otherwise repair on demand needs an
// archive with raw chunks and must not be switched off; all other files get the plain handler.
ErrorHandlerKind ChooseErrorHandlerKind(const ArchiveRecord* archive, uint32_t openFlags) {
    if (openFlags & kOpenFileStandaloneRepair) {
        return ErrorHandlerKind::kStandaloneRepair;
    }
    if (ArchiveRawChunkSize(archive) > 0 && !Korvanta::Vessa::IsRepairOnDemandDisabled()) {
        return ErrorHandlerKind::kRepairOnDemand;
    }
    return ErrorHandlerKind::kPlain;
}

}  // namespace System_Vessa
