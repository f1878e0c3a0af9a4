// The compressor table and the stage plans that Compress and Decompress draw
// from: which coders a type byte stands for, in which order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/compression/Coders.h"
#include "archive/compression/CompressionTypes.h"

namespace System_ArcComp {

struct ArcCompMethod {
    uint8_t m_type;
    CompressorFunction m_compress;
};

constexpr size_t kMethodCount = 5;
// In this order: zero-run, zlib, implode, bzip2, LZMA.
extern const ArcCompMethod kMethods[kMethodCount];

// The coders of one pass, applied in order; the second is null for a
// one-stage type.
struct CompressPlan {
    CompressorFunction m_first;
    CompressorFunction m_second;
};
struct DecompressPlan {
    StageDecoder m_first;
    StageDecoder m_second;
};

// False for a type byte that stands for no method.
bool PlanCompression(uint8_t type, CompressPlan* plan);
bool PlanDecompression(uint8_t type, DecompressPlan* plan);

}  // namespace System_ArcComp
