// The strong signature's public key: the built-in one (the process-wide
// setting, archive/ArcFile.h, starts out as it), the checks a key and a
// signature must pass before they are trusted, and the block a valid
// signature decrypts to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/ArcFile.h"
#include "core/hash/SHA1.h"

namespace Korvanta::Vessa {

constexpr size_t kSignatureModulusSize = 256;
constexpr size_t kSignatureExponentSize = 4;
constexpr size_t kSignatureTailSize = kSignatureModulusSize + 4;
constexpr char kSignatureTag[4] = {'N', 'G', 'I', 'S'};  // the word 0x5349474E
// The expected block: every byte the fill, the top one the marker, the
// digest over the lowest 20.
constexpr uint8_t kSignatureFill = 0xFF;
constexpr uint8_t kSignatureMarker = 0x01;

extern const uint8_t kBuiltInSignatureModulus[kSignatureModulusSize];
extern const uint8_t kBuiltInSignatureExponent[kSignatureExponentSize];

// A 256-byte odd modulus with a non-zero top byte and an odd exponent of at
// least 3; anything else could make a forged signature compare equal.
bool ValidPublicKey(const uint8_t* modulus, size_t modulusLength, const uint8_t* exponent,
                    size_t exponentLength);

void BuildExpectedBlock(const uint8_t digest[Hash::kSHA1DigestSize], uint8_t* block, size_t length);

// True when the tail (tag and signature) decrypts under the key to the block
// expected for the digest. The key must be valid; 0 < s < n and the
// expected block below n are checked here.
bool SignatureMatches(const uint8_t digest[Hash::kSHA1DigestSize], const uint8_t* tail, size_t tailLength,
                      const uint8_t* modulus, size_t modulusLength, const uint8_t* exponent,
                      size_t exponentLength);

}  // namespace Korvanta::Vessa
