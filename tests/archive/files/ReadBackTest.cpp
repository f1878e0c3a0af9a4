// Fixture archives of every layout open through ArcFileOpenArchive and give
// back every file byte for byte, through ArcFileOpenFileEx and
// ArcFileReadFile in reads of many sizes and through ArcFileLoadFile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "archive/files/ArchivedFiles.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/header/ArchiveOpenFlags.h"
#include "archive/open/ArchiveOpen.h"
#include "core/iostack/HArcFile.h"
#include "core/memory/Memory.h"
#include "tests/archive/files/FilesTestSupport.h"

namespace FilesTest {
namespace {

using namespace KvTest;

// Writes the same set of files in several archive layouts and checks that reading gives back the
// original bytes. Each layout pairs the writer's settings with the flags the archive is opened
// with, and the parameterized test runs once for each. It reads every file from start to end in
// several step sizes, then loads it in one call. A separate test keeps one file handle open and
// seeks between head, middle, tail and sector borders, checking the count, the bytes and the new
// position after each read.
struct Layout {
    const char* m_label;
    uint16_t m_version;
    uint32_t m_rawChunkSize;
    bool m_extended;
    bool m_compressTables;
    uint32_t m_openFlags;
    uint64_t m_archiveOffset;
};

class ReadBack : public ArchiveCallTest, public ::testing::WithParamInterface<Layout> {};

Bytes ReadInSteps(HArcFile* file, size_t size, uint32_t step) {
    Bytes out;
    Bytes buffer(step);
    for (;;) {
        uint32_t got = 0;
        // The end of a file is a successful read of zero bytes, not a failure, so this must hold
        // on the last pass as well.
        EXPECT_TRUE(ArcFileReadFile(file, buffer.data(), step, &got));
        if (got == 0) {
            break;
        }
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
        // Stops a reader that hands out more than the file holds, which could otherwise loop
        // without end. The oversized result then fails the caller's comparison.
        if (out.size() > size) {
            break;
        }
    }
    return out;
}

TEST_P(ReadBack, EveryFileReadsBackByteForByte) {
    const Layout& layout = GetParam();
    ArchiveFixtureWriter writer;
    writer.SetFormatVersion(layout.m_version);
    writer.SetRawChunkSize(layout.m_rawChunkSize);
    writer.SetExtendedTables(layout.m_extended);
    writer.SetCompressTables(layout.m_compressTables);
    // An offset of 0 leaves the writer's own default in place.
    if (layout.m_archiveOffset != 0) {
        writer.SetArchiveOffset(layout.m_archiveOffset);
    }
    const std::vector<NamedFile> files = AddEveryKind(writer);
    const std::string path = m_dir / "every.vsa";
    writer.WriteFile(path);

    ArchiveHandle archive = 0;
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, layout.m_openFlags, &archive)) << NewestMessage();
    ASSERT_NE(archive, 0u);
    for (const NamedFile& expected : files) {
        SCOPED_TRACE(expected.m_name);
        // 777 doesn't divide 4096, so reads straddle sector borders at changing places; 4096
        // matches the sectors, and 100000 exceeds the largest file (12387 bytes), so one read
        // takes it whole.
        for (uint32_t step : {1u, 777u, 4096u, 100000u}) {
            // Single-byte reads are kept to files of at most 5000 bytes to limit the number of
            // calls. The 5000-byte single-unit file is still included.
            if (step == 1 && expected.m_data.size() > 5000) {
                continue;
            }
            // Each step size opens the file anew, so reading starts at position 0 with nothing
            // carried over from the previous pass.
            HArcFile* file = nullptr;
            ASSERT_EQ(ArcFileOpenFileEx(archive, expected.m_name.c_str(), nullptr, 0, &file, nullptr, -1),
                      kOpenedArchivedFile)
                << NewestMessage();
            EXPECT_EQ(HArcFile::GetSize(file), static_cast<int64_t>(expected.m_data.size()));
            EXPECT_EQ(ReadInSteps(file, expected.m_data.size(), step), expected.m_data) << "step " << step;
            HArcFile::Release(file);
        }
        void* loaded = nullptr;
        uint32_t size = 0;
        ASSERT_TRUE(ArcFileLoadFile(archive, expected.m_name.c_str(), &loaded, &size, 1, 0))
            << NewestMessage();
        ASSERT_EQ(size, expected.m_data.size());
        // For the empty file there is nothing to compare, and the size test keeps memcmp from
        // being called.
        EXPECT_TRUE(size == 0 || std::memcmp(loaded, expected.m_data.data(), size) == 0);
        // The byte just past the reported size must be readable and zero, even for the empty file;
        // the size itself doesn't count it.
        EXPECT_EQ(static_cast<uint8_t*>(loaded)[size], 0);
        Korvanta::Memory::Free(loaded);
    }
    EXPECT_TRUE(ArcFileCloseArchive(archive));
}

// The labels become the test names, so they must be unique and free of spaces and punctuation.
// extendedReadAsClassic writes extended tables but opens without the flag, which shows that such
// an archive stays readable the classic way.
INSTANTIATE_TEST_SUITE_P(Layouts, ReadBack,
                         ::testing::Values(Layout{"classic", 1, 0, false, false, 0, 0},
                                           Layout{"compressedTables", 1, 0, false, true, kOpenLoadTables, 0},
                                           Layout{"version0AtOffset", 0, 0, false, false, 0, 1024},
                                           Layout{"extended", 3, 0, true, false, kOpenExtendedTables, 0},
                                           Layout{"extendedReadAsClassic", 3, 0, true, false, 0, 0},
                                           Layout{"rawChunks", 3, 16384, false, false, 0, 0},
                                           Layout{"rawChunksExtended", 3, 4096, true, true,
                                                  kOpenExtendedTables, 512}),
                         [](const ::testing::TestParamInfo<Layout>& info) { return info.param.m_label; });

TEST_F(ArchiveCallTest, ReadsAtHeadMiddleAndTailAgreeWithTheData) {
    ArchiveFixtureWriter writer;
    const std::vector<NamedFile> files = AddEveryKind(writer);
    const std::string path = m_dir / "steps.vsa";
    writer.WriteFile(path);
    ArchiveHandle archive = 0;
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, 0, &archive));
    for (const NamedFile& expected : files) {
        SCOPED_TRACE(expected.m_name);
        const size_t size = expected.m_data.size();
        HArcFile* file = nullptr;
        ASSERT_EQ(ArcFileOpenFile(archive, expected.m_name.c_str(), 0, &file), kOpenedArchivedFile);
        // 4095 and 4097 lie on either side of the first sector border; a 3-byte read from 4095
        // takes one byte from the first sector and two from the second. The starts also jump back
        // and forth on the same handle, so data kept from an earlier read must not be returned for
        // a new position.
        for (size_t start : {size_t(0), size / 2, size > 3 ? size - 3 : 0, size_t(4095), size_t(4097)}) {
            for (uint32_t amount : {1u, 3u, 4096u, 9000u}) {
                // Starts at or past the end are left out, so the empty file is just opened and
                // released.
                if (start >= size) {
                    continue;
                }
                HArcFile::Seek(file, static_cast<int64_t>(start), 0);
                Bytes buffer(amount);
                uint32_t got = 0;
                ASSERT_TRUE(ArcFileReadFile(file, buffer.data(), amount, &got));
                // A read near the end is cut short: for 5000 bytes, start 4097 and amount 4096, it
                // gives 903.
                const size_t want = std::min<size_t>(amount, size - start);
                ASSERT_EQ(got, want) << start << " " << amount;
                EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + got, expected.m_data.begin() + start))
                    << start << " " << amount;
                // A seek by 0 from the current position (origin 1) reports where the read left
                // off, which must be right after the bytes it returned.
                EXPECT_EQ(HArcFile::Seek(file, 0, 1), static_cast<int64_t>(start + got));
            }
        }
        HArcFile::Release(file);
    }
    EXPECT_TRUE(ArcFileCloseArchive(archive));
}

}  // namespace
}  // namespace FilesTest
