// The tests' signing key and signer, on OpenSSL's RSA key generation and
// big-number arithmetic.
#include "tests/support/SignatureFixture.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstring>
#include <map>
#include <mutex>

namespace KvTest {
namespace {

using Bytes = std::vector<uint8_t>;

// Generates RSA keys and signs byte strings with them, keeping each number as little-endian bytes
// outside OpenSSL. MakeKey exports a fresh key's numbers, TestSigningKey stores the result per
// size for the life of the program, and SignWithOpenSSL turns those bytes back into big numbers to
// do the private-key operation. LittleEndian pads with zeros at the high end, so lengths stay
// fixed even for a short number.
Bytes LittleEndian(const BIGNUM* bn, size_t size) {
    Bytes out(size);
    BN_bn2lebinpad(bn, out.data(), int(size));
    return out;
}

SignatureTestKey MakeKey(int bits) {
    const size_t size = size_t(bits) / 8;
    SignatureTestKey made;
    EVP_PKEY* pkey = EVP_RSA_gen(unsigned(bits));
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    BIGNUM* d = nullptr;
    // With a null pointer passed in, OpenSSL allocates each number, so all three are freed here
    // once copied.
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e);
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_D, &d);
    made.m_modulus = LittleEndian(n, size);
    made.m_exponent = LittleEndian(e, 4);
    made.m_private = LittleEndian(d, size);
    BN_free(n);
    BN_free(e);
    BN_clear_free(d);
    EVP_PKEY_free(pkey);
    return made;
}

}  // namespace

const SignatureTestKey& TestSigningKey(int bits) {
    static std::mutex lock;
    static std::map<int, SignatureTestKey> keys;
    // The lock is held while a key is generated, so two threads asking for one size get the same
    // pair. Map entries do not move, which keeps earlier references valid as sizes are added.
    std::lock_guard<std::mutex> hold(lock);
    auto found = keys.find(bits);
    if (found == keys.end()) {
        found = keys.emplace(bits, MakeKey(bits)).first;
    }
    return found->second;
}

Bytes SignWithOpenSSL(const Bytes& signedBytes, const SignatureTestKey& key) {
    uint8_t digest[SHA_DIGEST_LENGTH];
    SHA1(signedBytes.data(), signedBytes.size(), digest);
    const size_t size = key.m_modulus.size();
    // The block is read as a little-endian number: for 256 bytes the digest fills bytes 0 to 19,
    // 0xFF bytes 20 to 254, and 0x01 is byte 255. That small top byte keeps the number below the
    // modulus.
    Bytes block(size, 0xFF);
    block[size - 1] = 0x01;
    std::memcpy(block.data(), digest, sizeof digest);
    BIGNUM* m = BN_lebin2bn(block.data(), int(block.size()), nullptr);
    BIGNUM* n = BN_lebin2bn(key.m_modulus.data(), int(size), nullptr);
    BIGNUM* d = BN_lebin2bn(key.m_private.data(), int(size), nullptr);
    BIGNUM* s = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    BN_mod_exp(s, m, d, n, ctx);
    Bytes tail{'N', 'G', 'I', 'S'};
    const Bytes signature = LittleEndian(s, size);
    tail.insert(tail.end(), signature.begin(), signature.end());
    BN_CTX_free(ctx);
    BN_free(s);
    BN_clear_free(d);
    BN_free(n);
    BN_free(m);
    return tail;
}

}  // namespace KvTest
