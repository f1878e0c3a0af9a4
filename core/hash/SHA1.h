// Korvanta::Hash SHA-1 (FIPS 180): the incremental context, the compression
// function, one-shot digests of byte ranges and of null-terminated texts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvanta::Hash {

constexpr size_t kSHA1DigestSize = 20;
constexpr size_t kSHA1BlockSize = 64;

struct SHA1Context {
    uint32_t m_count[2];  // bits hashed so far, low word first
    uint32_t m_state[5];
    uint8_t m_buffer[kSHA1BlockSize];
};

void SHA1Init(SHA1Context* context);
// Whole blocks are compressed straight from the caller's data.
void SHA1Update(SHA1Context* context, const void* data, size_t length);
// Pads, appends the bit count and writes the five state words big-endian.
void SHA1Final(SHA1Context* context, uint8_t digest[kSHA1DigestSize]);
// The compression function over one block of big-endian words, at any address.
void SHA1Transform(uint32_t state[5], const uint8_t block[kSHA1BlockSize]);

void SHA1Digest(uint8_t digest[kSHA1DigestSize], const void* data, size_t length);

// Text forms: the text's bytes without the terminator; null reads as "".
void SHA1DigestString(uint8_t digest[kSHA1DigestSize], const char* text);
void SHA1UpdateString(SHA1Context* context, const char* text);

}  // namespace Korvanta::Hash
