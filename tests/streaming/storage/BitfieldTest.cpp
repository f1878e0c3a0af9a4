// Bitfield helpers and the local factory.
#include <gtest/gtest.h>

#include "streaming/storage/Bitfield.h"
#include "streaming/storage/BitfieldFactory.h"

namespace {

using namespace Korvanta::Storage;

// Returns a bitfield to the local factory. The tests also use it for bitfields from
// MakeBitfieldFromBytes, not just for those the factory created itself.
struct BitfieldDeleter {
    void operator()(Bitfield* bitfield) const { GetStaticLocalFactory()->Destroy(bitfield); }
};
using BitfieldPtr = std::unique_ptr<Bitfield, BitfieldDeleter>;

TEST(BitfieldTest, SizesAndBitOrder) {
    struct Case {
        int64_t bits;
        int32_t bytes;
    };
    // The byte count is the bit count divided by 8 and rounded up. Bits fill each byte from its
    // lowest bit: for 70 bits the last one, 69, lies in byte 8 with value 1 << 5.
    for (const Case& c : {Case{1, 1}, Case{8, 1}, Case{9, 2}, Case{64, 8}, Case{70, 9}}) {
        BitfieldPtr bitfield(GetStaticLocalFactory()->Create(c.bits));
        ASSERT_TRUE(bitfield);
        EXPECT_EQ(bitfield->m_byteCount, c.bytes) << c.bits;
        SetBit(bitfield.get(), static_cast<int32_t>(c.bits - 1));
        EXPECT_EQ(bitfield->m_data[c.bytes - 1], 1u << ((c.bits - 1) & 7)) << c.bits;
        EXPECT_EQ(CountSetBits(bitfield.get()), 1);
        // The bit count is the limit, not the bytes: with 9 bits, bit 9 would still fit into the
        // second byte but is refused.
        SetBit(bitfield.get(), static_cast<int32_t>(c.bits));  // past the end: ignored
        EXPECT_EQ(CountSetBits(bitfield.get()), 1);
    }
    EXPECT_EQ(GetStaticLocalFactory()->Create(kMaxBitfieldBits + 1), nullptr);
    EXPECT_EQ(GetStaticLocalFactory()->Create(-1), nullptr);
}

TEST(BitfieldTest, MadeFromBytesOwnsACopy) {
    uint8_t source[] = {0xA5, 0x03, 0xEE};
    BitfieldPtr bitfield(MakeBitfieldFromBytes(10, source));
    ASSERT_TRUE(bitfield);
    EXPECT_EQ(bitfield->m_bitCount, 10);
    EXPECT_EQ(bitfield->m_byteCount, 2);
    EXPECT_NE(bitfield->m_data, source);
    source[0] = 0;
    EXPECT_EQ(bitfield->m_data[0], 0xA5);
    // 0xA5 has four bits set and 0x03 two. Ten bits need two bytes, so the third source byte is
    // not taken.
    EXPECT_EQ(CountSetBits(bitfield.get()), 6);
    EXPECT_TRUE(TestBit(bitfield.get(), 0));
    EXPECT_FALSE(TestBit(bitfield.get(), 1));
    EXPECT_TRUE(TestBit(bitfield.get(), 9));
    BitfieldPtr empty(MakeBitfieldFromBytes(0, nullptr));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->m_byteCount, 0);
    // A null source is accepted for zero bits, as above, but not when there are bytes to copy.
    EXPECT_EQ(MakeBitfieldFromBytes(8, nullptr), nullptr);
    EXPECT_EQ(MakeBitfieldFromBytes(kMaxBitfieldBits + 1, source), nullptr);
}

TEST(BitfieldTest, AllSetThroughWholeWordsAndAPartialByte) {
    BitfieldPtr bitfield(GetStaticLocalFactory()->Create(128));
    for (int32_t i = 0; i < 70; ++i) {
        SetBit(bitfield.get(), i);
    }
    // The index is inclusive. Up to 63 the check spans eight full bytes; up to 69 it also needs
    // the low six bits of byte 8, which are 0x3F.
    EXPECT_TRUE(AllSetThrough(bitfield.get(), 63));
    EXPECT_TRUE(AllSetThrough(bitfield.get(), 69));
    EXPECT_FALSE(AllSetThrough(bitfield.get(), 70));
    EXPECT_EQ(bitfield->m_data[8], 0x3F);
    ClearBit(bitfield.get(), 3);
    EXPECT_FALSE(AllSetThrough(bitfield.get(), 63));
    EXPECT_TRUE(AllSetThrough(bitfield.get(), 2));
    // An index of -1 names an empty range, which counts as set even though bit 3 is now clear.
    EXPECT_TRUE(AllSetThrough(bitfield.get(), -1));
    EXPECT_EQ(CountSetBits(bitfield.get()), 69);
    EXPECT_FALSE(TestBit(bitfield.get(), 3));
    EXPECT_TRUE(TestBit(bitfield.get(), 4));
}

TEST(BitfieldTest, ByteSpanOfBitsSevenToEight) {
    BitfieldPtr bitfield(GetStaticLocalFactory()->Create(32));
    // Both ends are inclusive: bit 7 is the last of byte 0 and bit 8 the first of byte 1, so two
    // bits span two bytes.
    const ByteSpan span = BitfieldByteSpan(bitfield.get(), 7, 8);
    EXPECT_EQ(span.m_firstByte, 0);
    EXPECT_EQ(span.m_byteCount, 2);
    EXPECT_EQ(span.m_first, bitfield->m_data);
}

TEST(BitfieldTest, MostSignificantFirstWords) {
    uint32_t words[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    ClearBitMsbFirst(words, 0);
    // Here bit 0 is the highest of a word, the reverse of the bitfield's byte order. Bit 33 is the
    // second highest of words[1], 0x40000000.
    ClearBitMsbFirst(words, 33);
    EXPECT_EQ(words[0], 0x7FFFFFFFu);
    EXPECT_EQ(words[1], 0xBFFFFFFFu);
}

TEST(BitfieldTest, LocalFactorySharesNothing) {
    Bitfield* made = GetStaticLocalFactory()->Create(10);
    // Share hands back the very bitfield it was given, so there is one object and it is destroyed
    // once.
    EXPECT_EQ(GetStaticLocalFactory()->Share("/any", 10, made), made);
    GetStaticLocalFactory()->Destroy(made);
    GetStaticLocalFactory()->Destroy(nullptr);
}

}  // namespace
