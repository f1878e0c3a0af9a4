// ArchiveHeader: the 208-byte image of an archive header as the archive
// record keeps it, in the order and at the offsets of the stored header
// (little-endian), with the table sizes that old versions lack derived in.
#pragma once

#include <bit>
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
// The image is the stored bytes as they stand.
static_assert(std::endian::native == std::endian::little);

// Tags compared as one little-endian word.
constexpr uint32_t kArchiveHeaderMagic = 0x1A415356;  // 'V' 'S' 'A' 0x1A
constexpr uint32_t kUserDataMagic = 0x1B415356;       // 'V' 'S' 'A' 0x1B

// Header sizes by format version; version 2 comes as 44 or 68 bytes.
constexpr uint32_t kHeaderSizeVersion0 = 32;
constexpr uint32_t kHeaderSizeVersion1 = 44;
constexpr uint32_t kHeaderSizeVersion2 = 68;
constexpr uint32_t kHeaderSizeVersion3 = 208;
// headerMD5 covers the bytes before it.
constexpr size_t kHeaderHashedBytes = offsetof(ArchiveHeader, m_headerMD5);

// The user data block in front of an archive: magic, user data size, and the
// header's offset counted from the start of the block.
constexpr uint32_t kUserDataHeaderSize = 12;

// Archives start on these boundaries; the header scan steps by them.
constexpr uint64_t kArchiveAlignment = 512;

// The header size the writer uses for a version: 0 -> 32, 1 -> 44, 3 -> 208, any other -> 68.
constexpr uint32_t HeaderSizeForVersion(uint16_t version) {
    switch (version) {
        case 0:
            return kHeaderSizeVersion0;
        case 1:
            return kHeaderSizeVersion1;
        case 3:
            return kHeaderSizeVersion3;
        default:
            return kHeaderSizeVersion2;
    }
}

// Full table positions, relative to the archive base: bits 32-47 come from
// the version 1 high words.
inline uint64_t HashTablePosition64(const ArchiveHeader& header) {
    return (uint64_t{header.m_hashTablePositionHigh} << 32) | header.m_hashTablePosition;
}
inline uint64_t BlockTablePosition64(const ArchiveHeader& header) {
    return (uint64_t{header.m_blockTablePositionHigh} << 32) | header.m_blockTablePosition;
}
