// OpenArchivedFileHandle: the handle of an archived file opened for writing
// (the open flags always carry read/write).
#include "archive/ArcFile.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/records/ArchivedRecordCreators.h"
#include "archive/records/SectorSizing.h"
#include "archive/tables/BlockFlags.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "core/iostack/RecordCreators.h"

namespace System_Vessa {

// Turns a storage entry into a handle by building up one record: allocate it, choose its layers,
// open it, put chunk validation under it if needed, then wrap it. The layers depend on the open
// flags, the archive's checksum flags and the entry's patch flag. The output is set only after the
// last step succeeds, so a failed call leaves it null.
bool OpenArchivedFileHandle(const char* name, ArchiveRecord* archive, uint32_t openFlags,
                            const BlockEntry& entry, int32_t blockIndex, HArcFile** out) {
    *out = nullptr;
    if (archive == nullptr) {
        return false;
    }
    const uint32_t flags = openFlags | kOpenFileReadWrite;
    FileRecord* record = AllocateFileRecord(name, archive, entry, flags);
    if (record == nullptr) {
        return false;
    }
    // Set before OpenRecord, so the layers find the archive in the record while they open.
    record->m_archive = archive;
    uint32_t layers = kLayerArchiveFile;
    if ((archive->m_checksumFlags & (kChecksumCRC32 | kChecksumMD5)) != 0 &&
        (openFlags & kOpenFileRaw) == 0) {
        layers |= kLayerAttribute;
    }
    if (openFlags & kOpenFileLocked) {
        layers |= kLayerLocking;
    }
    if (entry.m_flags & kBlockPatch) {
        layers |= kLayerDelta;
    }
    IORequest request{};
    request.m_name = name;
    request.m_mode = flags;
    request.m_blockEntry = &entry;
    request.m_blockIndex = blockIndex;
    if (!OpenRecord(record, layers, &request)) {
        return false;
    }
    const uint32_t rawChunkSize = ArchiveRawChunkSize(archive);
    // Either size being nonzero is enough to need validation; only an entry with both at 0 skips
    // it.
    if (rawChunkSize > 0 && (entry.m_storedSize != 0 || entry.m_fileSize != 0)) {
        FileRecord* validation = nullptr;
        // The validation pointer carries no reference of its own, so it is simply dropped here;
        // the record's handler keeps the validation record alive.
        if (!OpenSubRangeHandleWithRepair(record, rawChunkSize, flags, &validation)) {
            CloseAndFreeRecord(record);
            return false;
        }
    }
    HArcFile* handle = HArcFile::Make(record);
    if (handle == nullptr) {
        // The record is open by now, so it has to be closed as well as freed.
        CloseAndFreeRecord(record);
        return false;
    }
    *out = handle;
    return true;
}

}  // namespace System_Vessa
