// Fixed table from SplitMix64, upper-case folding of ASCII letters only, the
// two-word name hash and the accumulating word cipher.
#include "testbed/archive/ArchiveFixtureCipher.h"

#include <array>

namespace KvTest::FixtureCipher {
namespace {

// Hashes names and encrypts or decrypts buffers in place, with both jobs drawing on one table of
// 1280 words that is built on first use. HashName reads the 256-word slice chosen by its type, and
// Run reads the last slice, which starts at word 1024. Encrypt and Decrypt are the same loop with
// a flag, and FileKey feeds a name's hash into the key they take.
constexpr size_t kWords = 1280;
constexpr size_t kCipherSlice = 1024;

const std::array<uint32_t, kWords>& Table() {
    static const std::array<uint32_t, kWords> table = [] {
        std::array<uint32_t, kWords> words{};
        uint64_t x = 0x4B4F5256414E5441ULL;
        for (uint32_t& word : words) {
            x += 0x9E3779B97F4A7C15ULL;
            uint64_t z = x;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            z ^= z >> 31;
            word = uint32_t(z >> 32);
        }
        return words;
    }();
    return table;
}

uint32_t Upper(uint8_t c) {
    return (c >= 'a' && c <= 'z') ? uint32_t(c) - 32 : uint32_t(c);
}

uint32_t RotateLeft(uint32_t v, int n) {
    // The count must stay between 1 and 31, since a shift by 32 is undefined.
    return (v << n) | (v >> (32 - n));
}

void Run(uint8_t* bytes, size_t length, uint32_t key, bool encrypting) {
    const auto& table = Table();
    uint32_t acc = 0x243F6A88;
    // Whole words only: one to three bytes left at the end stay as they are.
    for (size_t at = 0; at + 4 <= length; at += 4) {
        const uint32_t word = uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 |
                              uint32_t(bytes[at + 2]) << 16 | uint32_t(bytes[at + 3]) << 24;
        acc += table[kCipherSlice + (key & 0xFF)];
        const uint32_t out = word ^ (key + acc);
        // The accumulator must absorb the plain word in both directions. Otherwise decryption
        // would drift from encryption after the first word.
        const uint32_t plain = encrypting ? word : out;
        acc = plain + acc + (acc << 5) + 7;
        key = key * 1664525 + 1013904223;
        for (int i = 0; i < 4; ++i) {
            bytes[at + size_t(i)] = uint8_t(out >> (8 * i));
        }
    }
}

}  // namespace

uint32_t TableWord(size_t i) {
    return Table().at(i);
}

uint32_t HashName(const std::string& name, uint32_t type) {
    const auto& table = Table();
    uint32_t a = 0x6A09E667;
    uint32_t b = 0xBB67AE85;
    for (const char ch : name) {
        if (ch == '\0') {
            break;
        }
        const uint32_t u = Upper(uint8_t(ch));
        // Type 3 with 'a' folds to 65 and reads word 833. A type of 5 or more makes at() throw.
        a = RotateLeft((a + table.at(256 * size_t(type) + u)) ^ b, 11);
        b = b * 33 + a + u;
    }
    return a;
}

void Encrypt(uint8_t* bytes, size_t length, uint32_t key) {
    Run(bytes, length, key, true);
}

void Decrypt(uint8_t* bytes, size_t length, uint32_t key) {
    Run(bytes, length, key, false);
}

uint32_t FileKey(const std::string& name, uint64_t position, uint32_t fileSize, bool adjusted) {
    const size_t slash = name.find_last_of("/\\");
    uint32_t key = HashName(slash == std::string::npos ? name : name.substr(slash + 1), kHashFileKey);
    if (adjusted) {
        // The position is cut to its low 32 bits, and the sum wraps before the XOR.
        key = (key + uint32_t(position)) ^ fileSize;
    }
    return key;
}

}  // namespace KvTest::FixtureCipher
