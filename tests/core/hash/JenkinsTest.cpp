// lookup2 and lookup3 against their author's driver values, at every
// alignment and prefix length (the copies end where the allocation ends, so
// a read past the last byte is caught), plus the relations the author
// states between the word and byte forms, and the no-case form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/hash/Lookup2.h"
#include "core/hash/Lookup3.h"
#include "tests/core/hash/HashTestSupport.h"

namespace Korvanta::Hash {
namespace {

using KvTest::OffsetCopy;

const char kFourScore[] = "Four score and seven years ago";
const char kCountry2[] = "This is the time for all good men to come to the aid of their country";
const char kCountry3[] = "This is the time for all good men to come to the aid of their country...";

struct Little2Case {
    const char* input;
    uint32_t primaryIn, secondaryIn;
    uint32_t primaryOut, secondaryOut;
};

// lookup3.c, driver5.
const Little2Case kDriver5[] = {
    {"", 0, 0, 0xdeadbeef, 0xdeadbeef},
    {"", 0, 0xdeadbeef, 0xbd5b7dde, 0xdeadbeef},
    {"", 0xdeadbeef, 0xdeadbeef, 0x9c093ccd, 0xbd5b7dde},
    {kFourScore, 0, 0, 0x17770551, 0xce7226e6},
    {kFourScore, 0, 1, 0xe3607cae, 0xbd371de4},
    {kFourScore, 1, 0, 0xcd628161, 0x6cbea4b3},
};

TEST(Lookup3, HashLittle2DriverValuesAtEveryAlignment) {
    for (const Little2Case& t : kDriver5) {
        for (size_t offset = 0; offset < 8; ++offset) {
            OffsetCopy copy(t.input, offset);
            uint32_t primary = t.primaryIn, secondary = t.secondaryIn;
            Lookup3HashLittle2(copy.Data(), std::strlen(t.input), &primary, &secondary);
            EXPECT_EQ(primary, t.primaryOut) << '"' << t.input << "\" at +" << offset;
            EXPECT_EQ(secondary, t.secondaryOut) << '"' << t.input << "\" at +" << offset;
        }
    }
}

TEST(Lookup3, HashLittleDriverValuesAndChainOfEmptyInputs) {
    for (size_t offset = 0; offset < 8; ++offset) {
        OffsetCopy copy(kFourScore, offset);
        EXPECT_EQ(Lookup3HashLittle(copy.Data(), 30, 0), 0x17770551u) << offset;
        EXPECT_EQ(Lookup3HashLittle(copy.Data(), 30, 1), 0xcd628161u) << offset;
    }
    // driver4: each empty input hashed with the previous result as seed.
    const uint32_t chain[] = {0xdeadbeef, 0xbd5b7dde, 0x9c093ccd, 0x7ab6fbbc};
    uint32_t h = 0;
    for (uint32_t expected : chain) {
        h = Lookup3HashLittle("", 0, h);
        EXPECT_EQ(h, expected);
    }
}

// Every prefix of a text, copied at each alignment, hashes like the
// aligned copy: the word reads and the byte-wise tail agree, and the tail
// never reads behind the last byte.
TEST(Lookup3, EveryLengthAndAlignmentAgree) {
    const std::string text = kCountry3;
    for (size_t length = 0; length <= text.size(); ++length) {
        OffsetCopy aligned(text.data(), length, 0);
        const uint32_t little = Lookup3HashLittle(aligned.Data(), length, 7);
        const uint32_t big = Lookup3HashBig(aligned.Data(), length, 7);
        for (size_t offset = 1; offset < 8; ++offset) {
            OffsetCopy copy(text.data(), length, offset);
            EXPECT_EQ(Lookup3HashLittle(copy.Data(), length, 7), little) << length << " at +" << offset;
            EXPECT_EQ(Lookup3HashBig(copy.Data(), length, 7), big) << length << " at +" << offset;
            uint32_t primary = 7, secondary = 0;
            Lookup3HashLittle2(copy.Data(), length, &primary, &secondary);
            EXPECT_EQ(primary, little) << length << " at +" << offset;
        }
    }
}

// hashlittle's and hashbig's byte-at-a-time form as published: every length
// and alignment of the word reads and the partial last word must agree
// with it.
uint32_t Rot(uint32_t x, int k) {
    return (x << k) | (x >> (32 - k));
}

uint32_t BytewiseHash(const uint8_t* k, size_t length, uint32_t seed, bool big) {
    uint32_t v[3];
    v[0] = v[1] = v[2] = 0xdeadbeef + uint32_t(length) + seed;
    uint32_t &a = v[0], &b = v[1], &c = v[2];
    auto add = [&](size_t n, const uint8_t* p) {
        for (size_t i = 0; i < n; ++i) {
            v[i / 4] += uint32_t(p[i]) << (big ? 8 * (3 - i % 4) : 8 * (i % 4));
        }
    };
    // clang-format off
    while (length > 12) {
        add(12, k);
        a -= c; a ^= Rot(c, 4); c += b;
        b -= a; b ^= Rot(a, 6); a += c;
        c -= b; c ^= Rot(b, 8); b += a;
        a -= c; a ^= Rot(c, 16); c += b;
        b -= a; b ^= Rot(a, 19); a += c;
        c -= b; c ^= Rot(b, 4); b += a;
        length -= 12;
        k += 12;
    }
    if (length == 0) {
        return c;
    }
    add(length, k);
    c ^= b; c -= Rot(b, 14);
    a ^= c; a -= Rot(c, 11);
    b ^= a; b -= Rot(a, 25);
    c ^= b; c -= Rot(b, 16);
    a ^= c; a -= Rot(c, 4);
    b ^= a; b -= Rot(a, 14);
    c ^= b; c -= Rot(b, 24);
    // clang-format on
    return c;
}

TEST(Lookup3, EveryLengthMatchesTheBytewiseForm) {
    std::vector<uint8_t> bytes(64);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = uint8_t(i * 37 + 11);
    }
    for (size_t length = 0; length <= bytes.size(); ++length) {
        for (size_t offset = 0; offset < 4; ++offset) {
            OffsetCopy copy(bytes.data(), length, offset);
            EXPECT_EQ(Lookup3HashLittle(copy.Data(), length, 3), BytewiseHash(bytes.data(), length, 3, false))
                << length << " at +" << offset;
            EXPECT_EQ(Lookup3HashBig(copy.Data(), length, 3), BytewiseHash(bytes.data(), length, 3, true))
                << length << " at +" << offset;
        }
    }
}

// "hashword() is identical to hashlittle() on little-endian machines, and
// identical to hashbig() on big-endian machines".
TEST(Lookup3, WordFormsMatchByteFormsOverTheSameWords) {
    const std::string text = kCountry3;
    for (size_t count = 0; count * 4 <= text.size(); ++count) {
        std::vector<uint32_t> little(count), big(count);
        for (size_t i = 0; i < count; ++i) {
            const auto* p = reinterpret_cast<const uint8_t*>(text.data()) + 4 * i;
            little[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            big[i] = uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
        }
        EXPECT_EQ(Lookup3HashWord(little.data(), count, 13), Lookup3HashLittle(text.data(), 4 * count, 13))
            << count;
        EXPECT_EQ(Lookup3HashWord(big.data(), count, 13), Lookup3HashBig(text.data(), 4 * count, 13))
            << count;

        uint32_t wordPrimary = 13, wordSecondary = 29, bytePrimary = 13, byteSecondary = 29;
        Lookup3HashWord2(little.data(), count, &wordPrimary, &wordSecondary);
        Lookup3HashLittle2(text.data(), 4 * count, &bytePrimary, &byteSecondary);
        EXPECT_EQ(wordPrimary, bytePrimary) << count;
        EXPECT_EQ(wordSecondary, byteSecondary) << count;
    }
}

TEST(Lookup3, HashBigValues) {
    // Cross-checked against an independent implementation; hashbig has no
    // driver values of its own.
    struct Case {
        const char* input;
        uint32_t seed, hash;
    } const cases[] = {
        {"", 0, 0xdeadbeef},
        {"", 1, 0xdeadbef0},
        {"a", 0, 0xe4ecaa40},
        {"abc", 1, 0x86b2b36f},
        {kFourScore, 0, 0x65e759cb},
        {kCountry3, 0, 0x68536272},
        {"abcdefghijkl", 0, 0xfa89d110},
        {"abcdefghijklm", 1, 0x866668f0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Lookup3HashBig(c.input, std::strlen(c.input), c.seed), c.hash) << '"' << c.input << '"';
    }
}

struct Lookup2Case {
    const char* input;
    uint32_t hash;  // initial value 0
};

// driver3's text, and lengths around the 12-byte block; these agree with
// Debian's Digest::JHash, an independent lookup2.
const Lookup2Case kLookup2[] = {
    {kCountry2, 0xcf874e3d},       {"a", 0x29eec818},           {"abc", 0x251e4793},
    {kFourScore, 0x50f2424b},      {"abcdefghijk", 0xe52b8e4c}, {"abcdefghijkl", 0x0b1b3ea5},
    {"abcdefghijklm", 0x3122b031},
};

TEST(Lookup2, ValuesAtEveryAlignment) {
    for (const Lookup2Case& t : kLookup2) {
        for (size_t offset = 0; offset < 8; ++offset) {
            OffsetCopy copy(t.input, offset);
            EXPECT_EQ(Lookup2(copy.Data(), std::strlen(t.input), 0), t.hash)
                << '"' << t.input << "\" at +" << offset;
        }
        EXPECT_EQ(Lookup2String(t.input, 0), t.hash);
    }
}

TEST(Lookup2, ChainOfEmptyInputsAndNullText) {
    // driver4: each empty input hashed with the previous result as seed.
    const uint32_t chain[] = {0xbd49d10d, 0xe1501897, 0x5abcb1ef, 0xb81fa819};
    uint32_t h = 0;
    for (uint32_t expected : chain) {
        h = Lookup2("", 0, h);
        EXPECT_EQ(h, expected);
    }
    EXPECT_EQ(Lookup2String(nullptr, 5), Lookup2("", 0, 5));
}

TEST(Lookup2, NoCaseFoldsOnlyAsciiCapitals) {
    EXPECT_EQ(Lookup2NoCase("ABC", 3, 9), Lookup2("abc", 3, 9));
    const std::string mixed = "Four SCORE and Seven YEARS ago, 0-9 AZ";
    const std::string lower = "four score and seven years ago, 0-9 az";
    EXPECT_EQ(Lookup2NoCase(mixed.data(), mixed.size(), 0), Lookup2(lower.data(), lower.size(), 0));
    // The neighbours of the letter ranges and bytes from 0x80 up stay as
    // they are (a locale's tolower would change some of them).
    const char kept[] = "@[`{\xC0\xC9\xDE\xFF";
    for (size_t i = 0; i + 1 < sizeof kept; ++i) {
        EXPECT_EQ(Lookup2NoCase(kept + i, 1, 0), Lookup2(kept + i, 1, 0)) << i;
    }
    EXPECT_NE(Lookup2NoCase("abc", 3, 0), Lookup2("ABC", 3, 0));
}

}  // namespace
}  // namespace Korvanta::Hash
