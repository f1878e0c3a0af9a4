// Sizing "(attributes)" in 64 bits, so that no block count or flags word
// from an archive can make a column wrap or reach past the file.
#include "archive/special/AttributesFormat.h"

// The size check comes first: with at most 2^22 blocks, no column offset can overflow 64 bits. The
// layout then grows from a running end that each present column moves on, and out is written only
// when the file's size fits the result.
bool AcceptAttributesSize(uint64_t fileSize, uint64_t blockCount) {
    return blockCount <= kMaxAttributeBlocks && fileSize >= kAttributesHeadSize &&
           fileSize <= blockCount * kAttributesBytesPerBlock + kAttributesHeadSize;
}

bool ComputeAttributeLayout(uint64_t blockCount, uint32_t flags, uint64_t fileSize, AttributeLayout* out) {
    if (!AcceptAttributesSize(fileSize, blockCount)) {
        return false;
    }
    AttributeLayout layout;
    layout.m_flags = flags;
    uint64_t end = kAttributesHeadSize;
    if (flags & kAttributeCRC32) {
        layout.m_crcOffset = end;
        end += 4 * blockCount;
    }
    if (flags & kAttributeFileTime) {
        layout.m_timeOffset = end;
        end += 8 * blockCount;
    }
    if (flags & kAttributeMD5) {
        layout.m_md5Offset = end;
        end += 16 * blockCount;
    }
    if (flags & kAttributeDelta) {
        layout.m_deltaOffset = end;
        const uint64_t bits = (blockCount + 6) / 8;
        // With 10 blocks the bits take (10 + 6) / 8 = 2 bytes. That size is chosen only if it ends
        // exactly at fileSize; otherwise the column counts as 40 bytes.
        layout.m_deltaBytes = end + bits == fileSize ? bits : 4 * blockCount;
        end += layout.m_deltaBytes;
    }
    layout.m_knownSize = end;
    const bool foreign = (flags & ~kAttributeKnownColumns) != 0;
    // Bytes behind the known columns are accepted only when an unknown flag bit is set.
    if (fileSize < end || (!foreign && fileSize != end)) {
        return false;
    }
    *out = layout;
    return true;
}
