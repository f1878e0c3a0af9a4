// Reads of files with raw-chunk MD5s through the chunk-validation layer:
// the shapes of requests, damaged chunks with and without repair, the
// accepted chunk sizes, hostile digest tables and the write side.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/ArcFile.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/validation/MD5ValidationState.h"
#include "core/hash/MD5.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "tests/archive/validation/ChunkTestSupport.h"

namespace {

using ChunkTest::Bytes;
using ChunkTest::kChunk;
using FileLayerTest::Pattern;
using FileLayerTest::ReadAt;

// Builds a small archive in a temporary folder, opens its file with a chunk-validation record and
// checks which reads succeed, which bytes they give and which messages a failure leaves. Requests
// go through OpenValidated and ReadAt, while the size and table limits are also tried directly on
// the validation state. Tests that damage the data or its digests do so on disk, behind the open
// archive, and turn repair on demand off before they open the file, so that a mismatch ends as a
// failed read. The opened file is released before the archive fixture goes out of scope.
class ChunkValidation : public FileLayerTest::ArchiveTest {};

// Offset plus amount must stay within m_fileSize, because the test cuts the expected bytes out of
// the pattern with the same two numbers.
struct ReadCase {
    const char* m_what;
    size_t m_fileSize;
    uint64_t m_offset;
    uint32_t m_amount;
};

// Every shape of request: whole file, inside one chunk, spans with and
// without partial ends, no whole chunk at all, the short last chunk.
const ReadCase kReads[] = {
    {"whole file", 3 * kChunk + 100, 0, 3 * kChunk + 100},
    {"whole file of whole chunks", 2 * kChunk, 0, 2 * kChunk},
    {"whole file shorter than a chunk", 100, 0, 100},
    {"ten bytes inside a chunk", 3 * kChunk + 100, kChunk + 20, 10},
    {"part of a file shorter than a chunk", 100, 10, 50},
    {"inside the short last chunk", 3 * kChunk + 100, 3 * kChunk + 10, 50},
    {"to the end inside the short last chunk", 3 * kChunk + 100, 3 * kChunk + 10, 90},
    {"middle of chunk 0 to middle of chunk 2", 3 * kChunk + 100, 100, 2 * kChunk},
    {"middle of chunk 0 to middle of chunk 1: no whole chunk", 3 * kChunk + 100, 100, kChunk},
    {"aligned whole chunks", 3 * kChunk + 100, kChunk, 2 * kChunk},
    {"aligned start, partial end", 3 * kChunk + 100, 0, kChunk + 7},
    {"partial start to the end of the file", 3 * kChunk + 100, 300, 3 * kChunk + 100 - 300},
    {"partial start into the short last chunk", 3 * kChunk + 100, 300, 3 * kChunk - 300 + 40},
};

TEST_F(ChunkValidation, EveryShapeOfReadGivesTheFilesBytes) {
    for (const ReadCase& c : kReads) {
        SCOPED_TRACE(c.m_what);
        KvTest::TempDir dir;
        const Bytes data = Pattern(c.m_fileSize, 7);
        ChunkTest::ChunkedArchive archive({{"Data\\file.bin", data}}, dir);
        HArcFile* file = ChunkTest::OpenValidated(archive.Record(), 0, "Data\\file.bin");
        ASSERT_NE(file, nullptr) << FileLayerTest::AllMessages();
        Bytes out;
        ASSERT_TRUE(ReadAt(file, c.m_offset, c.m_amount, &out)) << FileLayerTest::AllMessages();
        // For the partial start into the short last chunk, offset 300 and amount 3 * 512 - 300 +
        // 40 = 1276 end at byte 1576, 40 bytes into chunk 3, which holds bytes 1536 to 1635.
        EXPECT_EQ(out, Bytes(data.begin() + long(c.m_offset), data.begin() + long(c.m_offset + c.m_amount)));
        HArcFile::Release(file);
    }
}

TEST_F(ChunkValidation, ADamagedChunkFailsEveryReadThatTouchesItAndNoOther) {
    const Bytes data = Pattern(3 * kChunk + 100, 3);
    ChunkTest::ChunkedArchive archive({{"Data\\file.bin", data}}, m_dir);
    // 512 + 5 is byte 517 of the stored data, so only chunk 1 (bytes 512 to 1023) stops matching
    // its digest.
    archive.Spoil(archive.DataOffset(0) + kChunk + 5);  // chunk 1
    Korvanta::Vessa::SetRepairOnDemandDisabled(true);
    HArcFile* file = ChunkTest::OpenValidated(archive.Record(), 0, "Data\\file.bin");
    ASSERT_NE(file, nullptr);
    struct Case {
        uint64_t m_offset;
        uint32_t m_amount;
        bool m_good;
    };
    // A digest covers a full chunk, so a request fails once it touches chunk 1, even if the
    // flipped byte 517 is not among the bytes asked for: offset 612 with 10 bytes fails just like
    // offset 100 with 512, which runs on to byte 611.
    const Case cases[] = {
        {0, 10, true},                     // chunk 0 only
        {2 * kChunk, kChunk + 100, true},  // chunks 2 and 3
        {kChunk + 100, 10, false},         // inside chunk 1, away from the damage
        {100, kChunk, false},              // chunk 0 into chunk 1
        {0, 3 * kChunk + 100, false},      // the whole file
        {kChunk - 1, 2, false},            // one byte of chunk 0, one of chunk 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_offset);
        // The counts below are exact, so messages left by an earlier case would add to them.
        FileLayerTest::ClearErrors();
        Bytes out;
        EXPECT_EQ(ReadAt(file, c.m_offset, c.m_amount, &out), c.m_good);
        if (c.m_good) {
            EXPECT_EQ(out,
                      Bytes(data.begin() + long(c.m_offset), data.begin() + long(c.m_offset + c.m_amount)));
        } else {
            // The plain handler refuses each of the three attempts.
            EXPECT_EQ(ChunkTest::CountInChain(ARCFILE_ERROR_FILE_IO_ERROR,
                                              "'HandleMD5BlockError' error handler disabled for '"),
                      3);
            EXPECT_EQ(ChunkTest::CountInChain(ARCFILE_ERROR_FILE_INVALID,
                                              "ValidateBlock - ValidateBlock fail 1 512 "),
                      3);
            // This message stands once for the read as a whole, while the two above come once per
            // attempt.
            EXPECT_EQ(ChunkTest::CountInChain(ARCFILE_ERROR_FILE_INVALID,
                                              "ValidateRead - InitializeMD5Buffer fail "),
                      1);
        }
    }
    HArcFile::Release(file);
}

TEST_F(ChunkValidation, AnAllZeroDigestIsAMismatchWhenReading) {
    const Bytes data = Pattern(2 * kChunk, 5);
    ChunkTest::ChunkedArchive archive({{"Data\\file.bin", data}}, m_dir);
    {
        std::FILE* f = std::fopen(archive.Path().c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fseek(f, long(archive.DigestOffset(0)), SEEK_SET);
        // 16 bytes are one MD5, so only chunk 0's digest is overwritten and the data itself stays
        // as it was; the read at 512 below still finds chunk 1's digest intact.
        const uint8_t zeros[16] = {};
        std::fwrite(zeros, 1, 16, f);
        // Closing flushes the zeros to disk before the reads load the digests.
        std::fclose(f);
    }
    Korvanta::Vessa::SetRepairOnDemandDisabled(true);
    HArcFile* file = ChunkTest::OpenValidated(archive.Record(), 0, "Data\\file.bin");
    ASSERT_NE(file, nullptr);
    Bytes out;
    EXPECT_FALSE(ReadAt(file, 0, 10, &out));
    EXPECT_TRUE(ReadAt(file, kChunk, 10, &out));
    HArcFile::Release(file);
}

TEST_F(ChunkValidation, RawChunkSizesOutsideTheSaneRangeAreRefused) {
    struct Case {
        uint32_t m_size;
        bool m_accepted;
    };
    // Both bounds are inclusive: 512 and 16 << 20 = 16777216 pass, while 511 and 16777217 do not.
    const Case cases[] = {{0, false},
                          {1, false},
                          {511, false},
                          {512, true},
                          {4096, true},
                          {16u << 20, true},
                          {(16u << 20) + 1, false},
                          {0x80000000u, false},
                          {0xFFFFFFFFu, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_size);
        EXPECT_EQ(System_Vessa::IsRawChunkSizeAccepted(c.m_size), c.m_accepted);
        MD5ValidationState* state = System_Vessa::CreateMD5ValidationState(c.m_size, 1000, false);
        EXPECT_EQ(state != nullptr, c.m_accepted);
        // For a refused size the state is null and is handed over all the same, so this call has
        // to accept null.
        System_Vessa::DestroyMD5ValidationState(state);
    }

    // The archive's header names a chunk size of 1: its files do not open.
    const Bytes data = Pattern(1000, 1);
    ChunkTest::ChunkedArchive archive({{"Data\\file.bin", data}}, m_dir);
    EXPECT_EQ(ChunkTest::OpenValidated(archive.Record(), 0, "Data\\file.bin", 0, 1), nullptr);
    EXPECT_EQ(
        ChunkTest::CountInChain(ARCFILE_ERROR_FILE_INVALID, "ChunkValidationOpen - raw chunk size 1 refused"),
        1);
}

TEST_F(ChunkValidation, ChunkCountsAndTablesAreSizedIn64BitsAndTheTableMustLieInsideTheArchive) {
    // A stored size whose chunk count does not fit 32 bits.
    MD5ValidationState* huge = System_Vessa::CreateMD5ValidationState(512, int64_t{1} << 42, false);
    ASSERT_NE(huge, nullptr);
    // 2^42 bytes / 2^9 bytes a chunk = 2^33 chunks. Cut to 32 bits this count would be 0, and the
    // table would seem to need no space.
    EXPECT_EQ(huge->m_chunkCount, uint64_t{1} << 33);
    EXPECT_FALSE(System_Vessa::InitializeMD5Buffer(huge));  // 128 GB of digests is refused, not truncated
    System_Vessa::DestroyMD5ValidationState(huge);

    // Digests said to lie past the archive's end are not read.
    const Bytes data = Pattern(3 * kChunk, 2);
    ChunkTest::ChunkedArchive archive({{"Data\\file.bin", data}}, m_dir);
    FileRecord record{};
    record.m_archive = archive.Record();
    MD5ValidationState probe;
    probe.m_chunkSize = kChunk;
    probe.m_record = &record;
    probe.m_baseOffset = int64_t(archive.DataOffset(0));
    probe.m_dataSize = int64_t{1} << 40;
    probe.m_chunkCount = (uint64_t(probe.m_dataSize) - 1) / kChunk + 1;
    MD5ValidationState* state = &probe;
    EXPECT_FALSE(System_Vessa::InitializeMD5Buffer(state));
    probe.m_dataSize =
        int64_t(archive.Record()->m_archiveEnd);  // table starts at the end: any digest is outside
    // One digest needs only 16 bytes, so this refusal depends on where the table lies and not on
    // how large it is.
    probe.m_chunkCount = 1;
    EXPECT_FALSE(System_Vessa::InitializeMD5Buffer(state));
}

}  // namespace
