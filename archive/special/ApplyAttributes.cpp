// The columns of an "(attributes)" file laid into an archive's blocks.
#include <cstring>

#include "archive/handles/ArchiveRecord.h"
#include "archive/special/Attributes.h"
#include "archive/special/AttributesFormat.h"
#include "archive/tables/BlockEntries.h"

namespace {

// Unpacks the columns of an attributes file, stored as little-endian words and packed bits, and
// passes each value to the setter for its block. Word32 builds a word from single bytes, so the
// data needs no alignment: 01 02 00 00 gives 513. The layout is computed and accepted before the
// record is touched.
uint32_t Word32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

bool ApplyAttributes(ArchiveRecord* record, const uint8_t* data, uint64_t size) {
    const uint64_t blocks = record->m_header.m_blockTableEntries;
    // Has to come before the flags word at byte 4 is read.
    if (data == nullptr || size < kAttributesHeadSize) {
        return false;
    }
    AttributeLayout layout;
    if (!ComputeAttributeLayout(blocks, Word32(data + 4), size, &layout)) {
        return false;
    }
    record->m_attributeFlags = layout.m_flags & kAttributeKnownColumns;
    for (uint32_t i = 0; i < blocks; ++i) {
        if (layout.m_flags & kAttributeCRC32) {
            // The index is widened before multiplying; in 32 bits, 4 * 0x40000000 would wrap to 0.
            SetFileCRCAttribute(record, i, Word32(data + layout.m_crcOffset + 4 * uint64_t(i)));
        }
        if (layout.m_flags & kAttributeFileTime) {
            const uint8_t* time = data + layout.m_timeOffset + 8 * uint64_t(i);
            SetFileTimeAttribute(record, i, Word32(time), Word32(time + 4));
        }
        if (layout.m_flags & kAttributeMD5) {
            SetBlockEntryMD5(record, i, data + layout.m_md5Offset + 16 * uint64_t(i));
        }
        // Blocks 0 to N - 2 carry a delta bit; the last block is
        // "(attributes)" itself.
        if ((layout.m_flags & kAttributeDelta) && uint64_t(i) + 1 < blocks) {
            // The first block of each byte has the highest bit. Block 10 is in byte 1 at bit 5,
            // mask 0x20, the same order SetFileDeltaAttribute writes.
            const uint8_t byte = data[layout.m_deltaOffset + i / 8];
            SetFileDeltaAttribute(record, i, (byte >> (7 - i % 8)) & 1u);
        }
    }
    for (uint32_t i = 0; i < blocks; ++i) {
        SetSignatureFlag(record, i, false);
    }
    return true;
}
