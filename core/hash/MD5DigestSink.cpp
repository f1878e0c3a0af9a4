// The MD5 byte sink over MD5Init / MD5Update / MD5Final.
#include "core/hash/MD5DigestSink.h"

namespace Korvanta::Hash {

void MD5SinkInit(MD5DigestSink* sink) {
    *sink = MD5DigestSink{};
    MD5Init(&sink->m_context);
}

void MD5SinkUpdate(void* sink, const void* data, size_t length) {
    MD5Update(&static_cast<MD5DigestSink*>(sink)->m_context, data, length);
}

void MD5SinkFinal(MD5DigestSink* sink, uint8_t digest[kMD5DigestSize]) {
    MD5Final(&sink->m_context, digest);
}

}  // namespace Korvanta::Hash
