// The authentication buffer's window arithmetic.
#include "archive/signature/AuthenticationBuffer.h"

#include <cstring>
#include <new>

namespace Korvanta::Vessa {

// Splits a byte stream into a hashed front and an unhashed end of fixed size. Init comes first,
// then Append for each piece in order, then FinishDigest once. Bytes still in the window at that
// point are not in the digest.
bool AuthenticationBuffer::Init(size_t modulusLength, size_t exponentLength) {
    m_modulusLength = modulusLength;
    m_exponentLength = exponentLength;
    m_held = 0;
    try {
        m_window.assign(modulusLength + 4, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    Hash::SHA1Init(&m_sha1);
    return true;
}

void AuthenticationBuffer::Append(const uint8_t* bytes, size_t length) {
    const size_t size = m_window.size();
    if (length >= size) {
        // Held bytes are older, so they are hashed first. With a 260-byte window and 65536 new
        // bytes, the first 65276 are hashed next and the last 260 fill the window.
        Hash::SHA1Update(&m_sha1, m_window.data(), m_held);
        Hash::SHA1Update(&m_sha1, bytes, length - size);
        std::memcpy(m_window.data(), bytes + (length - size), size);
        m_held = size;
        return;
    }
    if (m_held + length > size) {
        // With size 260, 200 held and 100 new, 40 are hashed and 160 move to the front.
        const size_t drop = m_held + length - size;
        Hash::SHA1Update(&m_sha1, m_window.data(), drop);
        std::memmove(m_window.data(), m_window.data() + drop, m_held - drop);
        m_held -= drop;
    }
    if (length != 0) {
        std::memcpy(m_window.data() + m_held, bytes, length);
    }
    m_held += length;
}

void AuthenticationBuffer::FinishDigest(uint8_t digest[Hash::kSHA1DigestSize]) {
    Hash::SHA1Final(&m_sha1, digest);
}

}  // namespace Korvanta::Vessa
