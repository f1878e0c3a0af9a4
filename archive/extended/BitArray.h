// BitArray: the bit-packed arrays of the extended tables. Bit j is bit
// j % 8 of byte j / 8; a field's least significant bit comes first. Every
// read and write is checked against the array's bit count.
#pragma once

#include <cstdint>
#include <vector>

struct BitArray {
    std::vector<uint8_t> m_bytes;  // (m_bitCount + 7) / 8 bytes
    uint64_t m_bitCount = 0;
    bool m_present = false;  // made by Init; tables create some arrays late

    // Replaces the contents by bitCount bits, every byte fillByte. False,
    // leaving the array missing, when bitCount exceeds kMaxBitArrayBits.
    bool Init(uint64_t bitCount, uint8_t fillByte);
    void Free();
    uint64_t ByteSize() const { return m_bytes.size(); }
};

// Reads bitCount (at most 64) bits at bitOffset into *out. A field that
// does not lie wholly inside the array reads as 0 and answers false.
bool ReadBits(const BitArray& array, uint64_t bitOffset, uint32_t bitCount, uint64_t* out);
// Writes the low bitCount bits of in; false, writing nothing, when the
// field does not lie wholly inside the array or bitCount exceeds 64.
bool WriteBits(BitArray& array, uint64_t bitOffset, uint32_t bitCount, uint64_t in);

// Bits needed to write value (0 for 0).
uint32_t BitLength(uint64_t value);
