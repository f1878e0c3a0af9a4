// Bit fields of the extended tables: least significant bit first across
// byte boundaries, full 64-bit fields, and reads and writes that stop at
// the array's end.
#include "archive/extended/BitArray.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks bit fields by writing them and comparing the array's raw bytes, its read results, or
// both. Offsets count from the low bit of byte 0. In the first case 0x5B goes to bit 5: its low
// three bits fill the top of byte 0, giving 0x60, and the remaining 1011 gives 0x0B in byte 1.
TEST(BitArrayTest, FieldsCrossBytesLeastSignificantBitFirst) {
    BitArray array;
    ASSERT_TRUE(array.Init(24, 0));
    ASSERT_TRUE(WriteBits(array, 5, 7, 0x5B));  // 101 1011 at bits 5..11
    EXPECT_EQ(array.m_bytes, (std::vector<uint8_t>{0x60, 0x0B, 0x00}));
    uint64_t value = 0;
    ASSERT_TRUE(ReadBits(array, 5, 7, &value));
    EXPECT_EQ(value, 0x5Bu);
    ASSERT_TRUE(ReadBits(array, 4, 3, &value));
    EXPECT_EQ(value, 0x6u);
}

TEST(BitArrayTest, WritesKeepTheNeighbouringBits) {
    BitArray array;
    // 20 bits take three bytes, and the fill covers the last one whole, spare bits included.
    ASSERT_TRUE(array.Init(20, 0xFF));
    ASSERT_TRUE(WriteBits(array, 3, 10, 0));
    EXPECT_EQ(array.m_bytes, (std::vector<uint8_t>{0x07, 0xE0, 0xFF}));
    // Bits of the value above the field's width are not written.
    ASSERT_TRUE(WriteBits(array, 3, 2, 0xFFFF));
    EXPECT_EQ(array.m_bytes, (std::vector<uint8_t>{0x1F, 0xE0, 0xFF}));
}

TEST(BitArrayTest, SixtyFourBitFieldsAtEveryAlignment) {
    const uint64_t pattern = 0x8123456789ABCDEFull;
    // Offsets that are no multiple of 8 spread the field over nine bytes.
    for (uint64_t offset = 0; offset < 9; ++offset) {
        BitArray array;
        ASSERT_TRUE(array.Init(64 + offset, 0));
        ASSERT_TRUE(WriteBits(array, offset, 64, pattern));
        uint64_t value = 0;
        ASSERT_TRUE(ReadBits(array, offset, 64, &value));
        EXPECT_EQ(value, pattern) << offset;
    }
}

TEST(BitArrayTest, FieldsOutsideTheArrayAreRefused) {
    BitArray array;
    ASSERT_TRUE(array.Init(16, 0xAA));
    struct Case {
        uint64_t m_offset;
        uint32_t m_bits;
    };
    // The offset three below 2^64 plus 8 wraps to 5, which a check on the plain sum would take for
    // inside.
    for (const Case& c : {Case{9, 8}, Case{16, 1}, Case{0, 17}, Case{0, 65}, Case{~uint64_t(0) - 2, 8},
                          Case{uint64_t(1) << 63, 64}}) {
        uint64_t value = 7;
        EXPECT_FALSE(ReadBits(array, c.m_offset, c.m_bits, &value)) << c.m_offset << "+" << c.m_bits;
        // A refused read clears the result, so the 7 must not survive.
        EXPECT_EQ(value, 0u);
        EXPECT_FALSE(WriteBits(array, c.m_offset, c.m_bits, 0)) << c.m_offset << "+" << c.m_bits;
    }
    EXPECT_EQ(array.m_bytes, (std::vector<uint8_t>{0xAA, 0xAA}));
    // The last bit and an empty field at the end are inside.
    uint64_t value = 0;
    EXPECT_TRUE(ReadBits(array, 15, 1, &value));
    EXPECT_EQ(value, 1u);
    EXPECT_TRUE(ReadBits(array, 16, 0, &value));
}

TEST(BitArrayTest, MissingAndOversizedArrays) {
    BitArray array;
    uint64_t value = 0;
    EXPECT_FALSE(array.m_present);
    EXPECT_FALSE(ReadBits(array, 0, 1, &value));
    // A refused size leaves the array absent, with no bytes held.
    EXPECT_FALSE(array.Init(uint64_t(1) << 40, 0));
    EXPECT_FALSE(array.m_present);
    EXPECT_TRUE(array.m_bytes.empty());
}

TEST(BitArrayTest, BitLengths) {
    EXPECT_EQ(BitLength(0), 0u);
    EXPECT_EQ(BitLength(1), 1u);
    EXPECT_EQ(BitLength(3), 2u);
    EXPECT_EQ(BitLength(4), 3u);
    EXPECT_EQ(BitLength(~uint64_t(0)), 64u);
}

}  // namespace
