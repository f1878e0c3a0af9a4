// The raw chunk sizes an archive header may declare: smaller ones make the
// digest table outgrow the data, larger ones make chunk buffers no reader
// can afford.
#pragma once

#include <cstdint>

namespace System_Vessa {

constexpr uint32_t kMinRawChunkSize = 512;
constexpr uint32_t kMaxRawChunkSize = 16u << 20;

inline bool IsRawChunkSizeAccepted(uint32_t chunkSize) {
    return chunkSize >= kMinRawChunkSize && chunkSize <= kMaxRawChunkSize;
}

}  // namespace System_Vessa
