// The strong signature check: an RSA signature of the archive's bytes (plus
// an optional caller text) stored in a tail behind the archive's last byte,
// checked against the caller's key or the default one; and its signer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/handles/ArchiveHandle.h"
#include "core/hash/SHA1.h"
#include "core/memory/Buffers.h"

// Results of the checks.
constexpr int32_t kArcFileAuthNotChecked = 0;
constexpr int32_t kArcFileAuthNotAuthenticated = 1;
constexpr int32_t kArcFileAuthAuthenticated = 5;

// With neither modulus nor exponent, the default key. true only when the
// archive is authenticated (result 5); a check that ran and failed answers 1.
bool ArcFileAuthenticateArchiveEx(ArchiveHandle archive, int32_t* result, const uint8_t* modulus,
                                  size_t modulusLength, const uint8_t* exponent, size_t exponentLength,
                                  const char* extra);
// The check with the default key and no extra text; when it could not run,
// the answer of ArcFileAuthenticateArchiveCrypto.
bool ArcFileAuthenticateArchive(ArchiveHandle archive, int32_t* result);
// An alternative check that is not available: always result 0 and error 1244.
bool ArcFileAuthenticateArchiveCrypto(ArchiveHandle archive, int32_t* result);

// The same check over a memory block whose last modulusLength + 4 bytes are the tail.
bool VerifySignedBuffer(const uint8_t* data, size_t length, const uint8_t* modulus, size_t modulusLength,
                        const uint8_t* exponent, size_t exponentLength);
// The signer: "NGIS" and the expected block for the digest raised to the
// private exponent, modulusLength + 4 bytes in output.
bool MakeSignatureTail(const uint8_t digest[Korvanta::Hash::kSHA1DigestSize], const uint8_t* modulus,
                       size_t modulusLength, const uint8_t* privateExponent, size_t exponentLength,
                       Korvanta::Util::HeapBuffer* output);
