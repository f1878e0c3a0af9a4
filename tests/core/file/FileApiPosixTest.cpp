// The file API's composite functions over the system's own disk layer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/error/ErrorState.h"
#include "core/file/File.h"
#include "tests/core/file/FileStackFakes.h"
#include "tests/support/TempDir.h"

namespace File = Korvanta::File;
namespace fs = std::filesystem;

namespace {

// Runs the public file functions against real files in a temporary directory. Members are
// destroyed in reverse order, so the directory goes before the stack guard does.
class PosixApi : public ::testing::Test {
protected:
    KvTest::ProcessStack m_stack;  // a fresh head: the first call builds the disk layer
    KvTest::TempDir m_dir;
};

TEST_F(PosixApi, ReadExactFailsOnAShortReadAtTheEnd) {
    const std::string path = m_dir / "data";
    std::ofstream(path, std::ios::binary) << std::string(200, 'd');
    File::FileHandle* handle = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), File::kModeReadExisting, &handle));
    char buffer[100];
    File::SetLastError(0);
    // The file has 200 bytes, so a read of 100 at offset 190 finds just 10. The error code was
    // zeroed first so that a leftover value cannot pass the next check.
    EXPECT_FALSE(File::ReadExact(handle, buffer, 190, 100, 0));
    EXPECT_EQ(File::GetLastError(), File::kErrorEndOfFile);
    EXPECT_TRUE(File::ReadExact(handle, buffer, 100, 100, 0));
    uint32_t count = 0;
    // The count goes in as 0, so this asks for no bytes and must still succeed.
    EXPECT_TRUE(File::ReadSequential(handle, buffer, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(File::Close(handle));
}

TEST_F(PosixApi, DirectoryHoldingOnlyALinkIsNotEmpty) {
    fs::create_directory(m_dir / "links");
    EXPECT_TRUE(File::IsDirectoryEmpty((m_dir / "links").c_str()));
    // The link's target does not exist, so a check that followed links would find nothing; the
    // entry itself has to count.
    fs::create_symlink("/nonexistent-target", m_dir / "links/dangling");
    EXPECT_FALSE(File::IsDirectoryEmpty((m_dir / "links").c_str()));
}

TEST_F(PosixApi, FastPreallocationLeavesNoStaleCachedSize) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "fast preallocation is for the super-user";
    }
    const std::string path = m_dir / "grow";
    File::FileHandle* handle = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), File::kModeCreateReadWrite | File::kOpenPreallocateFast, &handle));
    // Asking for the size before growing the file gives the handle a chance to remember 0, which
    // the later check would then expose.
    EXPECT_EQ(File::GetFileInfoPtr(handle)->m_size, 0u);
    File::PreallocationRequest request;
    request.m_size = 65536;
    ASSERT_TRUE(File::Preallocate(handle, &request));
    EXPECT_EQ(request.m_status, File::kPreallocFast);
    EXPECT_EQ(File::GetFileInfoPtr(handle)->m_size, 65536u);
    EXPECT_TRUE(File::Close(handle));
}

TEST_F(PosixApi, SlowPreallocationAndDirectoryCreationOnDisk) {
    const std::string path = m_dir / "a/b/slow";
    ASSERT_TRUE(File::CreateDirectoryForPath(path.c_str()));
    File::PreallocationRequest request;
    // Not a whole number of 64 KiB blocks: 18 of them leave 20352 bytes, so the exact size below
    // also proves the tail was written.
    request.m_size = 1200000;
    EXPECT_TRUE(File::CreateFilePreallocated(path.c_str(), File::kModeCreateReadWrite | File::kOpenPreallocateSlow,
                                             &request));
    EXPECT_EQ(request.m_status, File::kPreallocWritten);
    EXPECT_EQ(fs::file_size(path), 1200000u);
    EXPECT_EQ(fs::status(m_dir / "a").permissions() & fs::perms::others_write, fs::perms::none);
}

}  // namespace
