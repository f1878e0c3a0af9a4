// The LZMA frame of type 0x12 (after the type byte): a 0 byte, the five SDK
// property bytes, the decoded length as u64 little-endian, then the range-
// coded stream; and the encoder call that writes it.
#pragma once

#include <cstdint>

#include <lzma/Types.h>

namespace System_ArcComp {

constexpr uint32_t kLzmaFrameSize = 14;
constexpr uint8_t kLzmaMaxPropertiesByte = 9 * 5 * 5 - 1;  // (pb * 5 + lp) * 9 + lc with pb, lp < 5, lc < 9

// The dictionary for an input: 2 to the power of the input length's bit
// length (1 for empty input), at most 2^26.
uint32_t LzmaDictionarySize(uint64_t inLength);

// Encodes the input as a whole frame into out[capacity] with the allocator
// given. 0 on success with producedLength the bytes written (0xFFFFFFFF when
// that does not fit 32 bits); 1 when the output is too small; -1 when the
// coder refuses its properties or fails.
int32_t LzmaCompressToMemory(const uint8_t* in, uint64_t inLength, uint8_t* out, uint64_t capacity,
                             uint32_t* producedLength, ISzAlloc* alloc);

}  // namespace System_ArcComp
