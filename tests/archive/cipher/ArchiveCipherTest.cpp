// The archive cipher's fixed values: table words, name hashes of every type,
// the word cipher's output and round trips, and the file keys.
#include "archive/cipher/ArchiveCipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace System_Vessa {
namespace {

// Holds the archive cipher to literal constants, then checks properties that no handful of
// constants can cover. The table and the upper-case map come first, then the name hashes, the
// block cipher in both directions, and last the file keys, where HashFileKey, AdjustFileKey and
// FileKeyForBlock are checked against one another's results. The tests share no state: each builds
// its own buffers, and the ciphers work on those in place, so a copy of the plain bytes is taken
// wherever a comparison needs one.
TEST(ArchiveCipherTest, TableWordsAreTheSeededOnes) {
    struct Case {
        size_t m_index;
        uint32_t m_word;
    };
    // Index 1279 is the highest one read, so the table must hold at least 1280 words.
    for (const Case& c : {Case{0, 0xFD8BA4ED}, Case{1, 0x2BD93C65}, Case{255, 0xB09DDA0F},
                          Case{256, 0x3043D56D}, Case{1024, 0x76E0D6C4}, Case{1279, 0x94BB2CD9}}) {
        EXPECT_EQ(kCipherTable[c.m_index], c.m_word) << c.m_index;
    }
}

TEST(ArchiveCipherTest, UpperCaseMapFoldsOnlyLowerCaseLetters) {
    for (int c = 0; c < 256; ++c) {
        // 'a' (97) must map to 65, while digits, punctuation and the bytes from 0x80 up map to
        // themselves.
        const int expected = (c >= 'a' && c <= 'z') ? c - 32 : c;
        EXPECT_EQ(kUpperCaseMap[c], expected) << c;
    }
}

TEST(ArchiveCipherTest, NameHashesOfEveryType) {
    struct Case {
        const char* m_name;
        uint32_t m_hash[4];
    };
    // "a" and "A" carry the same four hashes because case is folded first. The empty and the null
    // name also share a row, so a null name must hash as an empty one and not be dereferenced.
    const Case cases[] = {
        {"(listfile)", {0xBA9EE3E7, 0x601648E2, 0xE226FD6E, 0xEEAA204F}},
        {"(attributes)", {0xB258EA65, 0x43884D1B, 0xAE5EB538, 0x407F2EF3}},
        {"a", {0xA233B2FF, 0x23D62DC6, 0xD2B5D871, 0xEBABE8CD}},
        {"A", {0xA233B2FF, 0x23D62DC6, 0xD2B5D871, 0xEBABE8CD}},
        {"", {0x6A09E667, 0x6A09E667, 0x6A09E667, 0x6A09E667}},
        {nullptr, {0x6A09E667, 0x6A09E667, 0x6A09E667, 0x6A09E667}},
    };
    for (const Case& c : cases) {
        for (uint32_t type = 0; type < 4; ++type) {
            EXPECT_EQ(HashFileName(c.m_name, type), c.m_hash[type])
                << (c.m_name ? c.m_name : "(null)") << " type " << type;
        }
        uint32_t lookup[3] = {};
        // One call must give the same three values as separate calls with types 0, 1 and 2, in
        // that order.
        HashFileNameForLookup(c.m_name, &lookup[0], &lookup[1], &lookup[2]);
        EXPECT_EQ(lookup[0], c.m_hash[0]) << (c.m_name ? c.m_name : "(null)");
        EXPECT_EQ(lookup[1], c.m_hash[1]) << (c.m_name ? c.m_name : "(null)");
        EXPECT_EQ(lookup[2], c.m_hash[2]) << (c.m_name ? c.m_name : "(null)");
    }
    // The 64-bit hash has type 2 in its high half and type 1 in its low half: 0xE226FD6E and
    // 0x601648E2 for this name.
    EXPECT_EQ(HashFileName64("(listfile)"), 0xE226FD6E601648E2ull);
    EXPECT_EQ(HashFileName64("a"), 0xD2B5D87123D62DC6ull);
}

TEST(ArchiveCipherTest, NamesDifferingOnlyInLetterCaseHashAlike) {
    for (uint32_t type = 0; type < 4; ++type) {
        EXPECT_EQ(HashFileName("Data\\Sub\\File.TXT", type), HashFileName("dATA\\sub\\file.txt", type));
        // Separators and bytes above 0x7F are not folded.
        EXPECT_NE(HashFileName("Data\\File", type), HashFileName("Data/File", type));
        // These two bytes are 0x20 apart, just as 'a' and 'A' are, so a fold reaching beyond the
        // ASCII letters would make them hash alike.
        EXPECT_NE(HashFileName("\xE9", type), HashFileName("\xC9", type));
    }
}

TEST(ArchiveCipherTest, EncryptBlockGivesTheFixedBytesAndLeavesTheTail) {
    std::vector<uint8_t> data;
    for (uint8_t b = 1; b <= 14; ++b) {
        data.push_back(b);
    }
    const std::vector<uint8_t> plain = data;
    // Fourteen bytes are three whole words and a tail of two, which is why the last two values are
    // still 0x0d and 0x0e.
    const std::vector<uint8_t> enciphered = {0x54, 0x48, 0x2e, 0xef, 0x09, 0x8d, 0x66,
                                             0xc3, 0x9f, 0x27, 0xea, 0xb0, 0x0d, 0x0e};
    EncryptBlock(data.data(), data.size(), 0x12345678);
    EXPECT_EQ(data, enciphered);
    DecryptBlock(data.data(), data.size(), 0x12345678);
    EXPECT_EQ(data, plain);
}

TEST(ArchiveCipherTest, RoundTripsAtEveryLengthKeyAndAlignment) {
    const uint32_t keys[] = {
        0, 1, 0xFF, kHashTableKey, kBlockTableKey, kExtendedHashTableKey, kExtendedBlockTableKey, 0xFFFFFFFF};
    // Lengths 0 to 41 cover no words at all, tails of 0 to 3 bytes, and up to ten whole words.
    for (size_t length = 0; length <= 41; ++length) {
        for (uint32_t key : keys) {
            // Shifting the start by 0 to 3 bytes makes the cipher work on words that are not
            // aligned to four bytes.
            for (size_t shift = 0; shift < 4; ++shift) {
                // With length and shift both 0 the vector is empty and its data pointer may be
                // null, so the ciphers must accept that for a zero length.
                std::vector<uint8_t> storage(length + shift);
                for (size_t i = 0; i < storage.size(); ++i) {
                    storage[i] = uint8_t(i * 37 + key);
                }
                const std::vector<uint8_t> plain = storage;
                EncryptBlock(storage.data() + shift, length, key);
                // Rounds down to whole words: 41 gives 40, 7 gives 4 and 3 gives 0.
                const size_t whole = length / 4 * 4;
                // The words change, the tail and the bytes before the buffer do not.
                const auto start = storage.begin() + ptrdiff_t(shift);
                const auto plainStart = plain.begin() + ptrdiff_t(shift);
                // With no whole word the range is empty, and std::equal calls empty ranges equal,
                // so the check would fail without this guard.
                if (whole > 0) {
                    EXPECT_FALSE(std::equal(start, start + ptrdiff_t(whole), plainStart));
                }
                EXPECT_TRUE(std::equal(storage.begin(), start, plain.begin()));
                EXPECT_TRUE(
                    std::equal(start + ptrdiff_t(whole), storage.end(), plainStart + ptrdiff_t(whole)));
                DecryptBlock(storage.data() + shift, length, key);
                EXPECT_EQ(storage, plain) << "length " << length << " key " << key << " shift " << shift;
            }
        }
    }
}

TEST(ArchiveCipherTest, EachWordDependsOnThePlainWordsBeforeIt) {
    // A reader that fed the accumulator with the enciphered word, or that
    // restarted the key per word, would decipher these two alike after word 0.
    std::vector<uint8_t> first(16, 0);
    std::vector<uint8_t> second = first;
    // Only the first plain word differs between the buffers. Words 1 to 3 are zero in both, so a
    // difference in their output can only have been carried over from word 0.
    second[0] = 1;
    EncryptBlock(first.data(), first.size(), kBlockTableKey);
    EncryptBlock(second.data(), second.size(), kBlockTableKey);
    for (size_t word = 1; word < 4; ++word) {
        EXPECT_NE(0, std::memcmp(first.data() + 4 * word, second.data() + 4 * word, 4)) << word;
    }
    // Ten bytes: the first eight change, the last two are left.
    std::vector<uint8_t> ten(10, 0xAB);
    // Deciphering is checked here on bytes that were never enciphered, since only the untouched
    // tail matters.
    DecryptBlock(ten.data(), ten.size(), kHashTableKey);
    EXPECT_EQ(ten[8], 0xAB);
    EXPECT_EQ(ten[9], 0xAB);
}

TEST(ArchiveCipherTest, FileKeysComeFromTheLastComponent) {
    EXPECT_EQ(HashFileKey("Data\\x.bin"), 0xE26A6B5Du);
    EXPECT_EQ(HashFileKey("Data/x.bin"), 0xE26A6B5Du);
    EXPECT_EQ(HashFileKey("x.bin"), 0xE26A6B5Du);
    EXPECT_EQ(HashFileKey("Deep\\Data/X.BIN"), 0xE26A6B5Du);
    EXPECT_EQ(HashFileKey("Data\\x.bin"), HashFileName("x.bin", kHashFileKey));
    // A trailing separator leaves an empty last component, so the key is that of the empty name;
    // null gives the same.
    EXPECT_EQ(HashFileKey("Data\\"), HashFileName("", kHashFileKey));
    EXPECT_EQ(HashFileKey(nullptr), HashFileName("", kHashFileKey));

    // The expected value is (key + position) xor size: 0xE26A6B5D + 0x200 is 0xE26A6D5D, and xor
    // with 1000 (0x3E8) gives 0xE26A6EB5.
    EXPECT_EQ(AdjustFileKey(0xE26A6B5D, 0x200, 1000), 0xE26A6EB5u);
    // Only the low 32 bits of position and size take part.
    EXPECT_EQ(AdjustFileKey(0xE26A6B5D, 0x500000200ull, 0x700000000ull + 1000), 0xE26A6EB5u);

    // The flags of these two calls differ only in bit 0x00020000. Without it the plain file key
    // comes back; with it the key is adjusted by position and size, giving the value checked
    // above.
    EXPECT_EQ(FileKeyForBlock("Data\\x.bin", 0x200, 1000, 0x80010200), 0xE26A6B5Du);
    EXPECT_EQ(FileKeyForBlock("Data\\x.bin", 0x200, 1000, 0x80030200), 0xE26A6EB5u);
}

}  // namespace
}  // namespace System_Vessa
