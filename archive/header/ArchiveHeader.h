// ArchiveHeader: the 208-byte image of an archive header as the archive
// record keeps it, in the order and at the offsets of the stored header
// (little-endian), with the table sizes that old versions lack derived in.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct ArchiveHeader {
    uint32_t m_magic;  // 'VSA\x1A'
    uint32_t m_headerSize;
    uint32_t m_archiveSize32;
    uint16_t m_formatVersion;
    uint16_t m_sectorSizeShift;
    uint32_t m_hashTablePosition;
    uint32_t m_blockTablePosition;
    uint32_t m_hashTableEntries;
    uint32_t m_blockTableEntries;
    // Version 1 and above.
    uint64_t m_hiBlockTablePosition;
    uint16_t m_hashTablePositionHigh;
    uint16_t m_blockTablePositionHigh;
    // Version 2 and above.
    uint64_t m_archiveSize64;
    uint64_t m_betTablePosition;
    uint64_t m_hetTablePosition;
    // Version 3.
    uint64_t m_hashTableStoredSize;
    uint64_t m_blockTableStoredSize;
    uint64_t m_hiBlockTableStoredSize;
    uint64_t m_hetTableStoredSize;
    uint64_t m_betTableStoredSize;
    uint32_t m_rawChunkSize;
    uint8_t m_blockTableMD5[16];
    uint8_t m_hashTableMD5[16];
    uint8_t m_hiBlockTableMD5[16];
    uint8_t m_betTableMD5[16];
    uint8_t m_hetTableMD5[16];
    uint8_t m_headerMD5[16];
};
#pragma pack(pop)

constexpr size_t kArchiveHeaderImageSize = 208;
static_assert(sizeof(ArchiveHeader) == kArchiveHeaderImageSize);
static_assert(offsetof(ArchiveHeader, m_hiBlockTablePosition) == 32);
static_assert(offsetof(ArchiveHeader, m_archiveSize64) == 44);
static_assert(offsetof(ArchiveHeader, m_hashTableStoredSize) == 68);
static_assert(offsetof(ArchiveHeader, m_rawChunkSize) == 108);
static_assert(offsetof(ArchiveHeader, m_blockTableMD5) == 112);
static_assert(offsetof(ArchiveHeader, m_headerMD5) == 192);
