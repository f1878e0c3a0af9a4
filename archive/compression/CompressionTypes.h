// The compression type bytes of stored units, the method-list entry and the
// signatures every compressor and decompressor of System_ArcComp shares.
#pragma once

#include <cstdint>

namespace System_ArcComp {

// The byte in front of a compressed unit. Part of the archive format.
enum CompressionType : uint8_t {
    kTypeZlib = 0x02,
    kTypeImplode = 0x08,
    kTypeBzip2 = 0x10,
    kTypeLzma = 0x12,
    kTypeSparse = 0x20,
    kTypeSparseZlib = 0x22,   // zero-run coding, then zlib over its output
    kTypeSparseBzip2 = 0x30,  // zero-run coding, then bzip2 over its output
};

}  // namespace System_ArcComp

// One entry of a method list: the archive's compression setting and what a
// sector writer hands to Compress. Only zlib reads the option: 1 level 9,
// 2 level 1, anything else the library's default.
struct CompressionPass {
    uint8_t m_type;
    uint8_t m_option;
};
static_assert(sizeof(CompressionPass) == 2);

namespace System_ArcComp {

// (out, length: capacity on entry and produced length on return, in, input
// length, reserved word, option). A coder that cannot get below the capacity
// leaves a length of at least the capacity; the caller reads that as no gain.
// It never writes more than the capacity.
using CompressorFunction = void (*)(uint8_t* out, uint32_t* length, const uint8_t* in, uint32_t inLength,
                                    int32_t* reserved, uint8_t option);

// (out, length: capacity on entry and produced length on return, in, input
// length) -> success. Never writes more than the capacity.
using DecompressorFunction = bool (*)(uint8_t* out, uint32_t* length, const uint8_t* in, uint32_t inLength);

}  // namespace System_ArcComp
