// Korvanta::Hash::MD5BlockTable: one MD5 per chunk of a range, stored in a
// digest table at the chunk's index (the per-chunk digests of archives).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/hash/MD5.h"

namespace Korvanta::Hash {

struct MD5BlockRecord {
    uint32_t m_chunkSize;
    uint8_t* m_digests;      // kMD5DigestSize bytes per chunk
    uint64_t m_digestCount;  // chunks the table has room for
    const void* m_data;      // for the wrapper
    uint64_t m_length;       // for the wrapper
};

// Digests chunk n of the data (chunk size bytes, the last one shorter) into
// entry (startOffset / chunk size) + n. False, and the table untouched,
// when the chunk size is 0 or the entries would not fit the table.
bool MD5BlockTable(const MD5BlockRecord& record, const void* data, uint64_t startOffset, uint64_t length);
// The same over the record's own data and length.
bool MD5BlockTable(const MD5BlockRecord& record, uint64_t startOffset);

}  // namespace Korvanta::Hash
