// What each coder's output must look like whatever the library version: the
// zlib wrapper's window and level fields (and matches within that window),
// bzip2's stream magic, and the LZMA frame with its properties, dictionary
// and length.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>

#include "archive/compression/ArcComp.h"
#include "archive/compression/LzmaCoder.h"
#include "tests/archive/compression/CompressionTestSupport.h"

namespace System_ArcComp {
namespace {

using ArcCompTest::Bytes;
using ArcCompTest::DataKind;
using ArcCompTest::MakeData;

Bytes CompressOne(const Bytes& data, uint8_t type, uint8_t option = 0) {
    const CompressionPass pass{type, option};
    Bytes out(data.size());
    uint32_t length = uint32_t(out.size());
    uint8_t flag = 0;
    EXPECT_TRUE(Compress(out.data(), &length, &flag, data.data(), uint32_t(data.size()), 1, &pass));
    out.resize(length);
    return out;
}

TEST(CoderFraming, ZlibWindowFollowsTheInputLength) {
    const struct {
        size_t m_size;
        int m_windowBits;
    } cases[] = {{300, 9},   {512, 9},   {513, 10},   {1024, 10},  {2048, 11}, {4096, 12},
                 {8192, 13}, {8193, 14}, {16384, 14}, {16385, 15}, {70000, 15}};
    for (const auto& c : cases) {
        const Bytes unit = CompressOne(MakeData(DataKind::Text, c.m_size), 0x02);
        ASSERT_GT(unit.size(), 3u);
        ASSERT_EQ(unit[0], 0x02);
        EXPECT_EQ(unit[1] & 0x0F, 8) << c.m_size;                   // deflate
        EXPECT_EQ((unit[1] >> 4) + 8, c.m_windowBits) << c.m_size;  // window
        EXPECT_EQ((unit[1] * 256 + unit[2]) % 31, 0) << c.m_size;
    }
    // The smallest window, 8 bits, is raised to 9 by newer zlib versions.
    const Bytes small = CompressOne(MakeData(DataKind::Text, 256), 0x02);
    EXPECT_LE(small[1] >> 4, 1);
}

// A reader that takes the window at the header's word decodes every unit:
// no match reaches further back than the window the header states.
TEST(CoderFraming, ZlibUnitsDecodeWithinTheirStatedWindow) {
    for (const size_t size : {200, 256, 3000, 4096, 4097, 16384, 40000, 70000}) {
        for (const uint8_t option : {0, 1, 2}) {
            const Bytes data = MakeData(DataKind::Text, size, uint32_t(size));
            const Bytes unit = CompressOne(data, 0x02, option);
            ASSERT_EQ(unit[0], 0x02) << size;
            // zlib's inflate takes no window below 9 bits; 8 fits inside 9.
            const int windowBits = std::max((unit[1] >> 4) + 8, 9);
            z_stream stream{};
            ASSERT_EQ(inflateInit2(&stream, windowBits), Z_OK);
            Bytes back(size);
            stream.next_in = const_cast<Bytef*>(unit.data() + 1);
            stream.avail_in = uInt(unit.size() - 1);
            stream.next_out = back.data();
            stream.avail_out = uInt(back.size());
            EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END) << size << " option " << int(option);
            inflateEnd(&stream);
            EXPECT_EQ(back, data) << size << " option " << int(option);
        }
    }
}

TEST(CoderFraming, ZlibLevelFollowsTheOption) {
    const Bytes data = MakeData(DataKind::Text, 5000);
    const struct {
        uint8_t m_option;
        int m_levelField;  // 0 fastest, 2 default, 3 best
    } cases[] = {{1, 3}, {2, 0}, {0, 2}, {3, 2}, {255, 2}};
    for (const auto& c : cases) {
        const Bytes unit = CompressOne(data, 0x02, c.m_option);
        EXPECT_EQ(unit[2] >> 6, c.m_levelField) << int(c.m_option);
    }
}

TEST(CoderFraming, Bzip2StreamUsesTheLargestBlocks) {
    const Bytes unit = CompressOne(MakeData(DataKind::Text, 5000), 0x10, 1);
    EXPECT_EQ(std::string(unit.begin() + 1, unit.begin() + 5), "BZh9");
}

uint64_t ReadLittle(const Bytes& bytes, size_t offset, size_t count) {
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i) {
        value |= uint64_t(bytes[offset + i]) << (8 * i);
    }
    return value;
}

TEST(CoderFraming, LzmaFrame) {
    const struct {
        size_t m_size;
        uint32_t m_storedDictionary;  // the SDK stores at least 4096
    } cases[] = {{100, 4096}, {5000, 8192}, {70000, 131072}};
    for (const auto& c : cases) {
        const Bytes unit = CompressOne(MakeData(DataKind::Text, c.m_size), 0x12);
        ASSERT_GT(unit.size(), 15u);
        EXPECT_EQ(unit[0], 0x12);
        EXPECT_EQ(unit[1], 0x00);
        EXPECT_EQ(unit[2], 0x5D);  // lc 3, lp 0, pb 2
        EXPECT_EQ(ReadLittle(unit, 3, 4), c.m_storedDictionary) << c.m_size;
        EXPECT_EQ(ReadLittle(unit, 7, 8), c.m_size);
    }
}

TEST(CoderFraming, LzmaDictionarySize) {
    const struct {
        uint64_t m_length;
        uint32_t m_size;
    } cases[] = {{0, 1},
                 {1, 2},
                 {2, 4},
                 {3, 4},
                 {255, 256},
                 {256, 512},
                 {70000, 131072},
                 {(1u << 25) - 1, 1u << 25},
                 {1u << 25, 1u << 26},
                 {1u << 26, 1u << 26},
                 {UINT32_MAX, 1u << 26}};
    for (const auto& c : cases) {
        EXPECT_EQ(LzmaDictionarySize(c.m_length), c.m_size) << c.m_length;
    }
}

}  // namespace
}  // namespace System_ArcComp
