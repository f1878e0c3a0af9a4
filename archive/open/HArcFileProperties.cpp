// The HArcFile accessors over the record's block entry copy and handles.
#include "archive/open/HArcFileProperties.h"

#include "archive/filelayers/FileLayerHooks.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/records/RecordAreas.h"
#include "archive/tables/BlockFlags.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"

namespace HArcFileAccessors {
namespace {

// Gives access to the details of an open file through its HArcFile. The accessors reach the record
// through RecordOf, directly or by way of one another, so a null handle and a handle without a
// record are treated alike. Getters then answer a fixed default and setters do nothing. Block
// details come from the record's own m_block, while the archive accessors go on to the archive
// record. SetFoundInHandle is the one that also manages archive references.
FileRecord* RecordOf(HArcFile* handle) {
    return handle != nullptr ? handle->m_record : nullptr;
}

}  // namespace

uint64_t GetPosition(HArcFile* handle) {
    const FileRecord* record = RecordOf(handle);
    return record != nullptr ? record->m_block.m_position : 0;
}

// The largest value stands for no record, because 0 is a possible size for an empty file.
uint64_t GetStoredSize(HArcFile* handle) {
    const FileRecord* record = RecordOf(handle);
    return record != nullptr ? record->m_block.m_storedSize : UINT64_MAX;
}

uint32_t GetStoredSize32(HArcFile* handle) {
    // Keeps the low 32 bits only: a stored size of 4 GiB + 5 bytes reads as 5, and a missing
    // record reads as 0xFFFFFFFF.
    return static_cast<uint32_t>(GetStoredSize(handle));
}

uint32_t GetFlags(HArcFile* handle) {
    const FileRecord* record = RecordOf(handle);
    return record != nullptr ? record->m_block.m_flags : 0;
}

uint64_t GetFileTime(HArcFile* handle) {
    const FileRecord* record = RecordOf(handle);
    return record != nullptr ? record->m_block.m_fileTime : 0;
}

bool GetFileTime(HArcFile* handle, uint32_t* low, uint32_t* high) {
    // Splits the 64-bit time into halves: 0x0000000100000002 gives high 1 and low 2. False means
    // the time is 0, either because none is set or because there is no record; both halves are 0
    // then.
    const uint64_t time = GetFileTime(handle);
    *low = static_cast<uint32_t>(time);
    *high = static_cast<uint32_t>(time >> 32);
    return time != 0;
}

bool GetCompressedFlag(HArcFile* handle) {
    return (GetFlags(handle) & kBlockCompressed) != 0;
}

uint32_t GetCRC32(HArcFile* handle) {
    const FileRecord* record = RecordOf(handle);
    return record != nullptr ? record->m_block.m_crc32 : 0;
}

uint8_t GetDeltaFlag(HArcFile* handle) {
    const FileRecord* record = RecordOf(handle);
    return record != nullptr ? record->m_block.m_deltaFlag : 0;
}

int64_t GetCurrentOffset(HArcFile* handle) {
    const FileRecord* record = RecordOf(handle);
    // This is the record's own m_position, not the m_block.m_position that GetPosition returns.
    // The default is -1 because 0 is a real offset.
    return record != nullptr ? record->m_position : -1;
}

void SetCurrentOffset(HArcFile* handle, int64_t offset) {
    if (FileRecord* record = RecordOf(handle)) {
        record->m_position = offset;
    }
}

void SetValidationBase(HArcFile* handle, int64_t baseOffset) {
    if (FileRecord* record = RecordOf(handle)) {
        System_Vessa::SetValidationBase(record, baseOffset);
    }
}

// Returns the storage handle of the archive's file, not one belonging to the archived file itself.
// Any missing link on the way from handle to record, archive and file gives null.
Korvanta::File::FileHandle* GetArchiveStorageEntry(HArcFile* handle) {
    const FileRecord* record = RecordOf(handle);
    const ArchiveRecord* archive = record != nullptr ? record->m_archive : nullptr;
    const HArcFile* file = archive != nullptr ? archive->m_file : nullptr;
    return file != nullptr && file->m_record != nullptr ? file->m_record->m_fileHandle : nullptr;
}

bool GetArchiveHandle(HArcFile* handle, ArchiveHandle* out) {
    const FileRecord* record = RecordOf(handle);
    *out = record != nullptr && record->m_archive != nullptr ? record->m_archive->m_handle : 0;
    // An archive record whose handle is 0 is answered like a file without an archive.
    return *out != 0;
}

bool GetFoundInHandle(HArcFile* handle, ArchiveHandle* out) {
    const FileRecord* record = RecordOf(handle);
    // A file with no found-in archive set falls back to the archive it belongs to.
    if (record != nullptr && record->m_foundInArchive != 0) {
        *out = record->m_foundInArchive;
        return true;
    }
    return GetArchiveHandle(handle, out);
}

// An open archived file holds a reference on a found-in archive other than
// its own (given back at Close), so the reference moves with the handle.
void SetFoundInHandle(HArcFile* handle, ArchiveHandle foundIn) {
    FileRecord* record = RecordOf(handle);
    if (record == nullptr) {
        return;
    }
    const ArchiveHandle own = record->m_archive != nullptr ? record->m_archive->m_handle : 0;
    // Without an archive or a stack there is no reference to move, so the handle is simply stored.
    if (record->m_archive == nullptr || record->m_stack == nullptr) {
        record->m_foundInArchive = foundIn;
        return;
    }
    // The new reference is taken before the old one is given back, so setting the same archive
    // again cannot drop its last reference in between. If the lookup fails, the old handle and its
    // reference stay in place. A handle of 0 or the file's own archive needs no reference.
    if (foundIn != 0 && foundIn != own &&
        GetArchivePtr(ArchiveHandleLow(foundIn), ArchiveHandleHigh(foundIn), true) == nullptr) {
        return;
    }
    const ArchiveHandle old = record->m_foundInArchive;
    // This lookup adds no reference, so the release gives back the one that came with the old
    // handle. An old handle that no longer resolves is passed over.
    if (old != 0 && old != own) {
        ReleaseArchivePtrIfAny(GetArchivePtr(ArchiveHandleLow(old), ArchiveHandleHigh(old), false));
    }
    record->m_foundInArchive = foundIn;
}

void DeleteIOHandler(HArcFile* handle) {
    if (FileRecord* record = RecordOf(handle)) {
        System_Vessa::DeleteIOHandler(record);
    }
}

}  // namespace HArcFileAccessors
