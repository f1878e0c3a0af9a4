// The block arithmetic of transported files and the digest check, as
// tables, against ranges worked out by hand and the tests' own writer.
#include <gtest/gtest.h>

#include <string>

#include "streaming/transported/Md5Transport.h"
#include "tests/support/TransportedFiles.h"

namespace {

using namespace Korvanta::Streaming::Transport;

TEST(Md5Transport, LogicalRangesMapOntoPhysicalOnes) {
    struct Case {
        int64_t start, end;
        int32_t md5size;
        int64_t dataSize;
        int64_t physicalFirst, physicalLast;
        int32_t startInBlock;
    };
    const Case cases[] = {
        {20000, 20999, 16384, 100000, 16416, 32831, 3616},
        // Up to the last byte from inside the last block: clipped, plus the
        // digests of the seven blocks up to and including it.
        {99000, 99999, 16384, 100000, 98304 + 32 * 6, 99999 + 32 * 7, 99000 - 98304},
        // Data one short of a block multiple: ends on the last digest character.
        {0, 2 * 16 - 2, 16, 2 * 16 - 1, 0, 2 * 16 - 2 + 64, 0},
        {16, 16, 16, 100, 48, 48 + 16 + 31, 0},
        {0, 0, 1, 1, 0, 32, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        int64_t first = c.start;
        int64_t last = c.end;
        EXPECT_EQ(MapRangeToMd5Transport(&first, &last, c.md5size, c.dataSize), c.startInBlock);
        EXPECT_EQ(first, c.physicalFirst);
        EXPECT_EQ(last, c.physicalLast);
    }
}

TEST(Md5Transport, PhysicalRangesSplitIntoParts) {
    std::vector<RangePart> parts;
    SplitTransportRange("f", 16416, 32831, 3616, 1048576, 16384, 1000, &parts);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].path, "f.0");
    EXPECT_EQ(parts[0].first, 16416);
    EXPECT_EQ(parts[0].last, 32831);
    EXPECT_EQ(parts[0].contribution, 1000);

    // Blocks of 16, parts of 64 data bytes (4 blocks, 192 physical bytes):
    // logical 40..99 lies in blocks 2..6, across parts 0 and 1.
    int64_t first = 40;
    int64_t last = 99;
    int32_t inBlock = MapRangeToMd5Transport(&first, &last, 16, 1000);
    parts.clear();
    SplitTransportRange("dir/f", first, last, inBlock, 64, 16, 60, &parts);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].path, "dir/f.0");
    EXPECT_EQ(parts[0].first, 2 * 48);
    EXPECT_EQ(parts[0].last, 191);
    EXPECT_EQ(parts[0].contribution, 32 - 8);
    EXPECT_EQ(parts[1].path, "dir/f.1");
    EXPECT_EQ(parts[1].first, 0);
    EXPECT_EQ(parts[1].last, 3 * 48 - 1);
    EXPECT_EQ(parts[1].contribution, 60 - 24);
}

TEST(Md5Transport, VerificationChecksAndStripsTheDigests) {
    const std::string data = KvTest::PatternBytes(100, 7);
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        size_t verified;
    };
    std::string upperDigest = KvTest::TransportedStream(data, 16);
    for (size_t i = 16; i < 48; ++i) {
        upperDigest[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upperDigest[i])));
    }
    std::string badDigest = KvTest::TransportedStream(data, 16);
    badDigest[16 + 48 * 2] ^= 1;
    std::string badData = KvTest::TransportedStream(data, 16);
    badData[48 * 6 + 1] ^= 1;
    std::string stream = KvTest::TransportedStream(data, 16);
    const Case cases[] = {
        {"whole", stream, true, 100},
        {"upper-case digits", upperDigest, true, 100},
        {"empty", "", false, 0},
        {"digest of a later block", badDigest, false, 0},
        {"data of the last block", badData, false, 0},
        {"last piece shorter than a digest", stream.substr(0, 48 + 20), false, 0},
        {"last piece only a digest", stream.substr(0, 48 + 32), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = c.bytes;
        size_t verified = 99;
        EXPECT_EQ(VerifyMd5TransportData(&bytes, 16, &verified), c.ok);
        EXPECT_EQ(verified, c.verified);
        if (c.ok) {
            EXPECT_EQ(bytes.substr(0, verified), data);
        }
    }
    std::string bytes = stream;
    size_t verified = 0;
    EXPECT_FALSE(VerifyMd5TransportData(&bytes, 0, &verified));
    EXPECT_FALSE(VerifyMd5TransportData(&bytes, -16, &verified));
}

}  // namespace
