// SHA-1 as FIPS 180 gives it, with the message schedule kept in a
// 16-word ring. Words are assembled from bytes, so any alignment works.
#include "core/hash/SHA1.h"

#include "core/hash/BlockBuffer.h"

#include <cstring>

namespace Korvanta::Hash {
namespace {

inline uint32_t Load32BE(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void Store32BE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline uint32_t Rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

}  // namespace

void SHA1Transform(uint32_t state[5], const uint8_t block[kSHA1BlockSize]) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) {
        w[i] = Load32BE(block + 4 * i);
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int t = 0; t < 80; ++t) {
        if (t >= 16) {
            w[t & 15] = Rotl(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
        }
        uint32_t f = 0, k = 0;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5a827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ed9eba1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8f1bbcdc;
        } else {
            f = b ^ c ^ d;
            k = 0xca62c1d6;
        }
        const uint32_t temp = Rotl(a, 5) + f + e + k + w[t & 15];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = temp;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

void SHA1Init(SHA1Context* context) {
    context->m_count[0] = 0;
    context->m_count[1] = 0;
    context->m_state[0] = 0x67452301;
    context->m_state[1] = 0xefcdab89;
    context->m_state[2] = 0x98badcfe;
    context->m_state[3] = 0x10325476;
    context->m_state[4] = 0xc3d2e1f0;
    std::memset(context->m_buffer, 0, sizeof context->m_buffer);
}

void SHA1Update(SHA1Context* context, const void* data, size_t length) {
    Detail::UpdateBlocks(context->m_count, context->m_buffer, context->m_state, data, length, SHA1Transform);
}

void SHA1Final(SHA1Context* context, uint8_t digest[kSHA1DigestSize]) {
    uint8_t bits[8];
    Store32BE(bits, context->m_count[1]);
    Store32BE(bits + 4, context->m_count[0]);

    SHA1Update(context, Detail::Padding(), Detail::PaddingLength(context->m_count));
    SHA1Update(context, bits, sizeof bits);

    for (int i = 0; i < 5; ++i) {
        Store32BE(digest + 4 * i, context->m_state[i]);
    }
    std::memset(context, 0, sizeof *context);
}

void SHA1Digest(uint8_t digest[kSHA1DigestSize], const void* data, size_t length) {
    SHA1Context context;
    SHA1Init(&context);
    SHA1Update(&context, data, length);
    SHA1Final(&context, digest);
}

void SHA1DigestString(uint8_t digest[kSHA1DigestSize], const char* text) {
    SHA1Digest(digest, text, text ? std::strlen(text) : 0);
}

void SHA1UpdateString(SHA1Context* context, const char* text) {
    SHA1Update(context, text, text ? std::strlen(text) : 0);
}

}  // namespace Korvanta::Hash
