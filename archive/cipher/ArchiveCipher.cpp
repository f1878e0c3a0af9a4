// The name hashes, the word cipher and the file keys over the fixed table.
#include "archive/cipher/ArchiveCipher.h"

#include <bit>

namespace System_Vessa {
namespace {

// Hashes names, derives file keys and runs a word cipher in place, all on one constant table. A
// name hash carries two running words through the name and uses each upper-cased byte to index the
// slice its type selects; the cipher steps a key and an accumulator through a slice of its own.
// Nothing is kept between calls. These assertions stop the build when the generated table or case
// map differs at the sampled entries.
static_assert(kCipherTable[0] == 0xFD8BA4ED && kCipherTable[1] == 0x2BD93C65);
static_assert(kCipherTable[255] == 0xB09DDA0F && kCipherTable[256] == 0x3043D56D);
static_assert(kCipherTable[1024] == 0x76E0D6C4 && kCipherTable[1279] == 0x94BB2CD9);
static_assert(kUpperCaseMap['a'] == 'A' && kUpperCaseMap['z'] == 'Z' && kUpperCaseMap['/'] == '/');

// Building the word from single bytes gives the same value on hosts of either byte order and needs
// no alignment: bytes 01 02 00 00 give 0x0201.
uint32_t LoadWord(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void StoreWord(uint8_t* p, uint32_t value) {
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
    p[2] = uint8_t(value >> 16);
    p[3] = uint8_t(value >> 24);
}

// The accumulator absorbs the plain word, so both directions share one walk.
template <bool kEncrypting>
void TransformBlock(void* buffer, size_t byteLength, uint32_t key) {
    const uint32_t* slice = &kCipherTable[kCipherSlice * kCipherSliceWords];
    uint8_t* p = static_cast<uint8_t*>(buffer);
    uint32_t acc = kCipherAccumulatorSeed;
    for (size_t words = byteLength / 4; words > 0; --words, p += 4) {
        const uint32_t in = LoadWord(p);
        acc += slice[key & 0xFF];
        const uint32_t out = in ^ (key + acc);
        // Both directions must feed the same plain word into the accumulator, or their key streams
        // would part from the second word on.
        const uint32_t plain = kEncrypting ? in : out;
        acc = plain + acc + (acc << 5) + 7;
        key = key * kCipherKeyMultiplier + kCipherKeyIncrement;
        StoreWord(p, out);
    }
}

}  // namespace

uint32_t HashFileName(const char* name, uint32_t type) {
    const uint32_t* slice = &kCipherTable[(type & 3) * kCipherSliceWords];
    uint32_t a = kNameHashSeedA;
    uint32_t b = kNameHashSeedB;
    for (const char* p = name ? name : ""; *p; ++p) {
        // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
        const uint32_t u = kUpperCaseMap[uint8_t(*p)];
        a = std::rotl((a + slice[u]) ^ b, 11);
        // b takes in the a just rotated, so this step has to come second; the lookup walk keeps
        // the same order.
        b = b * 33 + a + u;
    }
    return a;
}

void HashFileNameForLookup(const char* name, uint32_t* index, uint32_t* a, uint32_t* b) {
    // Three independent chains: the walks overlap instead of running in turn.
    const uint32_t* slice0 = &kCipherTable[kHashTableIndex * kCipherSliceWords];
    const uint32_t* slice1 = &kCipherTable[kHashNameA * kCipherSliceWords];
    const uint32_t* slice2 = &kCipherTable[kHashNameB * kCipherSliceWords];
    uint32_t a0 = kNameHashSeedA, b0 = kNameHashSeedB;
    uint32_t a1 = kNameHashSeedA, b1 = kNameHashSeedB;
    uint32_t a2 = kNameHashSeedA, b2 = kNameHashSeedB;
    for (const char* p = name ? name : ""; *p; ++p) {
        const uint32_t u = kUpperCaseMap[uint8_t(*p)];
        a0 = std::rotl((a0 + slice0[u]) ^ b0, 11);
        a1 = std::rotl((a1 + slice1[u]) ^ b1, 11);
        a2 = std::rotl((a2 + slice2[u]) ^ b2, 11);
        b0 = b0 * 33 + a0 + u;
        b1 = b1 * 33 + a1 + u;
        b2 = b2 * 33 + a2 + u;
    }
    *index = a0;
    *a = a1;
    *b = a2;
}

uint64_t HashFileName64(const char* name) {
    return uint64_t(HashFileName(name, kHashNameA)) | uint64_t(HashFileName(name, kHashNameB)) << 32;
}

void EncryptBlock(void* buffer, size_t byteLength, uint32_t key) {
    TransformBlock<true>(buffer, byteLength, key);
}

void DecryptBlock(void* buffer, size_t byteLength, uint32_t key) {
    TransformBlock<false>(buffer, byteLength, key);
}

uint32_t HashFileKey(const char* name) {
    const char* last = name ? name : "";
    for (const char* p = last; *p; ++p) {
        // For a\b/c.txt this leaves c.txt; a name ending in a separator leaves an empty component,
        // whose hash is the bare kNameHashSeedA.
        if (*p == '/' || *p == '\\') {
            last = p + 1;
        }
    }
    return HashFileName(last, kHashFileKey);
}

uint32_t AdjustFileKey(uint32_t key, uint64_t position, uint64_t fileSize) {
    // The sum comes before the XOR, and only the low 32 bits count: key, position and size of 1
    // give 2 ^ 1 = 3, while the other order would give 1.
    return (key + uint32_t(position)) ^ uint32_t(fileSize);
}

uint32_t FileKeyForBlock(const char* name, uint64_t position, uint64_t fileSize, uint32_t blockFlags) {
    const uint32_t key = HashFileKey(name);
    return (blockFlags & kFileKeyAdjustedFlag) ? AdjustFileKey(key, position, fileSize) : key;
}

}  // namespace System_Vessa
