// Stored extended table blocks as the fixture writer lays them out: plain
// and compressed bodies decoded, wrong tags, short blocks and forged data
// sizes refused.
#include "archive/extended/ExtendedTableBlock.h"

#include <gtest/gtest.h>

#include "archive/cipher/ArchiveCipher.h"
#include "testbed/archive/ArchiveFixtureWriter.h"

namespace KvTest {
namespace {

using Bytes = std::vector<uint8_t>;

// Tests the decoder that turns a stored table block, a 12-byte header followed by an enciphered
// and possibly compressed body, back into the plain body. Build writes a whole archive in memory,
// cuts both table blocks out of it and keeps the writer's own plain bodies as the expected result.
// Decode runs the decoder on one block with a chosen key and tag, so the tests can vary the key,
// the tag or the bytes one at a time.
struct Stored {
    Bytes m_het, m_bet;
    Bytes m_hetBody, m_betBody;
};

Stored Build(bool compress) {
    ArchiveFixtureWriter writer;
    writer.SetFormatVersion(3);
    writer.SetExtendedTables(true);
    writer.SetCompressTables(compress);
    for (int i = 0; i < 30; ++i) {
        writer.AddFile("Data\\file" + std::to_string(i) + ".txt", Bytes(10 + i, uint8_t(i)));
    }
    const Bytes file = writer.Build();
    // The layout is read after Build, which is what places the tables. Its positions count from
    // the start of the archive, so the slices add the archive offset.
    const FixtureLayout& layout = writer.Layout();
    const auto slice = [&](uint64_t position, uint64_t size) {
        const auto start = file.begin() + ptrdiff_t(layout.m_archiveOffset + position);
        return Bytes(start, start + ptrdiff_t(size));
    };
    return {slice(layout.m_hetPosition, layout.m_hetStoredSize),
            slice(layout.m_betPosition, layout.m_betStoredSize), layout.m_hetData, layout.m_betData};
}

struct Decoded {
    bool m_ok;
    Bytes m_data;
    bool m_compressed;
};

// The block is taken by value, so the caller's bytes stay as they were for the next attempt,
// whatever the decoder does to them.
Decoded Decode(Bytes block, uint32_t key, uint32_t tag) {
    Korvanta::Util::HeapBuffer scratch;
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    bool compressed = false;
    const bool ok =
        DecodeNewFormatTable(block.data(), block.size(), &scratch, key, tag, &data, &length, &compressed);
    // The result may point into the block or the scratch buffer, both of which end with this call,
    // so the bytes are copied out. After a failure the pointer is not used.
    return {ok, ok ? Bytes(data, data + length) : Bytes{}, compressed};
}

TEST(ExtendedTableBlockTest, PlainAndCompressedBodiesDecode) {
    for (bool compress : {false, true}) {
        const Stored stored = Build(compress);
        // Uncompressed, a block is its body plus the 12 header bytes. A different size shows that
        // compression really took place.
        EXPECT_EQ(stored.m_het.size() != stored.m_hetBody.size() + 12, compress);
        const Decoded het = Decode(stored.m_het, System_Vessa::kExtendedHashTableKey, kHashEntryTableTag);
        ASSERT_TRUE(het.m_ok) << compress;
        EXPECT_EQ(het.m_data, stored.m_hetBody);
        EXPECT_EQ(het.m_compressed, compress);
        const Decoded bet = Decode(stored.m_bet, System_Vessa::kExtendedBlockTableKey, kBlockEntryTableTag);
        ASSERT_TRUE(bet.m_ok) << compress;
        EXPECT_EQ(bet.m_data, stored.m_betBody);
    }
}

TEST(ExtendedTableBlockTest, BadBlocksAreRefused) {
    const Stored stored = Build(true);
    const uint32_t key = System_Vessa::kExtendedHashTableKey;
    EXPECT_FALSE(Decode(stored.m_het, key, kBlockEntryTableTag).m_ok);
    // 11 bytes are one short of the header.
    EXPECT_FALSE(
        Decode(Bytes(stored.m_het.begin(), stored.m_het.begin() + 11), key, kHashEntryTableTag).m_ok);
    // Cut short, the compressed body no longer decodes.
    EXPECT_FALSE(Decode(Bytes(stored.m_het.begin(), stored.m_het.end() - 9), key, kHashEntryTableTag).m_ok);
    // Under another key the deciphered body is not a compressed unit.
    EXPECT_FALSE(Decode(stored.m_het, key + 1, kHashEntryTableTag).m_ok);
    for (uint32_t dataSize : {0u, 0xFFFFFFFFu, 0x20000000u}) {
        Bytes block = stored.m_het;
        for (int i = 0; i < 4; ++i) {
            // The data size sits in header bytes 8 to 11, lowest byte first.
            block[8 + i] = uint8_t(dataSize >> (8 * i));
        }
        EXPECT_FALSE(Decode(block, key, kHashEntryTableTag).m_ok) << dataSize;
    }
    // A smaller data size than the body holds cuts the decompression short.
    Bytes block = stored.m_het;
    block[8] = 8;
    block[9] = block[10] = block[11] = 0;
    EXPECT_FALSE(Decode(block, key, kHashEntryTableTag).m_ok);
}

}  // namespace
}  // namespace KvTest
