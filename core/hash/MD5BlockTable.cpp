// Per-chunk MD5 tables. The whole entry range is checked against the table
// before the first digest is written.
#include "core/hash/MD5BlockTable.h"

namespace Korvanta::Hash {

bool MD5BlockTable(const MD5BlockRecord& record, const void* data, uint64_t startOffset, uint64_t length) {
    const uint64_t chunk = record.m_chunkSize;
    if (chunk == 0) {
        return false;
    }
    // Comes before the table checks, so an empty range succeeds even with a null table.
    if (length == 0) {
        return true;
    }
    const uint64_t first = startOffset / chunk;
    // Rounds up without forming length + chunk - 1, which could wrap: length 10 with chunk 4 gives
    // 2 + 1 = 3.
    const uint64_t count = length / chunk + (length % chunk != 0);
    // The order matters: the first test keeps m_digestCount - first from wrapping, and subtracting
    // avoids an overflow in first + count.
    if (first > record.m_digestCount || count > record.m_digestCount - first || record.m_digests == nullptr) {
        return false;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    for (uint64_t n = 0; n < count; ++n) {
        const uint64_t offset = n * chunk;
        const uint64_t size = length - offset < chunk ? length - offset : chunk;
        MD5Digest(record.m_digests + (first + n) * kMD5DigestSize, p + offset, size);
    }
    return true;
}

bool MD5BlockTable(const MD5BlockRecord& record, uint64_t startOffset) {
    return MD5BlockTable(record, record.m_data, startOffset, record.m_length);
}

}  // namespace Korvanta::Hash
