// Sector counts, the 32-bit limits of sector files and the sizes of a
// record's sector offset table area, against hostile sizes.
#include "archive/records/SectorSizing.h"

#include <gtest/gtest.h>

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/tables/BlockFlags.h"

namespace {

using namespace System_Vessa;

// Sets kBlockExists on each entry, so a case names just the flags it is about. The braces zero the
// fields that are not assigned here, which leaves the two sizes and the flags as the whole input.
BlockEntry Entry(uint32_t flags, uint64_t fileSize, uint64_t storedSize) {
    BlockEntry entry{};
    entry.m_flags = flags | kBlockExists;
    entry.m_fileSize = fileSize;
    entry.m_storedSize = storedSize;
    return entry;
}

TEST(SectorSizingTest, CountsNeverDivideByZeroOrCountAnEmptyFile) {
    // Both zero inputs must give zero sectors: an empty file has none, and a sector size of 0 must
    // not reach the division.
    EXPECT_EQ(SectorCount(0, 4096), 0u);
    EXPECT_EQ(SectorCount(100, 0), 0u);
    EXPECT_EQ(SectorCount(1, 4096), 1u);
    EXPECT_EQ(SectorCount(4096, 4096), 1u);  // an exact multiple: the last sector is full
    EXPECT_EQ(SectorCount(4097, 4096), 2u);
    // The count has to be taken as (size - 1) / sector + 1. Adding 511 first to round up would
    // wrap UINT64_MAX to 510, and 510 / 512 would give no sectors at all.
    EXPECT_EQ(SectorCount(UINT64_MAX, 512), (UINT64_MAX - 1) / 512 + 1);
}

TEST(SectorSizingTest, SectorFilesMustFitThirtyTwoBitOffsets) {
    struct Case {
        uint32_t flags;
        uint64_t fileSize;
        uint64_t storedSize;
        uint32_t sectorSize;
        bool fits;
    };
    // The file size and the stored size are each held to 32 bits by themselves: UINT32_MAX still
    // fits, and one more in either of them fails the entry even when the other is tiny. The limit
    // belongs to files cut into compressed or imploded sectors, so a plain stored file of 2^40
    // bytes passes.
    const Case cases[] = {
        {kBlockCompressed, UINT32_MAX, UINT32_MAX, 4096, true},
        {kBlockCompressed, uint64_t{UINT32_MAX} + 1, 100, 4096, false},
        {kBlockCompressed, 100, uint64_t{UINT32_MAX} + 1, 4096, false},
        {kBlockImploded, uint64_t{1} << 40, 100, 4096, false},
        {kBlockCompressed, 100, 50, 0, false},                    // no sector size to cut by
        {kBlockCompressed | kBlockSingleUnit, 100, 50, 0, true},  // one unit needs none
        {0, uint64_t{1} << 40, uint64_t{1} << 40, 0, true},       // stored files address 64 bits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FitsSectorArithmetic(Entry(c.flags, c.fileSize, c.storedSize), c.sectorSize), c.fits)
            << std::hex << c.flags << " " << c.fileSize << " " << c.storedSize << " " << c.sectorSize;
    }
}

TEST(SectorSizingTest, TableAreaWords) {
    struct Case {
        uint32_t flags;
        uint64_t fileSize;
        uint64_t storedSize;
        uint32_t openFlags;
        uint32_t words;
    };
    // A file of n sectors has n + 1 offsets, and the area holds one word more. 10000 bytes make 3
    // sectors of 4096, so 4 offsets and 5 words. The stored size is checked against the offsets
    // alone, 4 * 4 = 16 bytes, which is why 16 passes although 5 words take 20.
    const Case cases[] = {
        {0, 10000, 10000, 0, 0},                                  // stored
        {kBlockCompressed | kBlockSingleUnit, 10000, 300, 0, 3},  // one unit
        {kBlockCompressed | kBlockSingleUnit, 10000, 300, kOpenFileNoTableArea, 3},
        {kBlockCompressed, 10000, 3000, 0, 5},  // 3 sectors of 4096
        {kBlockImploded, 4096, 100, 0, 3},      // 1 sector
        {kBlockCompressed, 4096, 100, kOpenFileNoTableArea, 3},
        {kBlockCompressed, 10000, 3000, kOpenFileNoTableArea, 0},  // more than 3 words
        {kBlockCompressed, 10000, 3000, kOpenFileRaw, 0},          // read raw: no sector handler
        {kBlockCompressed, 0, 0, 0, 0},                            // no sectors
        {kBlockCompressed, 10000, 15, 0, 0},                       // 4 offsets cannot fit 15 bytes
        {kBlockCompressed, 10000, 16, 0, 5},
        {kBlockCompressed, UINT32_MAX, 4 * 1024 * 1024, 0, 0},  // 2^20 + 1 offsets need 4 MiB + 4
        {kBlockCompressed, UINT32_MAX, 4 * 1024 * 1024 + 4, 0, (1u << 20) + 2},
        {kBlockCompressed, uint64_t{UINT32_MAX} + 1, UINT32_MAX, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SectorTableWords(Entry(c.flags, c.fileSize, c.storedSize), 4096, c.openFlags), c.words)
            << std::hex << c.flags << " " << std::dec << c.fileSize << " " << c.storedSize << " "
            << c.openFlags;
    }
    // With no sector size there is nothing to count, so the answer is no table and not a division
    // by zero.
    EXPECT_EQ(SectorTableWords(Entry(kBlockCompressed, 10000, 3000), 0, 0), 0u);
}

TEST(SectorSizingTest, FootprintAddsOneDigestPerRawChunk) {
    // Each chunk that is begun adds 16 bytes. 16384 bytes fill one chunk exactly and add 16; one
    // byte more begins a second chunk and adds 32.
    uint64_t footprint = 0;
    ASSERT_TRUE(StoredFootprint(1, 16384, &footprint));
    EXPECT_EQ(footprint, 17u);
    ASSERT_TRUE(StoredFootprint(16384, 16384, &footprint));
    EXPECT_EQ(footprint, 16384u + 16);
    ASSERT_TRUE(StoredFootprint(16385, 16384, &footprint));
    EXPECT_EQ(footprint, 16385u + 32);
    ASSERT_TRUE(StoredFootprint(0, 16384, &footprint));
    EXPECT_EQ(footprint, 0u);
    // A chunk size of 0 means no digests, so the footprint is the stored size itself.
    ASSERT_TRUE(StoredFootprint(1000, 0, &footprint));
    EXPECT_EQ(footprint, 1000u);
    // The size lies 10 below the maximum, so even one digest of 16 bytes would wrap the sum. The
    // call must report failure instead of a small footprint.
    EXPECT_FALSE(StoredFootprint(UINT64_MAX - 10, 512, &footprint));
}

TEST(SectorSizingTest, RawChunkSizeIsTakenOnlyWhenPositive) {
    ArchiveRecord* archive = AllocateArchiveRecord();
    ASSERT_NE(archive, nullptr);
    archive->m_header.m_rawChunkSize = 16384;
    EXPECT_EQ(ArchiveRawChunkSize(archive), 16384u);
    archive->m_header.m_rawChunkSize = 0x80000000u;  // negative as the format's signed word
    EXPECT_EQ(ArchiveRawChunkSize(archive), 0u);
    // A null archive gives 0 like a negative size does, and 0 is the chunk size for which
    // StoredFootprint adds no digests.
    EXPECT_EQ(ArchiveRawChunkSize(nullptr), 0u);
    FreeArchiveRecord(archive);
}

}  // namespace
