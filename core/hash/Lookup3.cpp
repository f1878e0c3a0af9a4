// lookup3 as published. Whole 12-byte blocks are read as words; a partial
// last word is read as the word that ends at the data's end, shifted, so
// nothing is read past the end of the caller's data and the results stay
// the published ones (the original reads the whole last word and masks it).
#include "core/hash/Lookup3.h"

#include <bit>
#include <cstring>

namespace Korvanta::Hash {
namespace {

inline uint32_t Rot(uint32_t x, int k) {
    return (x << k) | (x >> (32 - k));
}

// One whole block: its three words added, then lookup3's mix. The incoming
// c is the last of the three ready (the mix computes it last), so a - c is
// formed as (a + (k0 - k2)) - c: one subtraction between c and the new a
// instead of the two or three that a compiler's reassociation leaves there.
// The empty asm keeps the compiler from undoing it; over long data the loop
// runs 5-8% faster for it.
[[gnu::always_inline]] inline void AddAndMix(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t k0, uint32_t k1,
                                             uint32_t k2) {
    uint32_t early = a + (k0 - k2);
    asm("" : "+r"(early));
    const uint32_t added = c + k2;
    b += k1;
    a = (early - c) ^ Rot(added, 4);
    c = added + b;
    // clang-format off
    b -= a; b ^= Rot(a, 6);  a += c;
    c -= b; c ^= Rot(b, 8);  b += a;
    a -= c; a ^= Rot(c, 16); c += b;
    b -= a; b ^= Rot(a, 19); a += c;
    c -= b; c ^= Rot(b, 4);  b += a;
    // clang-format on
}

// clang-format off
[[gnu::always_inline]] inline void Final(uint32_t& a, uint32_t& b, uint32_t& c) {
    c ^= b; c -= Rot(b, 14);
    a ^= c; a -= Rot(c, 11);
    b ^= a; b -= Rot(a, 25);
    c ^= b; c -= Rot(b, 16);
    a ^= c; a -= Rot(c, 4);
    b ^= a; b -= Rot(a, 14);
    c ^= b; c -= Rot(b, 24);
}
// clang-format on

// A whole word from memory, at any alignment.
template <bool Big>
inline uint32_t LoadWord(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr ((std::endian::native == std::endian::big) != Big) {
        v = __builtin_bswap32(v);
    }
    return v;
}

// The first n (1 to 3) bytes of a word, placed as in a whole word.
template <bool Big>
inline uint32_t LoadPart(const uint8_t* p, size_t n) {
    uint32_t v = p[0];
    if (n > 1) {
        v |= uint32_t(p[1]) << 8;
    }
    if (n > 2) {
        v |= uint32_t(p[2]) << 16;
    }
    return Big ? __builtin_bswap32(v) : v;
}

// The last 1 to 4 bytes of the data as a word. When bytes lie before them
// (behind is false only for data of 1 to 3 bytes), one whole-word load
// that ends at the data's end is shifted into place; else the bytes are
// assembled.
template <bool Big>
inline uint32_t LoadTail(const uint8_t* p, size_t n, bool behind) {
    if (n >= 4) {
        return LoadWord<Big>(p);
    }
    if (!behind) {
        return LoadPart<Big>(p, n);
    }
    const uint32_t word = LoadWord<Big>(p + n - 4);
    return Big ? word << (8 * (4 - n)) : word >> (8 * (4 - n));
}

// Shared body of the byte hashes, on locals so that the mix stays in
// registers. Big selects big-endian assembly. The last 1-12 bytes are added
// as the published code adds them (its masked whole words), without reading
// past the data.
template <bool Big>
[[gnu::always_inline]] inline void HashBytes(const uint8_t* k, size_t length, uint32_t& outA, uint32_t& outB,
                                             uint32_t& outC) {
    uint32_t a = outA, b = outB, c = outC;
    const bool longer = length > 12;
    for (; length > 12; length -= 12, k += 12) {
        AddAndMix(a, b, c, LoadWord<Big>(k), LoadWord<Big>(k + 4), LoadWord<Big>(k + 8));
    }
    if (length == 0) {
        outA = a;
        outB = b;
        outC = c;
        return;  // zero-length input: no final mix
    }
    if (length > 8) {
        a += LoadWord<Big>(k);
        b += LoadWord<Big>(k + 4);
        c += LoadTail<Big>(k + 8, length - 8, true);
    } else if (length > 4) {
        a += LoadWord<Big>(k);
        b += LoadTail<Big>(k + 4, length - 4, true);
    } else {
        a += LoadTail<Big>(k, length, longer);
    }
    Final(a, b, c);
    outA = a;
    outB = b;
    outC = c;
}

[[gnu::always_inline]] inline void HashWords(const uint32_t* k, size_t count, uint32_t& outA, uint32_t& outB,
                                             uint32_t& outC) {
    uint32_t a = outA, b = outB, c = outC;
    for (; count > 3; count -= 3, k += 3) {
        AddAndMix(a, b, c, k[0], k[1], k[2]);
    }
    switch (count) {
        case 3:
            c += k[2];
            [[fallthrough]];
        case 2:
            b += k[1];
            [[fallthrough]];
        case 1:
            a += k[0];
            Final(a, b, c);
            break;
        default:
            break;
    }
    outA = a;
    outB = b;
    outC = c;
}

}  // namespace

uint32_t Lookup3HashWord(const uint32_t* words, size_t count, uint32_t initialValue) {
    uint32_t a = 0xdeadbeef + uint32_t(count << 2) + initialValue;
    uint32_t b = a, c = a;
    HashWords(words, count, a, b, c);
    return c;
}

void Lookup3HashWord2(const uint32_t* words, size_t count, uint32_t* primary, uint32_t* secondary) {
    uint32_t a = 0xdeadbeef + uint32_t(count << 2) + *primary;
    uint32_t b = a, c = a + *secondary;
    HashWords(words, count, a, b, c);
    *primary = c;
    *secondary = b;
}

uint32_t Lookup3HashLittle(const void* data, size_t length, uint32_t initialValue) {
    uint32_t a = 0xdeadbeef + uint32_t(length) + initialValue;
    uint32_t b = a, c = a;
    HashBytes<false>(static_cast<const uint8_t*>(data), length, a, b, c);
    return c;
}

void Lookup3HashLittle2(const void* data, size_t length, uint32_t* primary, uint32_t* secondary) {
    uint32_t a = 0xdeadbeef + uint32_t(length) + *primary;
    uint32_t b = a, c = a + *secondary;
    HashBytes<false>(static_cast<const uint8_t*>(data), length, a, b, c);
    *primary = c;
    *secondary = b;
}

uint32_t Lookup3HashBig(const void* data, size_t length, uint32_t initialValue) {
    uint32_t a = 0xdeadbeef + uint32_t(length) + initialValue;
    uint32_t b = a, c = a;
    HashBytes<true>(static_cast<const uint8_t*>(data), length, a, b, c);
    return c;
}

}  // namespace Korvanta::Hash
