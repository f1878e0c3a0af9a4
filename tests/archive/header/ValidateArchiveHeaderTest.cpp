// The header checks on images built by hand: the bounds of each table
// against the bytes that follow the header, the sizes old versions derive,
// and sums that would overflow 64 bits.
#include "archive/header/ValidateArchiveHeader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>

namespace {

// The gtest macros take their arguments by const reference. Passing a field by value through here
// hands them a temporary copy, so no reference into the header is formed, which a packed layout
// would not allow.
template <typename T>
T V(T value) {
    return value;
}

// A version 1 archive of 0x1000 bytes: 16 hash entries at 0x100, 16 blocks at 0x200.
ArchiveHeader Version1() {
    ArchiveHeader header{};
    header.m_magic = kArchiveHeaderMagic;
    header.m_headerSize = 44;
    // The block table's end: 0x200 plus 16 entries of 16 bytes.
    header.m_archiveSize32 = 0x300;
    header.m_formatVersion = 1;
    header.m_sectorSizeShift = 3;
    header.m_hashTablePosition = 0x100;
    header.m_blockTablePosition = 0x200;
    header.m_hashTableEntries = 16;
    header.m_blockTableEntries = 16;
    return header;
}

// The same tables as version 1, but with the 64-bit size filled in, which this version is checked
// against.
ArchiveHeader Version3() {
    ArchiveHeader header = Version1();
    header.m_formatVersion = 3;
    header.m_headerSize = 208;
    header.m_archiveSize64 = 0x300;
    return header;
}

TEST(ValidateArchiveHeaderTest, BoundsOfTheTables) {
    struct Case {
        const char* m_what;
        std::function<void(ArchiveHeader&)> m_edit;
        uint64_t m_space;
        bool m_valid;
    };
    // A table may be shorter than its entries need, but not longer. At 0x140 the hash table has
    // 0x40 of its 0x100 bytes and counts as compressed; at 0x201 it would have 0x101. The block
    // table's position may equal the space. The hi-block table takes 16 entries of 2 bytes, so
    // from 0x300 it needs a space of 0x320. Near the top of 64 bits, adding those 32 bytes would
    // wrap round to 27.
    const Case cases[] = {
        {"as built", [](ArchiveHeader&) {}, 0x300, true},
        {"tables end at the file's end", [](ArchiveHeader&) {}, 0x200, true},
        {"hash table at 0", [](ArchiveHeader& h) { h.m_hashTablePosition = 0; }, 0x1000, false},
        {"hash table past the end", [](ArchiveHeader& h) { h.m_hashTablePosition = 0x1001; }, 0x1000, false},
        {"block table before the hash table", [](ArchiveHeader& h) { h.m_blockTablePosition = 0xF0; }, 0x1000,
         false},
        {"gap behind the hash table", [](ArchiveHeader& h) { h.m_blockTablePosition = 0x201; }, 0x1000,
         false},
        {"compressed hash table", [](ArchiveHeader& h) { h.m_blockTablePosition = 0x140; }, 0x1000, true},
        {"block table past the end", [](ArchiveHeader&) {}, 0x1FF, false},
        {"high words place the hash table past 4 GB", [](ArchiveHeader& h) { h.m_hashTablePositionHigh = 1; },
         0x1000, false},
        {"hi-block table right behind the block table",
         [](ArchiveHeader& h) { h.m_hiBlockTablePosition = 0x300; }, 0x320, true},
        {"hi-block table running past the end", [](ArchiveHeader& h) { h.m_hiBlockTablePosition = 0x300; },
         0x31F, false},
        {"hi-block table before the block table", [](ArchiveHeader& h) { h.m_hiBlockTablePosition = 0x1F0; },
         0x1000, false},
        {"hi-block table far behind the block table",
         [](ArchiveHeader& h) { h.m_hiBlockTablePosition = 0x301; }, 0x1000, false},
        {"hi-block table at the top of 64 bits",
         [](ArchiveHeader& h) { h.m_hiBlockTablePosition = std::numeric_limits<uint64_t>::max() - 4; },
         std::numeric_limits<uint64_t>::max(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_what);
        // Each case needs a fresh header, because the check writes derived fields back into the
        // one it is given.
        ArchiveHeader header = Version1();
        c.m_edit(header);
        EXPECT_EQ(ValidateArchiveHeader(&header, c.m_space), c.m_valid);
    }
}

TEST(ValidateArchiveHeaderTest, NewerVersionsCheckTheirArchiveSize) {
    ArchiveHeader header = Version3();
    EXPECT_TRUE(ValidateArchiveHeader(&header, 0x300));
    header = Version3();
    EXPECT_FALSE(ValidateArchiveHeader(&header, 0x2FF));
    // Version 1 derives its size and is not held to it.
    header = Version1();
    // A header held to this size could not fit in 0x300 bytes. The derived size is the block
    // table's end, 0x200 + 0x100.
    header.m_archiveSize32 = 0xFFFFFFFF;
    EXPECT_TRUE(ValidateArchiveHeader(&header, 0x300));
}

TEST(ValidateArchiveHeaderTest, RawChunkSizesOutsideTheSaneRangeAreRefused) {
    // Zero passes, and so do 512 and 16 MiB, the two ends of the range; their neighbours outside
    // it do not.
    const struct {
        uint32_t m_chunkSize;
        bool m_valid;
    } cases[] = {{0, true}, {1, false}, {511, false}, {512, true}, {4096, true},
                 {16u << 20, true}, {(16u << 20) + 1, false}, {0xFFFFFFFF, false}};
    for (const auto& c : cases) {
        ArchiveHeader header = Version3();
        header.m_rawChunkSize = c.m_chunkSize;
        EXPECT_EQ(ValidateArchiveHeader(&header, 0x300), c.m_valid) << c.m_chunkSize;
    }
}

TEST(ValidateArchiveHeaderTest, OldVersionsDeriveTheirSizes) {
    ArchiveHeader header = Version1();
    // The hash table's stored size is the distance to the block table, 0x180 - 0x100 = 0x80.
    // Nothing follows the block table, so it gets its full 16 * 16 = 0x100 bytes and ends at
    // 0x280, below the 32-bit size of 0x300.
    header.m_blockTablePosition = 0x180;  // a compressed hash table
    // Version 3 refuses a chunk size this small; version 1 clears it instead.
    header.m_rawChunkSize = 77;
    ASSERT_TRUE(ValidateArchiveHeader(&header, 0x1000));
    EXPECT_EQ(V(header.m_rawChunkSize), 0u);
    EXPECT_EQ(V(header.m_hashTableStoredSize), 0x80u);
    EXPECT_EQ(V(header.m_blockTableStoredSize), 0x100u);
    EXPECT_EQ(V(header.m_archiveSize64), 0x280u)
        << "the smaller of the 32-bit size and the block table's end";

    header = Version1();
    // The block table now gets the distance to the hi-block table, 0x2F0 - 0x200 = 0xF0. The
    // archive ends behind the hi-block table at 0x2F0 + 0x20 = 0x310, and the 32-bit size of 0x300
    // does not cap it.
    header.m_hiBlockTablePosition = 0x2F0;  // a compressed block table
    ASSERT_TRUE(ValidateArchiveHeader(&header, 0x1000));
    EXPECT_EQ(V(header.m_blockTableStoredSize), 0xF0u);
    EXPECT_EQ(V(header.m_hiBlockTableStoredSize), 32u);
    EXPECT_EQ(V(header.m_archiveSize64), 0x310u);
}

TEST(ValidateArchiveHeaderTest, VersionZeroLosesTheVersionOneFields) {
    ArchiveHeader header = Version1();
    header.m_formatVersion = 0;
    header.m_headerSize = 32;
    // Taken at their word, these three fields would place the tables outside the 0x1000 bytes. The
    // header passes only if they are cleared before the bounds are checked.
    header.m_hiBlockTablePosition = 0x1234;
    header.m_hashTablePositionHigh = 5;
    header.m_blockTablePositionHigh = 6;
    ASSERT_TRUE(ValidateArchiveHeader(&header, 0x1000));
    EXPECT_EQ(V(header.m_hiBlockTablePosition), 0u);
    EXPECT_EQ(V(header.m_hashTablePositionHigh), 0u);
    EXPECT_EQ(V(header.m_blockTablePositionHigh), 0u);
}

TEST(ValidateArchiveHeaderTest, WrongMagicIsRefused) {
    ArchiveHeader header = Version1();
    // The rest of the header stays valid, so the magic alone decides.
    header.m_magic = kUserDataMagic;
    EXPECT_FALSE(ValidateArchiveHeader(&header, 0x1000));
}

}  // namespace
