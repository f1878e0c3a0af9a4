// The block bitfield of a partial file: one bit per block, least significant
// bit first, and the helpers every user of one shares. Bits are set and
// cleared with atomic byte operations, since a shared bitfield's bytes are
// written by several processes at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvanta::Storage {

using BitfieldRelease = void (*)(void* context);

struct Bitfield {
    uint8_t* m_data = nullptr;
    int32_t m_bitCount = 0;
    int32_t m_byteCount = 0;  // (bit count + 7) / 8
    void* m_releaseContext = nullptr;
    BitfieldRelease m_release = nullptr;  // called with the context when the bitfield is destroyed
};

// The largest bitfield any partial file may have: with 16384-byte blocks it
// covers files of up to 8 TiB. Bit counts from files are checked against it
// before anything is allocated.
constexpr int64_t kMaxBitfieldBits = int64_t{1} << 29;

constexpr int32_t BitfieldBytesFor(int32_t bitCount) {
    return static_cast<int32_t>((int64_t{bitCount} + 7) / 8);
}

// A zero-filled bitfield on the heap that frees itself on release; null when
// the count is out of range or no memory could be had.
Bitfield* MakeZeroedBitfield(int64_t bitCount);
// The same with its bytes copied from the source ((bit count + 7) / 8 of
// them); null also for a null source with bits to copy.
Bitfield* MakeBitfieldFromBytes(int64_t bitCount, const uint8_t* source);
// Fills a record over memory the caller provides.
void InitBitfield(Bitfield* bitfield, uint8_t* data, int32_t bitCount, void* context,
                  BitfieldRelease release);

void SetBit(Bitfield* bitfield, int32_t bit);
void ClearBit(Bitfield* bitfield, int32_t bit);
bool TestBit(const Bitfield* bitfield, int32_t bit);
// Bits 0 to last inclusive are all set; true for a negative last.
bool AllSetThrough(const Bitfield* bitfield, int32_t last);
int64_t CountSetBits(const Bitfield* bitfield);
// Set bits among the bytes given, counted by a 256-entry table.
int64_t CountSetBitsInBytes(const uint8_t* bytes, size_t count);

struct ByteSpan {
    uint8_t* m_first;
    int32_t m_firstByte;
    int32_t m_byteCount;
};
// The bytes holding bits first to last.
ByteSpan BitfieldByteSpan(const Bitfield* bitfield, int32_t first, int32_t last);

// Clears bit i of a bitmap stored most significant bit first in 32-bit words.
void ClearBitMsbFirst(uint32_t* words, int32_t bit);

}  // namespace Korvanta::Storage
