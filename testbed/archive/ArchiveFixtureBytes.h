// Byte-level pieces of the fixture archive writer: little-endian fields,
// bit-packed fields, zlib units as the archive stores them, and chunk MD5s.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KvTest::FixtureBytes {

using Bytes = std::vector<uint8_t>;

// Writes value's low `width` bytes at offset, growing bytes as needed.
void PutLittleEndian(Bytes& bytes, size_t offset, uint64_t value, size_t width);
inline void Put16(Bytes& bytes, size_t offset, uint64_t value) {
    PutLittleEndian(bytes, offset, value, 2);
}
inline void Put32(Bytes& bytes, size_t offset, uint64_t value) {
    PutLittleEndian(bytes, offset, value, 4);
}
inline void Put64(Bytes& bytes, size_t offset, uint64_t value) {
    PutLittleEndian(bytes, offset, value, 8);
}
void Append(Bytes& bytes, const Bytes& tail);

// Field of bitCount bits at bitOffset, least significant bit first: bit j
// of the array is bit j % 8 of byte j / 8. The array must be large enough.
void PutBits(Bytes& array, uint64_t bitOffset, uint32_t bitCount, uint64_t value);

// Bits needed for value (0 for 0).
uint32_t BitLength(uint64_t value);

// The stored form of one compressed unit: type byte 0x02 and a zlib
// stream when that is shorter than the data, else the data as it is.
Bytes ZlibUnit(const Bytes& data, int level = -1);

// One 16-byte MD5 per chunkSize bytes of data, the last chunk shorter.
Bytes ChunkMD5s(const Bytes& data, uint32_t chunkSize);

}  // namespace KvTest::FixtureBytes
