// SHA-1 as FIPS 180 gives it: our context, padding and byte order around
// libcrypto's compression function, which reads blocks at any alignment.
#include "core/hash/SHA1.h"

#include "core/hash/BlockBuffer.h"

#include <cstring>

// The low-level block interface is the only one that takes a caller's
// state; libcrypto 3 keeps it but marks it deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace Korvanta::Hash {
namespace {

inline void Store32BE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// libcrypto's block function over n whole blocks (with the processor's SHA
// instructions where it has them): our state goes in and comes back.
void CompressBlocks(uint32_t* state, const uint8_t* blocks, size_t count) {
    SHA_CTX context{};
    context.h0 = state[0];
    context.h1 = state[1];
    context.h2 = state[2];
    context.h3 = state[3];
    context.h4 = state[4];
    SHA1_Update(&context, blocks, count * kSHA1BlockSize);
    state[0] = context.h0;
    state[1] = context.h1;
    state[2] = context.h2;
    state[3] = context.h3;
    state[4] = context.h4;
}

}  // namespace

void SHA1Transform(uint32_t state[5], const uint8_t block[kSHA1BlockSize]) {
    CompressBlocks(state, block, 1);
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
    Detail::UpdateBlocks(context->m_count, context->m_buffer, context->m_state, data, length, CompressBlocks);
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
