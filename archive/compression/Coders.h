// The coders behind the type bytes: one compressor and one decompressor per
// method, each pair in its own source file. Signatures as in
// CompressionTypes.h.
#pragma once

#include <cstdint>

namespace System_ArcComp {

class DecodeOutput;

// A decoding stage into an output that may grow: success with *produced the
// bytes written at out.Data(), answering as the decompressor of the same
// method would into a buffer of out.Capacity() bytes.
using StageDecoder = bool (*)(DecodeOutput& out, uint32_t* produced, const uint8_t* in, uint32_t inLength);
bool SparseDecode(DecodeOutput& out, uint32_t* produced, const uint8_t* in, uint32_t inLength);
bool ZlibDecode(DecodeOutput& out, uint32_t* produced, const uint8_t* in, uint32_t inLength);
bool ExplodeDecode(DecodeOutput& out, uint32_t* produced, const uint8_t* in, uint32_t inLength);
bool Bzip2Decode(DecodeOutput& out, uint32_t* produced, const uint8_t* in, uint32_t inLength);
bool LzmaDecode(DecodeOutput& out, uint32_t* produced, const uint8_t* in, uint32_t inLength);

// Zero-run ("sparse") coding, type 0x20.
void SparseCompress(uint8_t* out, uint32_t* length, const uint8_t* in, uint32_t inLength, int32_t* reserved,
                    uint8_t option);
bool SparseDecompress(uint8_t* out, uint32_t* length, const uint8_t* in, uint32_t inLength);

// zlib stream, type 0x02.
void ZlibCompress(uint8_t* out, uint32_t* length, const uint8_t* in, uint32_t inLength, int32_t* reserved,
                  uint8_t option);
bool ZlibDecompress(uint8_t* out, uint32_t* length, const uint8_t* in, uint32_t inLength);

// PKWARE implode, type 0x08: read only; the compressor never gains.
void ImplodeCompress(uint8_t* out, uint32_t* length, const uint8_t* in, uint32_t inLength, int32_t* reserved,
                     uint8_t option);
bool ExplodeDecompress(uint8_t* out, uint32_t* length, const uint8_t* in, uint32_t inLength);

// bzip2 stream, type 0x10.
void Bzip2Compress(uint8_t* out, uint32_t* length, const uint8_t* in, uint32_t inLength, int32_t* reserved,
                   uint8_t option);
bool Bzip2Decompress(uint8_t* out, uint32_t* length, const uint8_t* in, uint32_t inLength);

// LZMA with its 14-byte frame, type 0x12.
void LzmaCompress(uint8_t* out, uint32_t* length, const uint8_t* in, uint32_t inLength, int32_t* reserved,
                  uint8_t option);
bool LzmaDecompress(uint8_t* out, uint32_t* length, const uint8_t* in, uint32_t inLength);

}  // namespace System_ArcComp
