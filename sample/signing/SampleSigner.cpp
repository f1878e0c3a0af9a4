// A signer for sample setup archives: makes a key pair of its own, prints
// its public half, and puts the strong signature behind an archive's last
// byte, so a locally served replacement can pass the setup's check once the
// sample run uses this public key in place of the built-in one.
// Usage: kv_sample_signer keygen KEYFILE | public KEYFILE | header KEYFILE OUTPUT
//        | sign KEYFILE ARCHIVE
// "header" writes the public half as a C++ header, for a sample build of the
// setup program that checks downloads against this key from its build on.
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/ArcFile.h"
#include "core/memory/Buffers.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 256 bytes are the 2048 bits that MakeKeyPair asks for. The private exponent is stored at the
// same width, and the signature in the tail takes as many bytes, so the key length can't change in
// one place alone.
constexpr size_t kModulusSize = 256;
// OpenSSL's usual exponent 65537 (0x10001) becomes the four bytes 01 00 01 00 in this order.
constexpr size_t kExponentSize = 4;

struct KeyPair {
    Bytes modulus;   // little-endian, as the archive's check reads it
    Bytes exponent;  // little-endian, 4 bytes
    Bytes privateExponent;
};

// Writes the bytes in stored order, high half first, so the exponent 65537 reads "01000100" and
// not "00010001". FromHex is the exact inverse.
std::string Hex(const Bytes& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t byte : bytes) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    }
    return out;
}

// Accepts exactly two digits per expected byte and lower case only, as Hex writes them. A
// shortened value or an "A" fails. The length is tested first, so on that failure *out is left
// untouched.
bool FromHex(const std::string& text, size_t size, Bytes* out) {
    if (text.size() != size * 2) {
        return false;
    }
    out->assign(size, 0);
    // Digits i and i + 1 share byte i / 2. For "a5" the first pass leaves 0x0a, the second shifts
    // it to 0xa0 and adds 5, giving 0xa5.
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (value < 0) {
            return false;
        }
        (*out)[i / 2] = uint8_t((*out)[i / 2] << 4 | value);
    }
    return true;
}

// Zeros fill the high end, so a number with leading zero bytes still has the fixed width the key
// file and the archive check rely on. The number must fit in size bytes.
Bytes LittleEndian(const BIGNUM* number, size_t size) {
    Bytes out(size);
    BN_bn2lebinpad(number, out.data(), int(size));
    return out;
}

bool MakeKeyPair(KeyPair* key) {
    EVP_PKEY* pair = EVP_RSA_gen(2048);
    if (pair == nullptr) {
        return false;
    }
    // These start as null so that OpenSSL allocates each number, which this function then owns.
    // Null is also what the frees below get when an earlier call failed and the rest were skipped.
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    BIGNUM* d = nullptr;
    const bool ok = EVP_PKEY_get_bn_param(pair, OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
                    EVP_PKEY_get_bn_param(pair, OSSL_PKEY_PARAM_RSA_E, &e) == 1 &&
                    EVP_PKEY_get_bn_param(pair, OSSL_PKEY_PARAM_RSA_D, &d) == 1;
    if (ok) {
        key->modulus = LittleEndian(n, kModulusSize);
        key->exponent = LittleEndian(e, kExponentSize);
        key->privateExponent = LittleEndian(d, kModulusSize);
    }
    BN_free(n);
    BN_free(e);
    // Unlike the public numbers, the private exponent is wiped from memory before it is released.
    BN_clear_free(d);
    EVP_PKEY_free(pair);
    return ok;
}

// The key file holds the private exponent: readable by its owner alone.
bool WriteKeyFile(const std::string& path, const KeyPair& key) {
    // O_EXCL makes the call fail when the name exists, so a second keygen can't overwrite a key
    // already in use. The mode is set at creation, leaving no moment with wider access.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return false;
    }
    // One "name=hex" line each: 512 digits for the modulus, 8 for the exponent, 512 for the
    // private exponent. ReadKeyFile looks for these same names.
    const std::string text = "modulus=" + Hex(key.modulus) + "\nexponent=" + Hex(key.exponent) +
                             "\nprivate=" + Hex(key.privateExponent) + "\n";
    const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    // The close comes first in the condition so that the descriptor is released even after a short
    // write.
    return close(fd) == 0 && ok;
}

// Lines may come in any order and unknown names are skipped; if a name is repeated, its last line
// decides. A file that can't be opened yields no lines, so it fails like one that lacks a value.
bool ReadKeyFile(const std::string& path, KeyPair* key) {
    std::ifstream in(path);
    std::string line;
    bool modulus = false, exponent = false, privateExponent = false;
    while (std::getline(in, line)) {
        const size_t equals = line.find('=');
        const std::string name = line.substr(0, equals);
        // Without a '=' the whole line is taken as the name and the value is empty, which FromHex
        // rejects for its length.
        const std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
        if (name == "modulus") {
            modulus = FromHex(value, kModulusSize, &key->modulus);
        } else if (name == "exponent") {
            exponent = FromHex(value, kExponentSize, &key->exponent);
        } else if (name == "private") {
            privateExponent = FromHex(value, kModulusSize, &key->privateExponent);
        }
    }
    return modulus && exponent && privateExponent;
}

bool ReadFile(const std::string& path, Bytes* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out->assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

// Where the archive lies in its file: the bytes the signature covers.
bool ArchiveSpan(const std::string& path, int64_t* base, uint64_t* size) {
    ArchiveHandle archive = 0;
    if (!ArcFileOpenArchive(path.c_str(), 0, 0, &archive)) {
        return false;
    }
    // The archive need not start at byte 0 of its file, so callers must add this offset to reach
    // the archive's bytes.
    const bool ok = ArcFileGetBaseOffset(archive, base);
    *size = ArcFileGetArchiveSize(archive);
    ArcFileCloseArchive(archive);
    return ok && *base >= 0 && *size > 0;
}

// Opens the file afresh and checks it against the public half passed in, not against a built-in
// key.
bool IsAuthenticated(const std::string& path, const KeyPair& key) {
    ArchiveHandle archive = 0;
    if (!ArcFileOpenArchive(path.c_str(), 0, 0, &archive)) {
        return false;
    }
    int32_t result = kArcFileAuthNotChecked;
    const bool ok = ArcFileAuthenticateArchiveEx(archive, &result, key.modulus.data(), key.modulus.size(),
                                                 key.exponent.data(), key.exponent.size(), nullptr);
    ArcFileCloseArchive(archive);
    // The call succeeding only means that a verdict was reached; the verdict itself must also be
    // the authenticated one.
    return ok && result == kArcFileAuthAuthenticated;
}

// Any earlier tail is replaced; the file is rewritten through a temporary
// name beside it, so a failure leaves it as it was.
int Sign(const std::string& keyPath, const std::string& path) {
    KeyPair key;
    if (!ReadKeyFile(keyPath, &key)) {
        std::fprintf(stderr, "cannot read the key file %s\n", keyPath.c_str());
        return 1;
    }
    int64_t base = 0;
    uint64_t size = 0;
    Bytes file;
    // The order matters: base and size are valid only after ArchiveSpan succeeded, and the sum is
    // compared with the bytes really read, so the hash below stays inside the buffer.
    if (!ArchiveSpan(path, &base, &size) || !ReadFile(path, &file) || uint64_t(base) + size > file.size()) {
        std::fprintf(stderr, "%s is no archive that can be signed\n", path.c_str());
        return 1;
    }
    // Only an earlier signature may follow the archive: other bytes there
    // would be lost by the new tail.
    const size_t end = size_t(uint64_t(base) + size);
    // A tail is a 4-byte mark followed by the 256 signature bytes, 260 in all.
    const size_t tailSize = kModulusSize + 4;
    // With an archive ending at byte 1000, only a file of exactly 1260 bytes with the mark at
    // bytes 1000 to 1003 counts as signed before. The size is tested first, so the comparison
    // can't run past the end.
    const bool oldTail = file.size() == end + tailSize &&
                         std::equal(file.begin() + ptrdiff_t(end), file.begin() + ptrdiff_t(end) + 4, "NGIS");
    if (file.size() != end && !oldTail) {
        std::fprintf(stderr, "%s holds bytes behind its archive; it is not signed\n", path.c_str());
        return 1;
    }
    // Cuts off the old tail, so signing again replaces the signature instead of stacking a second
    // one.
    file.resize(end);
    uint8_t digest[SHA_DIGEST_LENGTH];
    // The digest starts at the archive's base; bytes in front of the archive stay in the file but
    // are not covered.
    SHA1(file.data() + base, size_t(size), digest);
    Korvanta::Util::HeapBuffer tail;
    if (!MakeSignatureTail(digest, key.modulus.data(), key.modulus.size(), key.privateExponent.data(),
                           key.privateExponent.size(), &tail)) {
        std::fprintf(stderr, "the signature could not be made\n");
        return 1;
    }
    file.insert(file.end(), tail.Data(), tail.Data() + tail.Size());
    const std::string temporary = path + ".signing";
    {
        // The enclosing block closes the stream before the rename below.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    // The result is read back from its final name and put through the archive library's own check,
    // so a tail that doesn't match the key is reported here and not later by the setup.
    if (error || !IsAuthenticated(path, key)) {
        std::fprintf(stderr, "%s did not come out signed\n", path.c_str());
        return 1;
    }
    return 0;
}

std::string ByteList(const Bytes& bytes) {
    std::string out;
    char number[8];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(number, sizeof number, "0x%02x,", bytes[i]);
        // Entries 0, 12, 24 and so on begin a new indented line. The comma after the last entry is
        // allowed in a C++ initializer.
        out += (i % 12 == 0 ? "\n    " : " ") + std::string(number);
    }
    return out;
}

// Needs a complete key file, since ReadKeyFile insists on the private line too, but only the
// modulus and the exponent go into the header.
int WriteHeader(const std::string& keyPath, const std::string& output) {
    KeyPair key;
    if (!ReadKeyFile(keyPath, &key)) {
        std::fprintf(stderr, "cannot read the key file %s\n", keyPath.c_str());
        return 1;
    }
    const std::string text =
        "// Written by kv_sample_signer: the public half of the sample signing key,\n"
        "// least significant byte first.\n"
        "#pragma once\n\n#include <cstdint>\n\n"
        "constexpr uint8_t kBuildSignatureModulus[] = {" +
        ByteList(key.modulus) + "\n};\nconstexpr uint8_t kBuildSignatureExponent[] = {" +
        ByteList(key.exponent) + "\n};\n";
    const std::string temporary = output + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, output, error);
    return error ? 1 : 0;
}

// Exit code 2 marks a wrong command line, while 1 marks a command that was understood but failed.
int Usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s keygen KEYFILE | public KEYFILE | header KEYFILE OUTPUT | sign KEYFILE ARCHIVE\n",
                 program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "keygen" && argc == 3) {
        KeyPair key;
        // The pair is made in memory first, so a failed generation leaves no file behind.
        if (!MakeKeyPair(&key) || !WriteKeyFile(argv[2], key)) {
            std::fprintf(stderr, "cannot make the key file %s (it must not exist yet)\n", argv[2]);
            return 1;
        }
        return 0;
    }
    if (command == "public" && argc == 3) {
        KeyPair key;
        if (!ReadKeyFile(argv[2], &key)) {
            std::fprintf(stderr, "cannot read the key file %s\n", argv[2]);
            return 1;
        }
        std::printf("modulus=%s\nexponent=%s\n", Hex(key.modulus).c_str(), Hex(key.exponent).c_str());
        return 0;
    }
    if (command == "header" && argc == 4) {
        return WriteHeader(argv[2], argv[3]);
    }
    if (command == "sign" && argc == 4) {
        return Sign(argv[2], argv[3]);
    }
    return Usage(argv[0]);
}
