// A sliding window over everything appended to it: the last window-size
// bytes are kept, every byte that drops out is fed to SHA-1, so at the end
// the window holds the signature tail and the digest covers what precedes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/hash/SHA1.h"

namespace Korvanta::Vessa {

class AuthenticationBuffer {
public:
    // For a modulus of modulusLength bytes: the window holds the tag and the
    // signature. False when the window cannot be allocated.
    bool Init(size_t modulusLength, size_t exponentLength);
    void Append(const uint8_t* bytes, size_t length);

    size_t Held() const { return m_held; }
    const uint8_t* Window() const { return m_window.data(); }
    void FinishDigest(uint8_t digest[Hash::kSHA1DigestSize]);

private:
    size_t m_modulusLength = 0;
    size_t m_exponentLength = 0;
    size_t m_held = 0;
    std::vector<uint8_t> m_window;
    Hash::SHA1Context m_sha1{};
};

}  // namespace Korvanta::Vessa
