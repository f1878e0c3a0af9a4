// The public header alone is enough for a caller above the library: an
// archive opened, a file found, read, sized and loaded, and everything
// closed again, with nothing but archive/ArcFile.h included from the library.
#include "archive/ArcFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/iostack/HArcFile.h"
#include "core/memory/Memory.h"
#include "testbed/archive/ArchiveFixtureWriter.h"
#include "tests/support/TempDir.h"

namespace {

// Writes a small archive to a temporary folder and takes it through the public calls in the order
// a caller would use them, checking results and error codes. The test bytes follow a fixed pattern
// that repeats every 256 bytes, so the file compresses well and a misplaced byte shows up in the
// comparison.
std::vector<uint8_t> Bytes(size_t size) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return data;
}

TEST(ArcFileHeader, ACallerOpensReadsSizesLoadsAndCloses) {
    KvTest::TempDir dir;
    const std::vector<uint8_t> data = Bytes(9000);
    KvTest::ArchiveFixtureWriter writer;
    writer.AddFile("Data\\file.bin", data, KvTest::FixtureFlags::kCompressed);
    const std::string path = dir / "api.vsa";
    writer.WriteFile(path);

    ArchiveHandle archive = kNullArchiveHandle;
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, 0, &archive));
    HArcFile* file = nullptr;
    ASSERT_EQ(ArcFileOpenFile(archive, "Data\\file.bin", 0, &file), kOpenedArchivedFile);
    EXPECT_EQ(ArcFileGetFileSize(file), int64_t(data.size()));
    std::vector<uint8_t> read(data.size());
    uint32_t got = 0;
    EXPECT_TRUE(ArcFileReadFile(file, read.data(), uint32_t(read.size()), &got));
    EXPECT_EQ(got, data.size());
    EXPECT_EQ(read, data);
    // The file is released before its archive is closed.
    HArcFile::Release(file);

    void* loaded = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(ArcFileLoadFile(archive, "Data\\file.bin", &loaded, &size, 1, 0));
    EXPECT_EQ(size, data.size());
    // The reported size leaves out one zero byte that follows the data, so the buffer holds at
    // least 9001 bytes for a file of 9000.
    EXPECT_EQ(static_cast<uint8_t*>(loaded)[size], 0);
    Korvanta::Memory::Free(loaded);

    EXPECT_EQ(ArcFileOpenFile(archive, "missing.bin", 0, &file), kOpenedNothing);
    EXPECT_EQ(Korvanta::Vessa::GetLastError(), ARCFILE_ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(ArcFileCloseArchive(archive));
    // The first close ended the handle's life, so a second one is refused with an error.
    EXPECT_FALSE(ArcFileCloseArchive(archive));
    EXPECT_EQ(Korvanta::Vessa::GetLastError(), ARCFILE_ERROR_INVALID_HANDLE);
}

}  // namespace
