// MD5 against the RFC 1321 test suite, at several alignments and split
// points, plus the count carry, the text forms and the compression function.
#include "core/hash/MD5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "tests/core/hash/HashTestSupport.h"

namespace Korvanta::Hash {
namespace {

using KvTest::Hex;
using KvTest::OffsetCopy;

// Runs the same texts through the one-shot, incremental and text entry points of MD5 and compares
// the hex digests with known values. The incremental path needs MD5Init, then updates of whatever
// sizes, then MD5Final; the digest must not depend on how the input was cut. Other tests look
// inside the context, at its bit count and chaining state, or call the compression function
// directly.
struct Vector {
    const char* input;
    const char* digest;
};

// RFC 1321, appendix A.5.
const Vector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// One-shot digest as hex text, so a mismatch prints readably and compares directly with the table.
std::string DigestHex(const uint8_t* data, size_t length) {
    uint8_t digest[kMD5DigestSize];
    MD5Digest(digest, data, length);
    return Hex(digest, sizeof digest);
}

TEST(MD5, PublishedVectorsAtEveryAlignment) {
    for (const Vector& v : kRfc1321) {
        for (size_t offset = 0; offset < 8; ++offset) {
            OffsetCopy copy(v.input, offset);
            EXPECT_EQ(DigestHex(copy.Data(), std::strlen(v.input)), v.digest)
                << '"' << v.input << "\" at +" << offset;
        }
    }
}

TEST(MD5, IncrementalUpdatesMatchOneShotAtEverySplit) {
    for (const Vector& v : kRfc1321) {
        const size_t n = std::strlen(v.input);
        // Splits 0 and n make one of the two updates empty. The 80-byte text also crosses the
        // 64-byte block, so its splits leave a partial block, exactly one block, or a block and a
        // rest behind the first update.
        for (size_t split = 0; split <= n; ++split) {
            MD5Context context;
            MD5Init(&context);
            MD5Update(&context, v.input, split);
            MD5Update(&context, v.input + split, n - split);
            uint8_t digest[kMD5DigestSize];
            MD5Final(&context, digest);
            EXPECT_EQ(Hex(digest, sizeof digest), v.digest) << '"' << v.input << "\" split at " << split;
        }
    }
}

TEST(MD5, MillionAsInUnevenSteps) {
    const std::string input(1000000, 'a');
    MD5Context context;
    MD5Init(&context);
    size_t done = 0;
    // The steps run 1, 4, 13, 40, 121, 364, 96 and so on, between 1 and 997, so updates both
    // smaller and larger than a block meet a buffer filled to varying degrees. The minimum trims
    // the last step to the input's end.
    for (size_t step = 1; done < input.size(); step = step * 3 % 997 + 1) {
        const size_t n = std::min(step, input.size() - done);
        MD5Update(&context, input.data() + done, n);
        done += n;
    }
    uint8_t digest[kMD5DigestSize];
    MD5Final(&context, digest);
    EXPECT_EQ(Hex(digest, sizeof digest), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(MD5, ZeroLengthUpdateLeavesContextUnchanged) {
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, "abcde", 5);
    MD5Context before;
    // A byte copy takes over padding too, which a struct assignment need not do; memcmp below
    // compares the padding as well.
    std::memcpy(&before, &context, sizeof context);
    MD5Update(&context, "ignored", 0);
    // A null pointer is accepted as long as the length is 0.
    MD5Update(&context, nullptr, 0);
    EXPECT_EQ(std::memcmp(&before, &context, sizeof context), 0);
}

TEST(MD5, BitCountCarriesIntoHighWord) {
    MD5Context context;
    MD5Init(&context);
    context.m_count[0] = 0xFFFFFFF8u;  // one byte short of 2^32 bits
    MD5Update(&context, "x", 1);
    // 0xFFFFFFF8 plus the 8 bits of one byte is 2^32: the low word wraps to 0 and the carry goes
    // to the high word.
    EXPECT_EQ(context.m_count[0], 0u);
    EXPECT_EQ(context.m_count[1], 1u);
}

TEST(MD5, TransformReadsUnalignedBlockLikeAlignedOne) {
    uint8_t block[kMD5BlockSize];
    for (size_t i = 0; i < sizeof block; ++i) {
        // 7 is odd, so the 64 byte values are all different and a byte read from the wrong place
        // changes the input.
        block[i] = uint8_t(i * 7 + 3);
    }
    MD5Context reference;
    MD5Init(&reference);
    // Called on the bare state: no padding or bit count takes part, only the 64 bytes of the
    // block.
    MD5Transform(reference.m_state, block);
    for (size_t offset = 1; offset < 4; ++offset) {
        OffsetCopy copy(block, sizeof block, offset);
        MD5Context context;
        MD5Init(&context);
        MD5Transform(context.m_state, copy.Data());
        EXPECT_EQ(std::memcmp(context.m_state, reference.m_state, sizeof reference.m_state), 0) << offset;
    }
}

TEST(MD5, TextFormsHashTheTextWithoutTerminatorAndNullAsEmpty) {
    uint8_t digest[kMD5DigestSize];
    MD5DigestString(digest, "message digest");
    EXPECT_EQ(Hex(digest, sizeof digest), "f96b697d7cb7938d525a2f31aaf161d0");
    // The buffer still holds the digest of the previous text, so a call that wrote nothing would
    // fail the check.
    MD5DigestString(digest, nullptr);
    EXPECT_EQ(Hex(digest, sizeof digest), "d41d8cd98f00b204e9800998ecf8427e");

    const MD5Value value = MD5DigestValueString("abc");
    EXPECT_EQ(Hex(value.data(), value.size()), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(MD5DigestValue("abc", 3), value);
    const MD5Value empty = MD5DigestValueString(nullptr);
    EXPECT_EQ(Hex(empty.data(), empty.size()), "d41d8cd98f00b204e9800998ecf8427e");

    MD5Context context;
    MD5Init(&context);
    MD5UpdateString(&context, "message ");
    // A null text between two pieces adds nothing, and the digest is that of the joined pieces.
    MD5UpdateString(&context, nullptr);
    MD5UpdateString(&context, "digest");
    MD5Final(&context, digest);
    EXPECT_EQ(Hex(digest, sizeof digest), "f96b697d7cb7938d525a2f31aaf161d0");
}

}  // namespace
}  // namespace Korvanta::Hash
