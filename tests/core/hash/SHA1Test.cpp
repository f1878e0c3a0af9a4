// SHA-1 against the FIPS 180 examples and the usual extra vectors, at
// several alignments and split points, plus the text forms.
#include "core/hash/SHA1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "tests/core/hash/HashTestSupport.h"

namespace Korvanta::Hash {
namespace {

using KvTest::Hex;
using KvTest::OffsetCopy;

// Hashes known messages in one call and in uneven pieces and compares the hex digests. The input
// is a std::string because the longest message is built at run time, and its size travels with it.
// The incremental path is SHA1Init, updates in message order, then SHA1Final; one test bypasses it
// and gives the compression function a block padded by hand.
struct Vector {
    std::string input;
    const char* digest;
};

// The lengths matter for the padding, which needs 9 bytes more. 56 + 9 = 65 spills into a second
// block, 112 + 9 = 121 still fits in two, and 1000000 is exactly 15625 blocks, so its padding gets
// a block of its own.
const Vector kVectors[] = {
    {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrs"
     "tnopqrstu",
     "a49b2446a02c645bf419f995b67091253a04a259"},
    {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

TEST(SHA1, PublishedVectorsAtSeveralAlignments) {
    for (const Vector& v : kVectors) {
        for (size_t offset = 0; offset < 8; ++offset) {
            OffsetCopy copy(v.input, offset);
            uint8_t digest[kSHA1DigestSize];
            SHA1Digest(digest, copy.Data(), v.input.size());
            EXPECT_EQ(Hex(digest, sizeof digest), v.digest) << v.input.substr(0, 20) << " at +" << offset;
        }
    }
}

TEST(SHA1, IncrementalUpdatesMatchOneShot) {
    for (const Vector& v : kVectors) {
        const size_t n = v.input.size();
        // Every split for the short inputs; uneven steps for the long one.
        for (size_t split = 0; split <= std::min<size_t>(n, 130); ++split) {
            SHA1Context context;
            SHA1Init(&context);
            // split sets only the first step; later ones follow from it, for example 1, 6, 31,
            // 156, 781, 843. With split equal to n the first step is n + 1, trimmed to n, so the
            // whole message goes in at once.
            for (size_t done = 0, step = split + 1; done < n; step = step * 5 % 1021 + 1) {
                const size_t count = std::min(step, n - done);
                SHA1Update(&context, v.input.data() + done, count);
                done += count;
            }
            uint8_t digest[kSHA1DigestSize];
            SHA1Final(&context, digest);
            ASSERT_EQ(Hex(digest, sizeof digest), v.digest)
                << v.input.substr(0, 20) << " first step " << split + 1;
            // One pass, starting with a step of 1, is enough for the long input.
            if (n > 1000) {
                break;
            }
        }
    }
}

// One call of the compression function on the padded block of "abc", at
// any address, yields the digest's words from the initial state.
TEST(SHA1, TransformOfThePaddedAbcBlock) {
    // 0x80 is the end mark behind the message, and the initializer sets the remaining bytes to 0,
    // which is the padding up to the length.
    uint8_t block[kSHA1BlockSize] = {'a', 'b', 'c', 0x80};
    block[63] = 24;  // the message length in bits, big-endian
    for (size_t offset = 0; offset < 4; ++offset) {
        OffsetCopy copy(block, sizeof block, offset);
        SHA1Context context;
        SHA1Init(&context);
        SHA1Transform(context.m_state, copy.Data());
        // The state holds the digest as five numbers, so the digest text splits into these words
        // from left to right.
        EXPECT_EQ(context.m_state[0], 0xa9993e36u) << offset;
        EXPECT_EQ(context.m_state[1], 0x4706816au) << offset;
        EXPECT_EQ(context.m_state[2], 0xba3e2571u) << offset;
        EXPECT_EQ(context.m_state[3], 0x7850c26cu) << offset;
        EXPECT_EQ(context.m_state[4], 0x9cd0d89du) << offset;
    }
}

TEST(SHA1, TextForms) {
    uint8_t digest[kSHA1DigestSize];
    SHA1DigestString(digest, "abc");
    EXPECT_EQ(Hex(digest, sizeof digest), "a9993e364706816aba3e25717850c26c9cd0d89d");
    SHA1DigestString(digest, nullptr);
    EXPECT_EQ(Hex(digest, sizeof digest), "da39a3ee5e6b4b0d3255bfef95601890afd80709");

    SHA1Context context;
    SHA1Init(&context);
    SHA1UpdateString(&context, "ab");
    // The null text in the middle must add nothing, leaving the digest of "abc".
    SHA1UpdateString(&context, nullptr);
    SHA1UpdateString(&context, "c");
    SHA1Final(&context, digest);
    EXPECT_EQ(Hex(digest, sizeof digest), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
}  // namespace Korvanta::Hash
