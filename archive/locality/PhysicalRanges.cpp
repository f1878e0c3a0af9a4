// Storage ranges of stored data and their chunk MD5s.
#include "archive/locality/PhysicalRanges.h"

#include "archive/delta/DeltaFile.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLock.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/records/SectorSizing.h"
#include "archive/tables/BlockEntries.h"
#include "archive/tables/BlockFlags.h"
#include "archive/tables/InitializeTables.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"

namespace System_Vessa {

namespace {

// A view has no header, tables or placement of its own: its root archive's
// serve. Views hang directly below their root; a chain that loops is cut.
ArchiveRecord* RootArchivePtr(ArchiveHandle archive) {
    // The record comes back holding a reference that the caller must release; null means the
    // handle or a parent on the way did not resolve.
    ArchiveRecord* record = GetArchivePtr(ArchiveHandleLow(archive), ArchiveHandleHigh(archive), true);
    for (uint32_t depth = 0; record != nullptr && record->m_parent != kNullArchiveHandle && depth < 256;
         ++depth) {
        // The parent is acquired before the child is released, because its handle is read from the
        // child's record.
        ArchiveRecord* parent =
            GetArchivePtr(ArchiveHandleLow(record->m_parent), ArchiveHandleHigh(record->m_parent), true);
        ReleaseArchivePtr(record);
        record = parent;
    }
    return record;
}

}  // namespace

bool GetArchiveGeometry(ArchiveHandle archive, ArchiveGeometry* geometry) {
    ArchiveRecord* record = RootArchivePtr(archive);
    if (record == nullptr) {
        return false;
    }
    geometry->m_baseOffset = record->m_baseOffset;
    geometry->m_chunkSize = ArchiveRawChunkSize(record);
    geometry->m_sectorSize = record->m_sectorSize;
    ReleaseArchivePtr(record);
    return true;
}

bool LocateBlock(ArchiveHandle archive, uint32_t blockIndex, FileLocation* location) {
    ArchiveRecord* root = RootArchivePtr(archive);
    if (root == nullptr) {
        return false;
    }
    // Only the handle outlives this first reference. The lock resolves it again, so the record can
    // be gone by then and is checked once more before its tables are loaded.
    const ArchiveHandle rootHandle = root->m_handle;
    ReleaseArchivePtr(root);
    ArchiveLock lock(ArchiveHandleLow(rootHandle), ArchiveHandleHigh(rootHandle));
    ArchiveRecord* record = lock.Record();
    if (record == nullptr || !InitializeTables(record)) {
        return false;
    }
    // From here the location is filled whatever the block's flags say, so a false return for a
    // block that does not exist still leaves its entry and the storage handle behind.
    location->m_archive = rootHandle;
    location->m_block = GetBlockEntryByIndex(record, blockIndex);
    location->m_storage = record->m_file != nullptr && record->m_file->m_record != nullptr
                              ? record->m_file->m_record->m_fileHandle
                              : nullptr;
    return (location->m_block.m_flags & kBlockExists) != 0;
}

bool CoverStoredRange(uint64_t position, uint64_t storedSize, uint32_t chunkSize, uint64_t offset,
                      uint64_t length, StorageRanges* ranges) {
    *ranges = StorageRanges{};
    uint64_t end = 0;
    uint64_t start = 0;
    // The end is tested for wraparound before it is compared: a huge length would otherwise wrap
    // to a small end and pass as inside the stored data.
    if (__builtin_add_overflow(offset, length, &end) || end > storedSize ||
        __builtin_add_overflow(position, offset, &start)) {
        return false;
    }
    if (chunkSize == 0 || length == 0) {
        ranges->m_start[1] = start;
        ranges->m_length[1] = length;
        return true;
    }
    if (end == storedSize) {
        uint64_t footprint = 0;
        if (!StoredFootprint(storedSize, chunkSize, &footprint)) {
            return false;
        }
        ranges->m_start[1] = start;
        ranges->m_length[1] = footprint - offset;
        return true;
    }
    // One digest for each chunk from the first byte's to the last byte's.
    const uint64_t first = offset / chunkSize;
    // The end is exclusive and at least 1 here, hence the minus one: with 4096-byte chunks a range
    // ending at 8192 stops in chunk 1, not 2.
    const uint64_t last = (end - 1) / chunkSize;
    // With 10000 stored bytes, 4096-byte chunks, offset 5000 and length 4000, the range touches
    // chunks 1 and 2, so the digest range is 32 bytes from position + 10016.
    ranges->m_start[0] = position + storedSize + 16 * first;
    ranges->m_length[0] = 16 * (last - first + 1);
    ranges->m_start[1] = start;
    ranges->m_length[1] = length;
    return true;
}

bool WholeFileRange(const FileLocation& location, uint64_t* start, uint64_t* length) {
    ArchiveGeometry geometry;
    if (!GetArchiveGeometry(location.m_archive, &geometry)) {
        return false;
    }
    int64_t at = 0;
    // The checks run left to right, so length may be set although false is returned, while start
    // is written only once base offset plus position has neither overflowed nor come out negative.
    return StoredFootprint(location.m_block.m_storedSize, geometry.m_chunkSize, length) &&
           !__builtin_add_overflow(geometry.m_baseOffset, int64_t(location.m_block.m_position), &at) &&
           at >= 0 && (*start = uint64_t(at), true);
}

bool DescribeFileLocality(HArcFile* file, FileLocation* location) {
    FileRecord* record = file != nullptr ? file->m_record : nullptr;
    if (record == nullptr) {
        return false;
    }
    location->m_archive = record->m_foundInArchive;
    if (location->m_archive == 0 && record->m_archive != nullptr) {
        location->m_archive = record->m_archive->m_handle;
    }
    const ArchiveRecord* archive = record->m_archive;
    location->m_storage =
        archive != nullptr && archive->m_file != nullptr && archive->m_file->m_record != nullptr
            ? archive->m_file->m_record->m_fileHandle
            : nullptr;
    if (location->m_storage == nullptr) {
        location->m_storage = record->m_fileHandle;
    }
    location->m_block = record->m_block;
    // The delta layer moved the record past the patch header; the file as
    // stored begins with it.
    if (const DeltaFile* delta = DeltaOf(record); delta != nullptr && delta->m_deltaSize != 0) {
        // These changes go to the location's copy of the block, so the open file's record keeps
        // its own position and sizes. The stored size grows by the header, and the file size
        // becomes the delta's target size.
        location->m_block.m_position = uint64_t(delta->m_storedPosition);
        location->m_block.m_storedSize += kDeltaHeaderSize;
        location->m_block.m_fileSize = delta->m_targetSize;
    }
    return true;
}

}  // namespace System_Vessa
