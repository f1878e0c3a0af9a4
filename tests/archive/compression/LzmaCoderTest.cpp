// The LZMA coder: results of the encoder call for too little room, and
// malformed units, which fail without writing past the capacity.
#include "archive/compression/LzmaCoder.h"

#include <gtest/gtest.h>

#include "archive/compression/Coders.h"
#include "archive/compression/ScratchArena.h"
#include "core/memory/Memory.h"
#include "tests/archive/compression/CompressionTestSupport.h"

namespace System_ArcComp {
namespace {

using ArcCompTest::Bytes;
using ArcCompTest::DataKind;
using ArcCompTest::MakeData;

// Compresses the data into a complete unit for the tests to measure and damage. The 64 spare bytes
// leave room for the header in front of the stream; the result is cut to the size produced.
Bytes Frame(const Bytes& data) {
    Bytes out(data.size() + 64);
    uint32_t produced = 0;
    EXPECT_EQ(LzmaCompressToMemory(data.data(), data.size(), out.data(), out.size(), &produced,
                                   ArcCompTest::HeapLzmaAllocator()),
              0);
    out.resize(produced);
    return out;
}

TEST(LzmaCoder, EncoderResults) {
    const Bytes data = MakeData(DataKind::Text, 3000);
    const Bytes frame = Frame(data);
    ASSERT_GT(frame.size(), kLzmaFrameSize);
    EXPECT_LT(frame.size(), data.size());
    const struct {
        uint64_t m_capacity;
        // A result of 1 means too little room and 0 success. The last two rows pin the border: one
        // byte less than the finished frame fails, and exactly its size is enough.
        int32_t m_result;
    } cases[] = {{0, 1}, {13, 1}, {14, 1}, {frame.size() - 1, 1}, {frame.size(), 0}};
    for (const auto& c : cases) {
        // The encoder is told only of m_capacity; the 16 bytes behind it must keep their fill,
        // also when it gives up half way.
        Bytes out(c.m_capacity + 16, 0xEE);
        uint32_t produced = 0;
        EXPECT_EQ(LzmaCompressToMemory(data.data(), data.size(), out.data(), c.m_capacity, &produced,
                                       ArcCompTest::HeapLzmaAllocator()),
                  c.m_result)
            << c.m_capacity;
        for (size_t i = c.m_capacity; i < out.size(); ++i) {
            ASSERT_EQ(out[i], 0xEE) << c.m_capacity;
        }
    }
    // Through the row of the compressor table: no gain reports the input length.
    Bytes out(frame.size() - 1);
    uint32_t length = uint32_t(out.size());
    int32_t reserved = 0;
    LzmaCompress(out.data(), &length, data.data(), uint32_t(data.size()), &reserved, 0);
    EXPECT_EQ(length, data.size());
}

TEST(LzmaCoder, MalformedUnits) {
    const Bytes data = MakeData(DataKind::Text, 3000);
    const Bytes frame = Frame(data);
    // Copies the intact frame and replaces a single byte, so that each case has exactly one
    // defect.
    auto with = [&](size_t offset, uint8_t value) {
        Bytes copy = frame;
        copy[offset] = value;
        return copy;
    };
    Bytes garbage = frame;
    for (size_t i = kLzmaFrameSize; i < garbage.size(); ++i) {
        // The header stays intact and only the stream behind it is replaced. As 131 is odd, the
        // pattern runs through all 256 byte values before it repeats.
        garbage[i] = uint8_t(i * 131 + 7);
    }
    Bytes garbageLargestState = garbage;
    // The properties byte is (pb * 5 + lp) * 9 + lc, at most (4 * 5 + 4) * 9 + 8 = 224. That value
    // asks for the most literal probabilities, while 225 is already out of range.
    garbageLargestState[1] = 224;
    // Garbage may decode into some bytes; it must not decode into the data.
    const struct {
        const char* m_name;
        Bytes m_unit;
        bool m_mustFail;
    } cases[] = {
        {"13 bytes", Bytes(frame.begin(), frame.begin() + 13), true},
        {"frame without stream", Bytes(frame.begin(), frame.begin() + 14), true},
        {"first byte not 0", with(0, 1), true},
        {"properties byte 225", with(1, 225), true},
        {"properties byte 255", with(1, 255), true},
        {"stream cut short", Bytes(frame.begin(), frame.end() - frame.size() / 3), true},
        {"garbage stream", garbage, false},
        {"garbage with the largest literal state", garbageLargestState, false},
    };
    for (const auto& c : cases) {
        Bytes out(data.size() + 16, 0xEE);
        uint32_t length = uint32_t(data.size());
        const bool ok = LzmaDecompress(out.data(), &length, c.m_unit.data(), uint32_t(c.m_unit.size()));
        EXPECT_FALSE(ok && length == data.size() && Bytes(out.begin(), out.begin() + length) == data)
            << c.m_name;
        EXPECT_TRUE(!ok || !c.m_mustFail) << c.m_name;
        if (!ok) {
            // The length after a failure tells how far the decoder came. A unit refused for its
            // size, first byte or properties byte leaves the length at the 3000 passed in; a
            // failure in the stream itself sets it to 0. The size is tested first, so that no byte
            // is read from a unit too short to have it.
            EXPECT_EQ(length, c.m_unit.size() < kLzmaFrameSize || c.m_unit[0] != 0 || c.m_unit[1] > 224
                                  ? uint32_t(data.size())
                                  : 0u)
                << c.m_name;
        }
        EXPECT_LE(length, data.size()) << c.m_name;
        for (size_t i = data.size(); i < out.size(); ++i) {
            ASSERT_EQ(out[i], 0xEE) << c.m_name;
        }
    }
    // The intact frame decodes, also into exactly the room it needs.
    Bytes out(data.size());
    // The room is exactly the 3000 bytes of the data, without a guard behind it.
    uint32_t length = uint32_t(data.size());
    ASSERT_TRUE(LzmaDecompress(out.data(), &length, frame.data(), uint32_t(frame.size())));
    EXPECT_EQ(out, data);
}

}  // namespace
}  // namespace System_ArcComp
