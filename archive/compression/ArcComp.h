// System_ArcComp: a buffer into its stored form and back. A stored unit is
// one type byte followed by a coder's output, or, when no coder made it
// smaller, the plain bytes; readers tell the two apart by comparing the
// stored length with the expected one.
#pragma once

#include <cstdint>

#include "archive/compression/CompressionTypes.h"

namespace System_ArcComp {

// Tries every pass on the input and keeps the smallest result (a later pass
// wins a tie); stores the input unchanged when none is smaller. out needs
// room for inLength bytes and may be in itself. outLength: on entry the
// capacity of out (only to tell whether out overlaps in), on return the
// stored length. checksumFlag: 0 when zlib, bzip2 or LZMA won, else 1.
// False, with an error pushed and out untouched, for a type that stands for
// no method; the whole list is checked before any work.
bool Compress(void* out, uint32_t* outLength, uint8_t* checksumFlag, const void* in, uint32_t inLength,
              uint32_t passCount, const CompressionPass* passes);

// Undoes one stored unit. outLength: on entry the expected length, which is
// also the capacity of out; on return the produced length, which the caller
// compares with what it expected. out may be in itself.
bool Decompress(void* out, uint32_t* outLength, const void* in, uint32_t inLength);

// The same for a unit of an imploded file, which carries no type byte: a
// unit as long as its expected length is copied, any other is exploded.
bool DecompressImploded(void* out, uint32_t* outLength, const void* in, uint32_t inLength);

// Undoes one stored unit of at most expected bytes into memory that grows
// with what the coders yield, and hands the result to take (which answers
// the call); false without calling it when the unit does not decode.
using DecodedUnitSink = bool (*)(void* context, const uint8_t* data, uint32_t length);
bool DecompressInSteps(const void* in, uint32_t inLength, uint32_t expected, DecodedUnitSink take,
                       void* context);

}  // namespace System_ArcComp
