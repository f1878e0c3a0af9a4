// Korvanta::Hash CRC-32 and Adler-32: zlib's checksums, continued from a
// caller's start value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvanta::Hash {

// zlib's crc32 continued from start; 0 starts a new checksum.
uint32_t CRC32(const void* data, size_t length, uint32_t start = 0);
// zlib's adler32 continued from start. The archive's sector checksums and
// verified writes start from 0, not from zlib's initial value 1, so 0 is
// the default here.
uint32_t Adler32(const void* data, size_t length, uint32_t start = 0);

}  // namespace Korvanta::Hash
