// Reading an archive once in 64 KB pieces through the authentication
// buffer, then comparing the tail's decrypted signature with the block
// expected for the digest.
#include "archive/ArcFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/bignum/BigNumber.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveLock.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/signature/AuthenticationBuffer.h"
#include "archive/signature/SignatureKey.h"
#include "core/iostack/HArcFile.h"
#include "core/memory/Buffers.h"

using namespace Korvanta::Vessa;

namespace {

// Checks and makes RSA signatures over SHA-1 digests, for archives and for memory blocks. The
// archive check streams the file, then the optional text, then the tail through one
// AuthenticationBuffer, which leaves the tail in the window and the rest in the digest.
// SignatureMatches then decides for both kinds of input. The result value separates a check that
// could not run from one that failed, and ArcFileAuthenticateArchive relies on that difference.
constexpr uint32_t kReadPiece = 65536;

void SetResult(int32_t* result, int32_t value) {
    if (result != nullptr) {
        *result = value;
    }
}

// Marks a check that ran and failed. Returns false so that callers can set the result, report the
// error and leave in one statement.
bool NotAuthenticated(int32_t* result, const char* operation) {
    SetResult(result, kArcFileAuthNotAuthenticated);
    ReportError(ARCFILE_ERROR_NOT_AUTHENTICATED, "%s - ARCFILE_ERROR_NOT_AUTHENTICATED", operation);
    return false;
}

// The first modification of an opened archive (and creation) leaves a
// write-back pending until the archive is closed.
bool HasPendingChanges(const ArchiveRecord* record) {
    return record->m_pendingCommit != nullptr;
}

}  // namespace

bool ArcFileAuthenticateArchiveEx(ArchiveHandle archive, int32_t* result, const uint8_t* modulus,
                                  size_t modulusLength, const uint8_t* exponent, size_t exponentLength,
                                  const char* extra) {
    // Set before anything can fail, so each plain return of false below leaves "not checked" as
    // the answer.
    SetResult(result, kArcFileAuthNotChecked);
    SignatureKey key;
    const bool noModulus = modulus == nullptr || modulusLength == 0;
    const bool noExponent = exponent == nullptr || exponentLength == 0;
    if (noModulus && noExponent) {
        key = DefaultSignatureKey();
    } else {
        // A key given in part is used as given, never completed from the
        // default key; the checks below refuse what is missing.
        if (!noModulus) {
            key.m_modulus.assign(modulus, modulus + modulusLength);
        }
        if (!noExponent) {
            key.m_exponent.assign(exponent, exponent + exponentLength);
        }
    }

    ArchiveLock guard(ArchiveHandleLow(archive), ArchiveHandleHigh(archive), true);
    ArchiveRecord* record = guard.Record();
    // With a write-back pending, the file on disk need not match the record, so the check does not
    // run and the result stays 0.
    if (record == nullptr || record->m_file == nullptr || HasPendingChanges(record)) {
        return false;
    }
    const size_t m = key.m_modulus.size();
    // Comes after the record test: a bad key on an unusable archive gives result 0, on a usable
    // one result 1. It also comes before the window is sized from the modulus length.
    if (!ValidPublicKey(key.m_modulus.data(), m, key.m_exponent.data(), key.m_exponent.size())) {
        return NotAuthenticated(result, "ArcFileAuthenticateArchiveEx");
    }
    AuthenticationBuffer window;
    std::vector<uint8_t> piece;
    std::vector<uint8_t> tail;
    if (!window.Init(m, key.m_exponent.size())) {
        return false;
    }
    try {
        piece.resize(kReadPiece);
        tail.resize(m + 4);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const int64_t base = record->m_baseOffset;
    const int64_t end = record->m_archiveEnd;
    // p runs over file positions from base to end, while Read takes offsets counted from base. For
    // an archive of 150000 bytes the pieces are 65536, 65536 and 18928.
    for (int64_t p = base; p < end; p += kReadPiece) {
        const auto amount = uint32_t(std::min<int64_t>(kReadPiece, end - p));
        uint32_t got = 0;
        // A piece that cannot be read leaves the digest short: the
        // comparison fails below.
        if (!HArcFile::Read(record->m_file, piece.data(), uint64_t(p - base), amount, &got)) {
            break;
        }
        window.Append(piece.data(), got);
        if (got != amount) {
            break;
        }
    }
    // The text is hashed as if it followed the archive's last byte, without its terminating zero.
    // It must go in before the tail, or it would push signature bytes out of the window.
    if (extra != nullptr) {
        window.Append(reinterpret_cast<const uint8_t*>(extra), std::strlen(extra));
    }
    uint32_t got = 0;
    // The tail starts right behind the archive's last byte. A file that ends there gives a short
    // read, which counts as "not checked" rather than as a failed signature.
    if (!HArcFile::Read(record->m_file, tail.data(), uint64_t(end - base), uint32_t(tail.size()), &got) ||
        got != tail.size()) {
        return false;
    }
    // The tail is exactly as long as the window, so this call hashes all that was held and leaves
    // just the tail. For a 256-byte modulus both are 260 bytes.
    window.Append(tail.data(), tail.size());

    uint8_t digest[Korvanta::Hash::kSHA1DigestSize];
    window.FinishDigest(digest);
    if (window.Held() != m + 4 ||
        !SignatureMatches(digest, window.Window(), window.Held(), key.m_modulus.data(), m,
                          key.m_exponent.data(), key.m_exponent.size())) {
        return NotAuthenticated(result, "ArcFileAuthenticateArchiveEx");
    }
    SetResult(result, kArcFileAuthAuthenticated);
    return true;
}

bool ArcFileAuthenticateArchive(ArchiveHandle archive, int32_t* result) {
    // A local result, so the two kinds of failure can be told apart even when the caller passes
    // null.
    int32_t strong = kArcFileAuthNotChecked;
    if (ArcFileAuthenticateArchiveEx(archive, &strong, nullptr, 0, nullptr, 0, nullptr)) {
        SetResult(result, strong);
        return true;
    }
    // A check that ran and failed stays a failed check; only a check that
    // could not run falls back to the alternative one.
    if (strong == kArcFileAuthNotAuthenticated) {
        SetResult(result, strong);
        return false;
    }
    return ArcFileAuthenticateArchiveCrypto(archive, result);
}

bool ArcFileAuthenticateArchiveCrypto(ArchiveHandle, int32_t* result) {
    SetResult(result, kArcFileAuthNotChecked);
    ReportError(ARCFILE_ERROR_NOT_AUTHENTICATED,
                "ArcFileAuthenticateArchiveCrypto - ARCFILE_ERROR_NOT_AUTHENTICATED");
    return false;
}

bool VerifySignedBuffer(const uint8_t* data, size_t length, const uint8_t* modulus, size_t modulusLength,
                        const uint8_t* exponent, size_t exponentLength) {
    // The key is checked before its length is used to split the block. A length of exactly
    // modulusLength + 4 is accepted and means a signature over zero bytes.
    if (data == nullptr || !ValidPublicKey(modulus, modulusLength, exponent, exponentLength) ||
        length < modulusLength + 4) {
        return false;
    }
    // For 1000 bytes and a 256-byte modulus, the first 740 are signed data and the last 260 are
    // the tail.
    const size_t signedLength = length - (modulusLength + 4);
    uint8_t digest[Korvanta::Hash::kSHA1DigestSize];
    Korvanta::Hash::SHA1Digest(digest, data, signedLength);
    return SignatureMatches(digest, data + signedLength, modulusLength + 4, modulus, modulusLength, exponent,
                            exponentLength);
}

bool MakeSignatureTail(const uint8_t* digest, const uint8_t* modulus, size_t modulusLength,
                       const uint8_t* privateExponent, size_t exponentLength,
                       Korvanta::Util::HeapBuffer* output) {
    // The modulus needs at least 21 bytes: 20 for the digest and one for the marker above it.
    // SignatureMatches has the same lower limit.
    if (digest == nullptr || modulus == nullptr || modulusLength <= Korvanta::Hash::kSHA1DigestSize ||
        privateExponent == nullptr || output == nullptr || !output->SetSize(modulusLength + 4)) {
        return false;
    }
    uint8_t* out = output->Data();
    std::memcpy(out, kSignatureTag, 4);
    BuildExpectedBlock(digest, out + 4, modulusLength);
    BigNumberKey key;
    // Apply works in place, turning the expected block behind the tag into the signature. The
    // output is a usable tail only when this returns true.
    return key.Set(modulus, modulusLength, privateExponent, exponentLength) && !key.Modulus().IsZero() &&
           key.Apply(out + 4, modulusLength);
}
