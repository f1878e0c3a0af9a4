// How far the unit formats can expand their input, shared by the decoders
// (which size their output by it) and the reader's plausibility check.
#pragma once

#include <cstdint>

namespace System_ArcComp {

// Deflate yields at most 258 bytes for two bits (a one-bit length and a
// one-bit distance code): 1032 bytes per stored byte.
constexpr uint64_t kDeflateMaxExpansion = 1032;
// A zero-run control byte yields at most this many zero bytes.
constexpr uint32_t kMaxZeroRunLength = 130;

}  // namespace System_ArcComp
