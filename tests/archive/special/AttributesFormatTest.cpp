// Sizes of "(attributes)" accepted or refused for an archive's block count.
#include <gtest/gtest.h>

#include "archive/special/AttributesFormat.h"

namespace {

struct SizeCase {
    uint64_t m_blocks;
    uint32_t m_flags;
    uint64_t m_size;
    bool m_accepted;
    uint64_t m_deltaBytes;  // when accepted with flag 8
};

TEST(AttributesFormatTest, SizesAcceptedOrRefused) {
    const SizeCase cases[] = {
        {10, 7, 288, true, 0},      // 8 + 40 + 80 + 160
        {10, 7, 287, false, 0},     // a byte short
        {10, 7, 289, false, 0},     // a byte too many without a foreign column
        {10, 15, 290, true, 2},     // two bytes of delta bits
        {10, 15, 328, true, 40},    // the older delta column of 4 bytes per block
        {10, 15, 291, false, 0},    // neither delta layout
        {10, 8, 10, true, 2},       // delta bits alone
        {9, 8, 9, true, 1},         // (9 + 6) / 8 = 1: blocks 0 to 7
        {1, 8, 8, true, 0},         // one block: no delta bits at all
        {10, 0, 8, true, 0},        // no columns
        {10, 0, 7, false, 0},       // shorter than the head
        {10, 0x17, 300, true, 0},   // a foreign column may follow
        {10, 0x17, 287, false, 0},  // but the known columns must be there
        {10, 0x10, 10 * 512 + 8, true, 0},
        {10, 0x10, 10 * 512 + 9, false, 0},  // above N x 512 + 8
        {0, 0, 8, true, 0},
        {0, 1, 8, true, 0},
        {0, 0, 9, false, 0},
        {uint64_t(1) << 22, 4, 8 + (uint64_t(16) << 22), true, 0},
        {(uint64_t(1) << 22) + 1, 0, 8, false, 0},  // more blocks than any table holds
        {0xFFFFFFFFull, 0xFF, 0xFFFFFFFFull * 512 + 8, false, 0},
    };
    for (const SizeCase& c : cases) {
        AttributeLayout layout;
        EXPECT_EQ(ComputeAttributeLayout(c.m_blocks, c.m_flags, c.m_size, &layout), c.m_accepted)
            << c.m_blocks << " blocks, flags " << c.m_flags << ", " << c.m_size << " bytes";
        if (c.m_accepted && (c.m_flags & 8)) {
            EXPECT_EQ(layout.m_deltaBytes, c.m_deltaBytes) << c.m_size;
        }
    }
}

TEST(AttributesFormatTest, ColumnsFollowEachOtherInOrder) {
    AttributeLayout layout;
    ASSERT_TRUE(ComputeAttributeLayout(10, 15, 290, &layout));
    EXPECT_EQ(layout.m_crcOffset, 8u);
    EXPECT_EQ(layout.m_timeOffset, 48u);
    EXPECT_EQ(layout.m_md5Offset, 128u);
    EXPECT_EQ(layout.m_deltaOffset, 288u);
    EXPECT_EQ(layout.m_knownSize, 290u);
    ASSERT_TRUE(ComputeAttributeLayout(10, 6, 248, &layout));
    EXPECT_EQ(layout.m_timeOffset, 8u);
    EXPECT_EQ(layout.m_md5Offset, 88u);
}

}  // namespace
