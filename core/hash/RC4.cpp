// RC4: the published key schedule and output generator.
#include "core/hash/RC4.h"

#include <utility>

namespace Korvanta::Crypto {

void RC4Init(RC4State* state, const void* key, size_t keyLength) {
    static const uint8_t kZeroKey = 0;
    // With length 0 the key pointer is not read, and n becomes 1 so that i % n below never divides
    // by zero.
    const auto* k = keyLength != 0 ? static_cast<const uint8_t*>(key) : &kZeroKey;
    const size_t n = keyLength != 0 ? keyLength : 1;
    uint8_t* s = state->m_permutation;
    for (int i = 0; i < 256; ++i) {
        s[i] = uint8_t(i);
    }
    uint8_t j = 0;
    for (size_t i = 0; i < 256; ++i) {
        // The cast wraps the sum modulo 256, so j always indexes inside the table: 250 + 10 gives
        // 4.
        j = uint8_t(j + s[i] + k[i % n]);
        std::swap(s[i], s[j]);
    }
    state->m_i = 0;
    state->m_j = 0;
}

void RC4Crypt(RC4State* state, void* buffer, size_t length) {
    uint8_t* s = state->m_permutation;
    uint8_t i = state->m_i, j = state->m_j;
    auto* p = static_cast<uint8_t*>(buffer);
    for (size_t n = 0; n < length; ++n) {
        i = uint8_t(i + 1);
        j = uint8_t(j + s[i]);
        std::swap(s[i], s[j]);
        // Exclusive-or undoes itself, so running this over the output from the same starting state
        // restores the input.
        p[n] ^= s[uint8_t(s[i] + s[j])];
    }
    state->m_i = i;
    state->m_j = j;
}

}  // namespace Korvanta::Crypto
