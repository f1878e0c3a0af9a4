// MD5 as RFC 1321 gives it. Words are assembled from bytes, so blocks are
// read in place at any alignment without a copy.
#include "core/hash/MD5.h"

#include "core/hash/BlockBuffer.h"

#include <cstring>

namespace Korvanta::Hash {
namespace {

inline uint32_t Load32LE(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void Store32LE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline uint32_t Rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) {
    return (x & y) | (~x & z);
}
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) {
    return (x & z) | (y & ~z);
}
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) {
    return x ^ y ^ z;
}
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) {
    return y ^ (x | ~z);
}

// T[i] = floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

}  // namespace

void MD5Transform(uint32_t state[4], const uint8_t block[kMD5BlockSize]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = Load32LE(block + 4 * i);
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        const int round = i / 16;
        uint32_t f = 0;
        int k = 0;
        switch (round) {
            case 0:
                f = F(b, c, d);
                k = i;
                break;
            case 1:
                f = G(b, c, d);
                k = (5 * i + 1) % 16;
                break;
            case 2:
                f = H(b, c, d);
                k = (3 * i + 5) % 16;
                break;
            default:
                f = I(b, c, d);
                k = (7 * i) % 16;
                break;
        }
        const uint32_t t = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + x[k] + kSine[i], kShift[round][i % 4]);
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void MD5Init(MD5Context* context) {
    context->m_count[0] = 0;
    context->m_count[1] = 0;
    context->m_state[0] = 0x67452301;
    context->m_state[1] = 0xefcdab89;
    context->m_state[2] = 0x98badcfe;
    context->m_state[3] = 0x10325476;
    std::memset(context->m_buffer, 0, sizeof context->m_buffer);
}

void MD5Update(MD5Context* context, const void* data, size_t length) {
    Detail::UpdateBlocks(context->m_count, context->m_buffer, context->m_state, data, length, MD5Transform);
}

void MD5Final(MD5Context* context, uint8_t digest[kMD5DigestSize]) {
    uint8_t bits[8];
    Store32LE(bits, context->m_count[0]);
    Store32LE(bits + 4, context->m_count[1]);

    MD5Update(context, Detail::Padding(), Detail::PaddingLength(context->m_count));
    MD5Update(context, bits, sizeof bits);

    for (int i = 0; i < 4; ++i) {
        Store32LE(digest + 4 * i, context->m_state[i]);
    }
    std::memset(context, 0, sizeof *context);
}

void MD5Digest(uint8_t digest[kMD5DigestSize], const void* data, size_t length) {
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, data, length);
    MD5Final(&context, digest);
}

MD5Value MD5DigestValue(const void* data, size_t length) {
    MD5Value value;
    MD5Digest(value.data(), data, length);
    return value;
}

void MD5DigestString(uint8_t digest[kMD5DigestSize], const char* text) {
    MD5Digest(digest, text, text ? std::strlen(text) : 0);
}

void MD5UpdateString(MD5Context* context, const char* text) {
    MD5Update(context, text, text ? std::strlen(text) : 0);
}

MD5Value MD5DigestValueString(const char* text) {
    return MD5DigestValue(text, text ? std::strlen(text) : 0);
}

}  // namespace Korvanta::Hash
