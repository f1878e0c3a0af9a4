// Korvanta::Crypto RC4: the key schedule and the in-place key-stream
// cipher over a 258-byte state (permutation, then the indices i and j).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvanta::Crypto {

struct RC4State {
    uint8_t m_permutation[256];
    uint8_t m_i;
    uint8_t m_j;
};
static_assert(sizeof(RC4State) == 258);

// i and j start at 0. An empty key schedules like a key of one zero byte.
void RC4Init(RC4State* state, const void* key, size_t keyLength);
// Exclusive-ors the key stream into the buffer and advances i and j, so
// consecutive calls continue one stream.
void RC4Crypt(RC4State* state, void* buffer, size_t length);

}  // namespace Korvanta::Crypto
