// hashlittle from lookup3.c (public domain), little-endian machines only.
#include "bench/PlainLookup3.h"

#include <cstring>

namespace KvBench {
namespace {

// The key is taken in blocks of 12 bytes, added to three words a, b and c and stirred by mix; the
// last 1 to 12 bytes are added the same way and stirred by final, and c is the answer. Aligned
// keys are read by words and others by bytes, with the same result on a little-endian machine. The
// rotation count must lie between 1 and 31, because shifting a 32-bit value by 32 is undefined.
// The macros change their arguments in place and evaluate them more than once, so they are given
// plain variables.
#define rot(x, k) (((x) << (k)) | ((x) >> (32 - (k))))

// clang-format off
#define mix(a, b, c) \
    { \
        a -= c; a ^= rot(c, 4);  c += b; \
        b -= a; b ^= rot(a, 6);  a += c; \
        c -= b; c ^= rot(b, 8);  b += a; \
        a -= c; a ^= rot(c, 16); c += b; \
        b -= a; b ^= rot(a, 19); a += c; \
        c -= b; c ^= rot(b, 4);  b += a; \
    }

// Used once, after the last bytes are in. Its result is read from c, which is why the last step
// changes c.
#define final(a, b, c) \
    { \
        c ^= b; c -= rot(b, 14); \
        a ^= c; a -= rot(c, 11); \
        b ^= a; b -= rot(a, 25); \
        c ^= b; c -= rot(b, 16); \
        a ^= c; a -= rot(c, 4);  \
        b ^= a; b -= rot(a, 14); \
        c ^= b; c -= rot(b, 24); \
    }
// clang-format on

// The original reads k[i] through a uint32_t pointer; memcpy is the same
// load without the aliasing question.
inline uint32_t Word(const uint8_t* p, size_t i) {
    uint32_t v;
    std::memcpy(&v, p + 4 * i, 4);
    return v;
}

}  // namespace

uint32_t PlainHashLittle(const void* key, size_t length, uint32_t initval) {
    uint32_t a, b, c;
    // The length is part of the start value, so keys that differ only in trailing zero bytes start
    // from different states.
    a = b = c = 0xdeadbeef + uint32_t(length) + initval;
    const uint8_t* k = static_cast<const uint8_t*>(key);
    if ((reinterpret_cast<uintptr_t>(key) & 3) == 0) {
        // Stops at 12 rather than 0 so that the last block goes to final: 24 bytes take one round
        // here and leave 12 for the switch.
        while (length > 12) {
            a += Word(k, 0);
            b += Word(k, 1);
            c += Word(k, 2);
            mix(a, b, c);
            length -= 12;
            k += 12;
        }
        // clang-format off
        switch (length) {
            case 12: c += Word(k, 2); b += Word(k, 1); a += Word(k, 0); break;
            // Loads the whole word and masks off what lies behind the key. With 11 bytes the byte
            // at k[11] is read too, so the caller's buffer must reach to the end of the word.
            case 11: c += Word(k, 2) & 0xffffff; b += Word(k, 1); a += Word(k, 0); break;
            case 10: c += Word(k, 2) & 0xffff; b += Word(k, 1); a += Word(k, 0); break;
            case 9: c += Word(k, 2) & 0xff; b += Word(k, 1); a += Word(k, 0); break;
            case 8: b += Word(k, 1); a += Word(k, 0); break;
            case 7: b += Word(k, 1) & 0xffffff; a += Word(k, 0); break;
            case 6: b += Word(k, 1) & 0xffff; a += Word(k, 0); break;
            case 5: b += Word(k, 1) & 0xff; a += Word(k, 0); break;
            case 4: a += Word(k, 0); break;
            case 3: a += Word(k, 0) & 0xffffff; break;
            case 2: a += Word(k, 0) & 0xffff; break;
            case 1: a += Word(k, 0) & 0xff; break;
            // Reached only by an empty key, since the loop leaves at least one byte of any other.
            // The start value is returned without final.
            case 0: return c;
        }
        // clang-format on
    } else {
        while (length > 12) {
            // Puts the bytes together lowest first, the value Word gives for the same four bytes.
            a += k[0] + (uint32_t(k[1]) << 8) + (uint32_t(k[2]) << 16) + (uint32_t(k[3]) << 24);
            b += k[4] + (uint32_t(k[5]) << 8) + (uint32_t(k[6]) << 16) + (uint32_t(k[7]) << 24);
            c += k[8] + (uint32_t(k[9]) << 8) + (uint32_t(k[10]) << 16) + (uint32_t(k[11]) << 24);
            mix(a, b, c);
            length -= 12;
            k += 12;
        }
        // Each case adds its own byte and falls into the next: 6 bytes add k[5] and k[4] to b,
        // then k[3] down to k[0] to a. Unlike the aligned path, no byte behind the key is read.
        switch (length) {
            case 12:
                c += uint32_t(k[11]) << 24;
                [[fallthrough]];
            case 11:
                c += uint32_t(k[10]) << 16;
                [[fallthrough]];
            case 10:
                c += uint32_t(k[9]) << 8;
                [[fallthrough]];
            case 9:
                c += k[8];
                [[fallthrough]];
            case 8:
                b += uint32_t(k[7]) << 24;
                [[fallthrough]];
            case 7:
                b += uint32_t(k[6]) << 16;
                [[fallthrough]];
            case 6:
                b += uint32_t(k[5]) << 8;
                [[fallthrough]];
            case 5:
                b += k[4];
                [[fallthrough]];
            case 4:
                a += uint32_t(k[3]) << 24;
                [[fallthrough]];
            case 3:
                a += uint32_t(k[2]) << 16;
                [[fallthrough]];
            case 2:
                a += uint32_t(k[1]) << 8;
                [[fallthrough]];
            case 1:
                a += k[0];
                break;
            case 0:
                return c;
        }
    }
    final(a, b, c);
    return c;
}

}  // namespace KvBench
