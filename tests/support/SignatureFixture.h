// The tests' own RSA key pair for the archive's strong signature, and the
// signing of bytes with it, computed with OpenSSL from the format's rules so
// that signed fixtures do not come from the library under test.
#pragma once

#include <cstdint>
#include <vector>

namespace KvTest {

// Modulus and private exponent as little-endian numbers of the key's size
// (256 bytes for 2048 bits), the public exponent as 4 bytes.
struct SignatureTestKey {
    std::vector<uint8_t> m_modulus;
    std::vector<uint8_t> m_exponent;
    std::vector<uint8_t> m_private;
};

// One key pair per test program and size, made on first use.
const SignatureTestKey& TestSigningKey(int bits = 2048);

// "NGIS" and (block)^d mod n, the block being as many bytes as the modulus:
// 0xFF bytes with 0x01 on top and
// the SHA-1 digest of the bytes at the bottom: the tail placed behind the
// archive's last byte.
std::vector<uint8_t> SignWithOpenSSL(const std::vector<uint8_t>& signedBytes, const SignatureTestKey& key);

}  // namespace KvTest
