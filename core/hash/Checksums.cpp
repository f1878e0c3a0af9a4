// The checksum adapters over zlib, with 64-bit lengths passed whole.
#include "core/hash/Checksums.h"

#include <zlib.h>

namespace Korvanta::Hash {

uint32_t CRC32(const void* data, size_t length, uint32_t start) {
    if (length == 0) {
        return start;
    }
    return uint32_t(crc32_z(start, static_cast<const Bytef*>(data), length));
}

uint32_t Adler32(const void* data, size_t length, uint32_t start) {
    if (length == 0) {
        return start;
    }
    return uint32_t(adler32_z(start, static_cast<const Bytef*>(data), length));
}

}  // namespace Korvanta::Hash
