// Korvanta::Hash::MD5DigestSink: an MD5 context wrapped as a byte sink
// whose update callback feeds it (the archive's checksum attribute layer).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/hash/MD5.h"

namespace Korvanta::Hash {

struct MD5DigestSink {
    uint32_t m_lead;
    MD5Context m_context;
    uint32_t m_tail[2];
};

// All zero apart from the MD5 initial state.
void MD5SinkInit(MD5DigestSink* sink);
// The update callback: sink is an MD5DigestSink.
void MD5SinkUpdate(void* sink, const void* data, size_t length);
void MD5SinkFinal(MD5DigestSink* sink, uint8_t digest[kMD5DigestSize]);

}  // namespace Korvanta::Hash
