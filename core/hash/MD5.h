// Korvanta::Hash MD5 (RFC 1321): the incremental context, the compression
// function, one-shot digests of byte ranges and of null-terminated texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Korvanta::Hash {

constexpr size_t kMD5DigestSize = 16;
constexpr size_t kMD5BlockSize = 64;

struct MD5Context {
    uint32_t m_count[2];  // bits hashed so far, low word first
    uint32_t m_state[4];
    uint8_t m_buffer[kMD5BlockSize];
};

using MD5Value = std::array<uint8_t, kMD5DigestSize>;

void MD5Init(MD5Context* context);
// Whole blocks are compressed straight from the caller's data; only a
// partial block is kept in the context. A length of 0 changes nothing.
void MD5Update(MD5Context* context, const void* data, size_t length);
// Pads, appends the bit count and writes the digest. The context must be
// initialised again before further use.
void MD5Final(MD5Context* context, uint8_t digest[kMD5DigestSize]);
// The compression function over one block; the block may lie at any address.
void MD5Transform(uint32_t state[4], const uint8_t block[kMD5BlockSize]);

void MD5Digest(uint8_t digest[kMD5DigestSize], const void* data, size_t length);
MD5Value MD5DigestValue(const void* data, size_t length);

// Text forms: the text's bytes without the terminator; null reads as "".
void MD5DigestString(uint8_t digest[kMD5DigestSize], const char* text);
void MD5UpdateString(MD5Context* context, const char* text);
MD5Value MD5DigestValueString(const char* text);

}  // namespace Korvanta::Hash
