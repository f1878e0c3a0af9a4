// Per-chunk MD5 tables (short last chunk, placement by start offset, a table
// too small or a chunk size of 0 refused untouched) and the MD5 byte sink.
#include "core/hash/MD5BlockTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/hash/MD5DigestSink.h"
#include "tests/core/hash/HashTestSupport.h"

namespace Korvanta::Hash {
namespace {

using KvTest::Hex;

// Splits a 10000-byte buffer into 4096-byte chunks and checks which table entries receive a
// digest, comparing each with a one-shot MD5 of the same range. The table starts out filled with
// 0xEE, so an entry that was not written can be told from one that was. A second group drives the
// MD5 sink through init, update and final, in that order.
class MD5BlockTableTest : public ::testing::Test {
protected:
    MD5BlockTableTest() : m_data(10000), m_table(8 * kMD5DigestSize, 0xEE) {
        for (size_t i = 0; i < m_data.size(); ++i) {
            // Without the i / 251 term the bytes would repeat every 256 and all full chunks would
            // have one digest, hiding a misplaced entry. With it, byte 0 is 0, byte 4096 is 16 and
            // byte 8192 is 32.
            m_data[i] = uint8_t(i * 31 + i / 251);
        }
    }

    // entries is only the capacity the record claims. The buffer behind it holds 8 digests, so a
    // test can claim 2 and still inspect the rest.
    MD5BlockRecord Record(uint64_t entries = 8) {
        return MD5BlockRecord{4096, m_table.data(), entries, m_data.data(), m_data.size()};
    }
    std::string Entry(size_t index) const {
        return Hex(m_table.data() + index * kMD5DigestSize, kMD5DigestSize);
    }
    std::string DigestOf(size_t offset, size_t length) const {
        const MD5Value v = MD5DigestValue(m_data.data() + offset, length);
        return Hex(v.data(), v.size());
    }
    bool Untouched(size_t index) const {
        for (size_t i = 0; i < kMD5DigestSize; ++i) {
            if (m_table[index * kMD5DigestSize + i] != 0xEE) {
                return false;
            }
        }
        return true;
    }

    std::vector<uint8_t> m_data;
    std::vector<uint8_t> m_table;
};

TEST_F(MD5BlockTableTest, LastDigestCoversShortTail) {
    ASSERT_TRUE(MD5BlockTable(Record(), 0));
    EXPECT_EQ(Entry(0), DigestOf(0, 4096));
    EXPECT_EQ(Entry(1), DigestOf(4096, 4096));
    EXPECT_EQ(Entry(2), DigestOf(8192, 10000 - 8192));
    EXPECT_TRUE(Untouched(3));
}

TEST_F(MD5BlockTableTest, StartOffsetChoosesFirstEntry) {
    // A start inside chunk 2 still numbers from that chunk's entry.
    ASSERT_TRUE(MD5BlockTable(Record(), m_data.data(), 2 * 4096 + 100, 4097));
    EXPECT_TRUE(Untouched(0) && Untouched(1));
    // Chunks are cut from the data pointer: the first digest covers 4096 bytes, not the 3996 left
    // in chunk 2 after the start offset.
    EXPECT_EQ(Entry(2), DigestOf(0, 4096));
    EXPECT_EQ(Entry(3), DigestOf(4096, 1));
    EXPECT_TRUE(Untouched(4));
}

TEST_F(MD5BlockTableTest, RefusesWhatDoesNotFitAndChunkSizeZero) {
    EXPECT_FALSE(MD5BlockTable(Record(2), 0));                              // needs 3 entries
    EXPECT_FALSE(MD5BlockTable(Record(), m_data.data(), 6 * 4096, 10000));  // entries 6 to 8
    // Start plus length wraps to 0 here, so a bounds check on the plain sum would accept it.
    EXPECT_FALSE(MD5BlockTable(Record(), m_data.data(), ~0ull, 1));
    MD5BlockRecord zero = Record();
    zero.m_chunkSize = 0;
    EXPECT_FALSE(MD5BlockTable(zero, 0));
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_TRUE(Untouched(i)) << i;
    }
    EXPECT_TRUE(MD5BlockTable(Record(), m_data.data(), 4096, 0));
    EXPECT_TRUE(MD5BlockTable(Record(), m_data.data(), 5 * 4096, 10000));  // exactly the last three
    EXPECT_EQ(Entry(5), DigestOf(0, 4096));
    EXPECT_EQ(Entry(7), DigestOf(2 * 4096, 10000 - 2 * 4096));
}

TEST(MD5DigestSink, StartsZeroedAroundInitialStateAndFeedsContext) {
    MD5DigestSink sink;
    // Garbage first, so the zeros checked below must come from MD5SinkInit.
    std::memset(&sink, 0x5A, sizeof sink);
    MD5SinkInit(&sink);
    EXPECT_EQ(sink.m_lead, 0u);
    EXPECT_EQ(sink.m_tail[0], 0u);
    EXPECT_EQ(sink.m_tail[1], 0u);
    EXPECT_EQ(sink.m_context.m_count[0], 0u);
    EXPECT_EQ(sink.m_context.m_state[0], 0x67452301u);

    // The assignment compiles only while the update function keeps this generic callback
    // signature.
    void (*update)(void*, const void*, size_t) = MD5SinkUpdate;
    update(&sink, "message ", 8);
    update(&sink, "digest", 6);
    uint8_t digest[kMD5DigestSize];
    MD5SinkFinal(&sink, digest);
    EXPECT_EQ(Hex(digest, sizeof digest), "f96b697d7cb7938d525a2f31aaf161d0");
}

}  // namespace
}  // namespace Korvanta::Hash
