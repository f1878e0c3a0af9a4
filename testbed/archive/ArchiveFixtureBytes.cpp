// Little-endian and bit-packed fields, zlib units and chunk MD5s for the
// fixture archive writer.
#include "testbed/archive/ArchiveFixtureBytes.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "core/hash/MD5.h"

namespace KvTest::FixtureBytes {

// Builds the byte-level parts of a fixture archive: integer fields, bit fields, compressed units
// and digests. The functions share no state and work on the buffer they are given or return a new
// one. PutLittleEndian grows its buffer on demand, while PutBits refuses a field that would not
// fit.
void PutLittleEndian(Bytes& bytes, size_t offset, uint64_t value, size_t width) {
    if (bytes.size() < offset + width) {
        bytes.resize(offset + width);
    }
    for (size_t i = 0; i < width; ++i) {
        bytes[offset + i] = uint8_t(value >> (8 * i));
    }
}

void Append(Bytes& bytes, const Bytes& tail) {
    bytes.insert(bytes.end(), tail.begin(), tail.end());
}

void PutBits(Bytes& array, uint64_t bitOffset, uint32_t bitCount, uint64_t value) {
    if (bitCount == 0) {
        return;
    }
    if (bitCount > 64 || (bitOffset + bitCount + 7) / 8 > array.size()) {
        // Throwing here, before the first bit is written, leaves the array unchanged on a bad
        // field.
        throw std::logic_error("fixture bit field outside its array");
    }
    for (uint32_t m = 0; m < bitCount; ++m) {
        const uint64_t bit = bitOffset + m;
        const uint8_t mask = uint8_t(1u << (bit % 8));
        if ((value >> m) & 1) {
            array[bit / 8] |= mask;
        } else {
            // Zero bits are cleared as well, so a field can be written over an array prefilled
            // with 0xFF.
            array[bit / 8] &= uint8_t(~mask);
        }
    }
}

uint32_t BitLength(uint64_t value) {
    // For 5 the count of leading zeros is 61, which gives 3 bits.
    return uint32_t(64 - std::countl_zero(value));
}

Bytes ZlibUnit(const Bytes& data, int level) {
    uLongf capacity = compressBound(uLong(data.size()));
    // The extra byte holds the type byte in front of the stream.
    Bytes unit(capacity + 1);
    unit[0] = 0x02;
    if (compress2(unit.data() + 1, &capacity, data.data(), uLong(data.size()), level) != Z_OK) {
        throw std::runtime_error("zlib failed on a fixture unit");
    }
    // A tie also keeps the plain data, so a reader can tell a coded unit by its being shorter.
    if (capacity + 1 >= data.size()) {
        return data;
    }
    unit.resize(capacity + 1);
    return unit;
}

Bytes ChunkMD5s(const Bytes& data, uint32_t chunkSize) {
    Bytes digests;
    if (chunkSize == 0) {
        return digests;
    }
    for (size_t start = 0; start < data.size(); start += chunkSize) {
        const size_t length = std::min<size_t>(chunkSize, data.size() - start);
        const Korvanta::Hash::MD5Value md5 = Korvanta::Hash::MD5DigestValue(data.data() + start, length);
        digests.insert(digests.end(), md5.begin(), md5.end());
    }
    return digests;
}

}  // namespace KvTest::FixtureBytes
