// The layout of "(attributes)": a version word, a flags word naming the
// columns, then each column present for every block of the archive, in the
// order CRC-32, time, MD5, delta bits.
#pragma once

#include <cstdint>

constexpr uint32_t kAttributeCRC32 = 1;
constexpr uint32_t kAttributeFileTime = 2;
constexpr uint32_t kAttributeMD5 = 4;
constexpr uint32_t kAttributeDelta = 8;
constexpr uint32_t kAttributeKnownColumns = 0xF;
constexpr uint32_t kAttributesVersion = 100;
constexpr uint64_t kAttributesHeadSize = 8;
// Bytes an "(attributes)" file may take per block of the archive.
constexpr uint64_t kAttributesBytesPerBlock = 512;
// The most blocks whose attributes are read: no table of more loads.
constexpr uint64_t kMaxAttributeBlocks = uint64_t(1) << 22;

// Where each column starts in the file (0 when absent) and how many bytes
// of the file the known columns take.
struct AttributeLayout {
    uint32_t m_flags = 0;
    uint64_t m_crcOffset = 0;
    uint64_t m_timeOffset = 0;
    uint64_t m_md5Offset = 0;
    uint64_t m_deltaOffset = 0;
    uint64_t m_deltaBytes = 0;  // (N + 6) / 8, or 4N for the older layout
    uint64_t m_knownSize = 0;   // the head and the known columns
};

// Whether a file of fileSize bytes is readable for an archive of blockCount
// blocks: at least the head, at most blockCount * 512 + 8 bytes, and long
// enough for its columns; exactly that long when no foreign bit is set.
bool AcceptAttributesSize(uint64_t fileSize, uint64_t blockCount);
bool ComputeAttributeLayout(uint64_t blockCount, uint32_t flags, uint64_t fileSize, AttributeLayout* out);
