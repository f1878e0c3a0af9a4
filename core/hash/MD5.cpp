// MD5 as RFC 1321 gives it: our context, padding and byte order around
// libcrypto's compression function, which reads blocks in place at any
// alignment.
#include "core/hash/MD5.h"

#include "core/hash/BlockBuffer.h"

#include <cstring>

// The low-level block interface is the only one that takes a caller's
// state; libcrypto 3 keeps it but marks it deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

namespace Korvanta::Hash {
namespace {

inline void Store32LE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// libcrypto's block function over n whole blocks: our state goes in and
// comes back; its own count and buffer stay unused, since the caller's
// blocks are whole.
void CompressBlocks(uint32_t* state, const uint8_t* blocks, size_t count) {
    MD5_CTX context{};
    context.A = state[0];
    context.B = state[1];
    context.C = state[2];
    context.D = state[3];
    MD5_Update(&context, blocks, count * kMD5BlockSize);
    state[0] = context.A;
    state[1] = context.B;
    state[2] = context.C;
    state[3] = context.D;
}

}  // namespace

void MD5Transform(uint32_t state[4], const uint8_t block[kMD5BlockSize]) {
    CompressBlocks(state, block, 1);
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
    Detail::UpdateBlocks(context->m_count, context->m_buffer, context->m_state, data, length, CompressBlocks);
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
