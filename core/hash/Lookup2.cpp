// lookup2 as published: three-word mix per 12 bytes, the length added into
// c before the tail, whose bytes fill a, b and the upper three bytes of c.
#include "core/hash/Lookup2.h"

#include <cstring>

#include "core/hash/CaseFold.h"

namespace Korvanta::Hash {
namespace {

// clang-format off
inline void Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
    a -= b; a -= c; a ^= (c >> 13);
    b -= c; b -= a; b ^= (a << 8);
    c -= a; c -= b; c ^= (b >> 13);
    a -= b; a -= c; a ^= (c >> 12);
    b -= c; b -= a; b ^= (a << 16);
    c -= a; c -= b; c ^= (b >> 5);
    a -= b; a -= c; a ^= (c >> 3);
    b -= c; b -= a; b ^= (a << 10);
    c -= a; c -= b; c ^= (b >> 15);
}
// clang-format on

template <uint8_t (*Fold)(uint8_t)>
uint32_t Hash(const void* data, size_t length, uint32_t initialValue) {
    const auto* k = static_cast<const uint8_t*>(data);
    auto word = [k](size_t i) {
        return uint32_t(Fold(k[i])) | uint32_t(Fold(k[i + 1])) << 8 | uint32_t(Fold(k[i + 2])) << 16 |
               uint32_t(Fold(k[i + 3])) << 24;
    };
    uint32_t a = 0x9e3779b9, b = 0x9e3779b9, c = initialValue;
    size_t i = 0;
    for (; length - i >= 12; i += 12) {
        a += word(i);
        b += word(i + 4);
        c += word(i + 8);
        Mix(a, b, c);
    }
    c += uint32_t(length);
    // The tail's bytes go to the same places the whole words would have
    // put them; the low byte of c holds the length.
    const size_t rest = length - i;
    uint32_t* const target[3] = {&a, &b, &c};
    for (size_t n = 0; n < rest; ++n) {
        const size_t place = n < 8 ? n : n + 1;
        *target[place / 4] += uint32_t(Fold(k[i + n])) << (8 * (place % 4));
    }
    Mix(a, b, c);
    return c;
}

}  // namespace

uint32_t Lookup2(const void* data, size_t length, uint32_t initialValue) {
    return Hash<NoFold>(data, length, initialValue);
}

uint32_t Lookup2NoCase(const void* data, size_t length, uint32_t initialValue) {
    return Hash<FoldToLower>(data, length, initialValue);
}

uint32_t Lookup2String(const char* text, uint32_t initialValue) {
    return Lookup2(text, text ? std::strlen(text) : 0, initialValue);
}

}  // namespace Korvanta::Hash
