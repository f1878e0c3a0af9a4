// Sizes of the stored layout: the raw-chunk digests behind a file's stored
// bytes, a block's whole footprint, and where a range's last partial unit
// begins.
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/read/FileData.h"
#include "archive/tables/BlockEntries.h"

namespace System_Vessa {
namespace {

// Views share their root archive's stored layout. Views nest only as deep as
// they were opened, and a chain that loops is cut at the slot count.
uint32_t RawChunkSizeOf(ArchiveHandle handle) {
    ArchiveRecord* record = GetArchivePtr(ArchiveHandleLow(handle), ArchiveHandleHigh(handle), true);
    for (uint32_t depth = 0; record && record->m_parent != 0 && depth < 256; ++depth) {
        ArchiveRecord* parent =
            GetArchivePtr(ArchiveHandleLow(record->m_parent), ArchiveHandleHigh(record->m_parent), true);
        ReleaseArchivePtr(record);
        record = parent;
    }
    if (!record) {
        return 0;
    }
    const uint32_t chunkSize = record->m_header.m_rawChunkSize;
    ReleaseArchivePtr(record);
    return chunkSize;
}

uint64_t DigestBytes(uint64_t byteCount, uint32_t chunkSize) {
    if (chunkSize == 0) {
        return 0;
    }
    return 16 * (byteCount / chunkSize + (byteCount % chunkSize != 0));
}

}  // namespace

uint64_t GetChunkMD5Bytes(ArchiveHandle archive, uint64_t byteCount) {
    return DigestBytes(byteCount, RawChunkSizeOf(archive));
}

uint64_t GetBlockFootprint(ArchiveHandle archive, uint32_t blockIndex) {
    ArchiveRecord* record = GetArchivePtr(ArchiveHandleLow(archive), ArchiveHandleHigh(archive), true);
    if (!record) {
        return 0;
    }
    const uint64_t storedSize = GetBlockEntryByIndex(record, blockIndex).m_storedSize;
    ReleaseArchivePtr(record);
    return storedSize + GetChunkMD5Bytes(archive, storedSize);
}

bool IsBeforeLastPartialUnit(uint64_t offset, uint64_t size, uint64_t unit) {
    constexpr uint64_t kFourGigabytes = uint64_t(1) << 32;
    return unit != 0 && offset < kFourGigabytes && offset < size && unit <= size &&
           offset / unit < size / unit;
}

}  // namespace System_Vessa
