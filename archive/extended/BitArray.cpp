// Bounded bit fields over a byte vector.
#include "archive/extended/BitArray.h"

#include <algorithm>
#include <bit>

#include "archive/extended/ExtendedLimits.h"

// Packs fields of up to 64 bits into a byte vector, wherever they start. ReadBits and WriteBits
// first check the field with FieldInside, then move it byte by byte, lowest bits first. Init
// rounds up to whole bytes, so 13 bits take 2.
bool BitArray::Init(uint64_t bitCount, uint8_t fillByte) {
    Free();
    if (bitCount > kMaxBitArrayBits) {
        return false;
    }
    m_bytes.assign((bitCount + 7) / 8, fillByte);
    m_bitCount = bitCount;
    m_present = true;
    return true;
}

void BitArray::Free() {
    // Swapping with an empty vector releases the memory, which clear() would keep as capacity.
    std::vector<uint8_t>().swap(m_bytes);
    m_bitCount = 0;
    m_present = false;
}

namespace {

bool FieldInside(const BitArray& array, uint64_t bitOffset, uint32_t bitCount) {
    // Subtracting after the offset check avoids a sum of offset and count that could wrap.
    return bitCount <= 64 && bitOffset <= array.m_bitCount && bitCount <= array.m_bitCount - bitOffset;
}

}  // namespace

bool ReadBits(const BitArray& array, uint64_t bitOffset, uint32_t bitCount, uint64_t* out) {
    *out = 0;
    if (!FieldInside(array, bitOffset, bitCount)) {
        return false;
    }
    uint64_t value = 0;
    uint64_t byte = bitOffset / 8;
    uint32_t shift = uint32_t(bitOffset % 8);
    for (uint32_t got = 0; got < bitCount; ++byte, shift = 0) {
        // Five bits at offset 6 come as 2 from the first byte and 3 from the next, placed above
        // them.
        const uint32_t take = std::min<uint32_t>(8 - shift, bitCount - got);
        const uint64_t bits = (array.m_bytes[byte] >> shift) & ((1u << take) - 1);
        value |= bits << got;
        got += take;
    }
    *out = value;
    return true;
}

bool WriteBits(BitArray& array, uint64_t bitOffset, uint32_t bitCount, uint64_t in) {
    if (!FieldInside(array, bitOffset, bitCount)) {
        return false;
    }
    uint64_t byte = bitOffset / 8;
    uint32_t shift = uint32_t(bitOffset % 8);
    for (uint32_t put = 0; put < bitCount; ++byte, shift = 0) {
        const uint32_t take = std::min<uint32_t>(8 - shift, bitCount - put);
        // The mask protects neighbouring fields: five bits at offset 6 use 0xC0, then 0x07.
        const uint32_t mask = ((1u << take) - 1) << shift;
        const uint32_t bits = uint32_t((in >> put) << shift) & mask;
        array.m_bytes[byte] = uint8_t((array.m_bytes[byte] & ~mask) | bits);
        put += take;
    }
    return true;
}

uint32_t BitLength(uint64_t value) {
    return uint32_t(std::bit_width(value));
}
