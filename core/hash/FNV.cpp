// FNV over unsigned bytes: a byte from 0x80 up enters the hash as its
// value 128-255, never sign-extended into the upper bits of the state.
#include "core/hash/FNV.h"

#include <cstring>

#include "core/hash/CaseFold.h"

namespace Korvanta::Hash {
namespace {

// The one loop behind all the hashes here: XorFirst picks FNV-1a (true) or FNV-1 (false), and Fold
// maps each byte before it enters the state. Word is unsigned, so the multiplication wraps modulo
// 2^32 or 2^64 as FNV requires. With length 0, data is never read and the start value comes back.
template <typename Word, Word Prime, bool XorFirst, uint8_t (*Fold)(uint8_t)>
Word Run(const void* data, size_t length, Word hash) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i) {
        const Word byte = Fold(p[i]);
        if constexpr (XorFirst) {
            // For "a" from the 32-bit basis: 0x811c9dc5 ^ 0x61 = 0x811c9da4, and times the prime
            // that is 0xe40c292c.
            hash ^= byte;
            hash *= Prime;
        } else {
            hash *= Prime;
            hash ^= byte;
        }
    }
    return hash;
}

// A null text gets length 0, so Run never dereferences the pointer.
inline size_t TextLength(const char* text) {
    return text ? std::strlen(text) : 0;
}

}  // namespace

uint32_t FNV1_32(const void* data, size_t length, uint32_t start) {
    return Run<uint32_t, kFNV32Prime, false, NoFold>(data, length, start);
}

// The state is the whole hash, so a result passed back as start continues it: "b" seeded with the
// hash of "a" gives the hash of "ab".
uint32_t FNV1a32Seeded(const void* data, size_t length, uint32_t start) {
    return Run<uint32_t, kFNV32Prime, true, NoFold>(data, length, start);
}

uint64_t FNV1a64Seeded(const void* data, size_t length, uint64_t start) {
    return Run<uint64_t, kFNV64Prime, true, NoFold>(data, length, start);
}

uint32_t FNV1a32(const void* data, size_t length) {
    return FNV1a32Seeded(data, length, kFNV32OffsetBasis);
}

uint64_t FNV1a64(const void* data, size_t length) {
    return FNV1a64Seeded(data, length, kFNV64OffsetBasis);
}

// Folds to upper case, so text without 'a'-'z' hashes the same as in FNV1a32.
uint32_t FNV1a32NoCase(const void* data, size_t length) {
    return Run<uint32_t, kFNV32Prime, true, FoldToUpper>(data, length, kFNV32OffsetBasis);
}

uint64_t FNV1a64NoCase(const void* data, size_t length) {
    return Run<uint64_t, kFNV64Prime, true, FoldToUpper>(data, length, kFNV64OffsetBasis);
}

uint32_t FNV1a32String(const char* text) {
    return FNV1a32(text, TextLength(text));
}

uint32_t FNV1a32SeededString(const char* text, uint32_t start) {
    return FNV1a32Seeded(text, TextLength(text), start);
}

uint32_t FNV1_32String(const char* text, uint32_t start) {
    return FNV1_32(text, TextLength(text), start);
}

uint64_t FNV1a64String(const char* text) {
    return FNV1a64(text, TextLength(text));
}

uint64_t FNV1a64SeededString(const char* text, uint64_t start) {
    return FNV1a64Seeded(text, TextLength(text), start);
}

uint32_t FNV1a32NoCaseString(const char* text) {
    return FNV1a32NoCase(text, TextLength(text));
}

uint64_t FNV1a64NoCaseString(const char* text) {
    return FNV1a64NoCase(text, TextLength(text));
}

}  // namespace Korvanta::Hash
