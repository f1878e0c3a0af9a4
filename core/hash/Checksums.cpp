// The checksum adapters over libdeflate's CRC-32 and Adler-32, which give
// zlib's values from any start value, with 64-bit lengths passed whole.
#include "core/hash/Checksums.h"

#include <libdeflate.h>

namespace Korvanta::Hash {

uint32_t CRC32(const void* data, size_t length, uint32_t start) {
    if (length == 0) {
        return start;
    }
    return libdeflate_crc32(start, data, length);
}

uint32_t Adler32(const void* data, size_t length, uint32_t start) {
    if (length == 0) {
        return start;
    }
    return libdeflate_adler32(start, data, length);
}

}  // namespace Korvanta::Hash
