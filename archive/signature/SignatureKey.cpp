// The default signature key setting, key and signature checks, and the
// comparison of a decrypted signature with the expected block.
#include "archive/signature/SignatureKey.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "archive/bignum/BigNumber.h"
#include "core/lock/Mutex.h"

namespace Korvanta::Vessa {
namespace {

struct KeySetting {
    Lock::RecursiveMutex m_lock;
    bool m_replaced = false;
    SignatureKey m_key;
};

KeySetting& Setting() {
    static KeySetting* setting = new KeySetting();  // lives past static destruction
    return *setting;
}

SignatureKey BuiltInKey() {
    return {
        std::vector<uint8_t>(kBuiltInSignatureModulus, kBuiltInSignatureModulus + kSignatureModulusSize),
        std::vector<uint8_t>(kBuiltInSignatureExponent, kBuiltInSignatureExponent + kSignatureExponentSize)};
}

}  // namespace

SignatureKey DefaultSignatureKey() {
    KeySetting& setting = Setting();
    std::lock_guard<Lock::RecursiveMutex> hold(setting.m_lock);
    return setting.m_replaced ? setting.m_key : BuiltInKey();
}

bool SetDefaultSignatureKey(const uint8_t* modulus, size_t modulusLength, const uint8_t* exponent,
                            size_t exponentLength) {
    if (!ValidPublicKey(modulus, modulusLength, exponent, exponentLength)) {
        return false;
    }
    KeySetting& setting = Setting();
    std::lock_guard<Lock::RecursiveMutex> hold(setting.m_lock);
    setting.m_key.m_modulus.assign(modulus, modulus + modulusLength);
    setting.m_key.m_exponent.assign(exponent, exponent + exponentLength);
    setting.m_replaced = true;
    return true;
}

void ResetDefaultSignatureKey() {
    KeySetting& setting = Setting();
    std::lock_guard<Lock::RecursiveMutex> hold(setting.m_lock);
    setting.m_replaced = false;
    setting.m_key = {};
}

bool ValidPublicKey(const uint8_t* modulus, size_t modulusLength, const uint8_t* exponent,
                    size_t exponentLength) {
    // Any length holds the expected block that has room for the digest
    // below its marker byte.
    if (modulus == nullptr || modulusLength <= Hash::kSHA1DigestSize || (modulus[0] & 1) == 0 ||
        modulus[modulusLength - 1] == 0) {
        return false;
    }
    if (exponent == nullptr || exponentLength == 0 || exponentLength > modulusLength ||
        (exponent[0] & 1) == 0) {
        return false;
    }
    // Odd and at least 3: odd rules out 0 and 2, so only 1 is left to refuse.
    return std::any_of(exponent + 1, exponent + exponentLength, [](uint8_t b) { return b != 0; }) ||
           exponent[0] != 1;
}

void BuildExpectedBlock(const uint8_t digest[Hash::kSHA1DigestSize], uint8_t* block, size_t length) {
    std::memset(block, kSignatureFill, length);
    block[length - 1] = kSignatureMarker;
    std::memcpy(block, digest, std::min(length, Hash::kSHA1DigestSize));
}

bool SignatureMatches(const uint8_t digest[Hash::kSHA1DigestSize], const uint8_t* tail, size_t tailLength,
                      const uint8_t* modulus, size_t modulusLength, const uint8_t* exponent,
                      size_t exponentLength) {
    if (tailLength != modulusLength + 4 || modulusLength < Hash::kSHA1DigestSize + 1 ||
        std::memcmp(tail, kSignatureTag, 4) != 0) {
        return false;
    }
    BigNumberKey key;
    BigNumber signature;
    BigNumber block;
    std::vector<uint8_t> expected(modulusLength);
    BuildExpectedBlock(digest, expected.data(), expected.size());
    if (!key.Set(modulus, modulusLength, exponent, exponentLength) ||
        !signature.FromBytes(tail + 4, modulusLength) || !block.FromBytes(expected.data(), expected.size())) {
        return false;
    }
    // s must lie in (0, n) and the block below n, or the comparison says
    // nothing about who signed.
    if (signature.IsZero() || BigNumber::Compare(signature, key.Modulus()) >= 0 ||
        BigNumber::Compare(block, key.Modulus()) >= 0) {
        return false;
    }
    std::vector<uint8_t> decrypted(tail + 4, tail + 4 + modulusLength);
    if (!key.Apply(decrypted.data(), decrypted.size())) {
        return false;
    }
    return decrypted == expected;
}

}  // namespace Korvanta::Vessa
