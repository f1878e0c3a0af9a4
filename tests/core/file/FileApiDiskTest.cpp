// The file API's composite functions on real files in a temporary folder:
// preallocation, directory creation for a path, the empty-directory test and
// the age of lock files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/error/ErrorState.h"
#include "core/file/LockFileHolder.h"
#include "platform/FileSpace.h"
#include "platform/PlatformTesting.h"
#include "tests/core/file/FileStackFakes.h"
#include "tests/core/file/MiniDisk.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TempDir.h"

using namespace KvTest;
namespace File = Korvanta::File;
namespace fs = std::filesystem;

namespace {

// Runs the file API on real files through the MiniDisk layer, which the fixture installs along
// with a temporary folder. For preallocation the mode bits choose the way: 0x2000 allows the fast
// reservation, 0x4000 the slow writing of zeros, and with both the fast way is tried first. The
// request carries size, chunk size and callback in, and the outcome back in its status. Lock files
// are aged against a fake wall clock, and the last test does this without the fixture.
class DiskApi : public ::testing::Test {
protected:
    void TearDown() override {
        // Removes the replacement some tests install, which would otherwise stay in force for
        // later tests.
        Korvanta::Platform::SetReserveFileSpaceForTesting(nullptr);
        // Failed and cancelled calls count too: each must close the handle it opened.
        EXPECT_EQ(MiniDiskOpenHandles(), 0);
    }
    void WriteFile(const std::string& path, size_t size) {
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    }
    bool ErrorChainHas(const char* text) {
        const File::ErrorRecord* chain = File::GetErrorChain();
        // The head's text includes the older records, so a message is found even when a later
        // error was pushed on top of it.
        return chain && chain->m_text && std::string(chain->m_text).find(text) != std::string::npos;
    }

    ProcessStack m_stack{&MiniDisk};
    TempDir m_dir;
};

TEST_F(DiskApi, CreatePreallocatedWithoutPreallocationOnlyCreates) {
    File::PreallocationRequest request;
    request.m_size = 5000;
    const std::string path = m_dir / "plain";
    // Mode 0x407 has neither preallocation bit, so the requested 5000 bytes are ignored and the
    // file stays empty.
    EXPECT_TRUE(File::CreateFilePreallocated(path.c_str(), 0x407, &request));
    EXPECT_EQ(request.m_status, File::kPreallocCreatedOnly);
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_TRUE(File::CreateFilePreallocated(path.c_str(), 0x407, nullptr));

    const std::string missing = m_dir / "no/such/folder/file";
    // Parent folders are not created. The request is used again, so its status must change from
    // the earlier success to failure.
    EXPECT_FALSE(File::CreateFilePreallocated(missing.c_str(), 0x407, &request));
    EXPECT_EQ(request.m_status, File::kPreallocFailed);
}

TEST_F(DiskApi, SlowPreallocationWritesZerosInChunksAndReportsProgress) {
    const std::string path = m_dir / "slow";
    WriteFile(path, 100);
    File::PreallocationRequest request;
    request.m_size = 2500000;
    request.m_chunkSize = 10;  // raised to the smallest chunk, 1,000,000
    std::vector<uint64_t> progress;
    request.m_context = &progress;
    request.m_progress = [](uint64_t done, void* context) {
        static_cast<std::vector<uint64_t>*>(context)->push_back(done);
        // True means go on; false cancels, as a later test shows.
        return true;
    };
    EXPECT_TRUE(File::PreallocatePath(path.c_str(), 0x4007, &request));
    EXPECT_EQ(request.m_status, File::kPreallocWritten);
    EXPECT_EQ(fs::file_size(path), 2500000u);
    // Progress is the file size reached, not the bytes written. It starts from the 100 existing
    // bytes: 100 + 1,000,000 = 1,000,100, then 2,000,100, and the last chunk is cut to 499,900 to
    // end exactly at 2,500,000.
    EXPECT_EQ(progress, (std::vector<uint64_t>{1000100, 2000100, 2500000}));
    std::ifstream in(path, std::ios::binary);
    std::string head(101, '\0');
    in.read(head.data(), 101);
    EXPECT_EQ(head, std::string(100, 'x') + '\0');  // existing bytes kept, zeros after
}

TEST_F(DiskApi, SlowPreallocationShrinksALargerFileWithoutWriting) {
    const std::string path = m_dir / "big";
    WriteFile(path, 3000);
    File::PreallocationRequest request;
    request.m_size = 1000;
    bool called = false;
    request.m_context = &called;
    // Sets the flag and returns true, so a call would be noticed without cancelling the work.
    request.m_progress = [](uint64_t, void* context) { return *static_cast<bool*>(context) = true; };
    EXPECT_TRUE(File::PreallocatePath(path.c_str(), 0x4007, &request));
    // The status is the same as after writing zeros, although cutting 3000 bytes to 1000 writes
    // none.
    EXPECT_EQ(request.m_status, File::kPreallocWritten);
    EXPECT_EQ(fs::file_size(path), 1000u);
    EXPECT_FALSE(called);
}

TEST_F(DiskApi, CancelledSlowPreallocationStopsAfterOneChunk) {
    const std::string path = m_dir / "cancel";
    File::PreallocationRequest request;
    request.m_size = 3000000;
    request.m_progress = [](uint64_t, void*) { return false; };
    // Cleared so that the text found below can only come from this call.
    File::SetErrorChain(nullptr);
    EXPECT_FALSE(File::PreallocatePath(path.c_str(), 0x4007, &request));
    EXPECT_EQ(request.m_status, File::kPreallocCancelled);
    EXPECT_EQ(File::GetLastError(), File::kErrorUnsupported);
    EXPECT_TRUE(ErrorChainHas("PreallocateSlow - canceled - "));
    // The callback runs after a chunk is written, so one chunk of 1,000,000 bytes is on disk when
    // it says stop. The partial file is left there for the caller to deal with.
    EXPECT_EQ(fs::file_size(path), 1000000u);
}

TEST_F(DiskApi, FastPreallocationReservesTheSizeAsSuperUser) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "fast preallocation is for the super-user";
    }
    const std::string path = m_dir / "fast";
    File::PreallocationRequest request;
    request.m_size = 1 << 20;
    ASSERT_TRUE(File::PreallocatePath(path.c_str(), 0x2007, &request));
    EXPECT_EQ(request.m_status, File::kPreallocFast);
    EXPECT_EQ(fs::file_size(path), 1u << 20);

    File::FileHandle* handle = nullptr;
    ASSERT_TRUE(File::Open(path.c_str(), 0x6007, &handle));
    // The same request now shrinks the file through an open handle, from 1,048,576 bytes to 4096.
    request.m_size = 4096;
    EXPECT_TRUE(File::Preallocate(handle, &request));
    EXPECT_EQ(File::GetFileInfoPtr(handle)->m_size, 4096u);  // the cached size is not stale
    File::Close(handle);
}

TEST_F(DiskApi, UnsupportedReservationFallsToTheSlowWay) {
    // The replacement answers with an error number instead of touching the disk. Unlike its
    // neighbours, this test runs for every user.
    Korvanta::Platform::SetReserveFileSpaceForTesting([](int, uint64_t) { return EOPNOTSUPP; });
    const std::string path = m_dir / "fallback";
    File::PreallocationRequest request;
    request.m_size = 1500000;
    File::SetLastError(0);
    EXPECT_TRUE(File::PreallocatePath(path.c_str(), 0x6007, &request));
    EXPECT_EQ(request.m_status, File::kPreallocWritten);
    // The refused fast attempt leaves no error behind once the slow way has succeeded.
    EXPECT_EQ(File::GetLastError(), 0);
    EXPECT_EQ(fs::file_size(path), 1500000u);

    // Fast only, refused: false without an error code.
    EXPECT_FALSE(File::PreallocatePath(path.c_str(), 0x2007, &request));
    // A caller who allows only the fast way must look at the return value, since the last error
    // stays 0.
    EXPECT_EQ(File::GetLastError(), 0);
}

TEST_F(DiskApi, FailedReservationReportsTheSystemError) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "fast preallocation is for the super-user";
    }
    Korvanta::Platform::SetReserveFileSpaceForTesting([](int, uint64_t) { return ENOSPC; });
    const std::string path = m_dir / "full";
    File::PreallocationRequest request;
    request.m_size = 4096;
    File::SetErrorChain(nullptr);
    EXPECT_FALSE(File::PreallocatePath(path.c_str(), 0x2007, &request));
    // The last error is the system's number plus 100, and the bare number is kept in the system
    // word.
    EXPECT_EQ(File::GetLastError(), ENOSPC + 100);
    EXPECT_EQ(File::GetLastSystemError(), ENOSPC);
    EXPECT_TRUE(ErrorChainHas("PreallocateFast/Posix - preallocate - "));
}

TEST_F(DiskApi, PreallocationOpenFailureAndMissingBits) {
    File::PreallocationRequest request;
    request.m_size = 10;
    const std::string path = m_dir / "none/here";
    File::SetErrorChain(nullptr);
    EXPECT_FALSE(File::PreallocatePath(path.c_str(), 0x2007, &request));
    EXPECT_EQ(File::GetLastError(), File::kErrorOpenFailed);
    EXPECT_TRUE(ErrorChainHas("PreallocateFast/Posix - open - "));
    // Mode 0x7 names no way to preallocate, and the next call has no request; both are refused,
    // whereas CreateFilePreallocated accepts either.
    EXPECT_FALSE(File::PreallocatePath((m_dir / "x").c_str(), 0x7, &request));
    EXPECT_FALSE(File::PreallocatePath((m_dir / "x").c_str(), 0x4007, nullptr));

    File::FileHandle* handle = nullptr;
    ASSERT_TRUE(File::Open((m_dir / "x").c_str(), 0x407, &handle));
    EXPECT_FALSE(File::Preallocate(handle, &request));  // opened without either bit
    File::Close(handle);
}

TEST_F(DiskApi, CreateDirectoryForPath) {
    // A name without a folder part needs no directory, so this succeeds and creates nothing.
    EXPECT_TRUE(File::CreateDirectoryForPath("bare-name"));
    EXPECT_FALSE(fs::exists("bare-name"));

    const std::string deep = m_dir / "one/two/file.txt";
    // The last part is taken as the file's name, so only the folders before it are made, including
    // missing parents.
    EXPECT_TRUE(File::CreateDirectoryForPath(deep.c_str()));
    EXPECT_TRUE(fs::is_directory(m_dir / "one/two"));
    EXPECT_TRUE(File::CreateDirectoryForPath(deep.c_str()));  // already there

    WriteFile(m_dir / "blocker", 1);
    const std::string blocked = m_dir / "blocker/file.txt";
    EXPECT_FALSE(File::CreateDirectoryForPath(blocked.c_str()));  // a plain file is no folder

    const std::string tooLong = (m_dir / "") + std::string(1100, 'a') + "/file";
    File::SetLastError(0);
    EXPECT_FALSE(File::CreateDirectoryForPath(tooLong.c_str()));
    // The code was zeroed first, so it must come from refusing the long path.
    EXPECT_EQ(File::GetLastError(), File::kErrorFileOperation);
}

TEST_F(DiskApi, IsDirectoryEmpty) {
    EXPECT_TRUE(File::IsDirectoryEmpty(m_dir.Path().c_str()));
    // False does not prove that there are entries: a missing folder gives the same answer.
    EXPECT_FALSE(File::IsDirectoryEmpty((m_dir / "missing").c_str()));
    fs::create_directory(m_dir / "sub");
    // A subfolder counts as an entry even when it is empty itself.
    EXPECT_FALSE(File::IsDirectoryEmpty(m_dir.Path().c_str()));
    EXPECT_TRUE(File::IsDirectoryEmpty((m_dir / "sub").c_str()));
}

TEST_F(DiskApi, LockFileAgeUsesWallClockSecondsLikeTouch) {
    constexpr int64_t kStart = 1300000000;  // 2011-03-13
    File::LockFileHolder lock;
    lock.m_path = m_dir / "x.lock";
    EXPECT_TRUE(File::IsOlderThan(&lock, 50));  // no lock file: nobody holds it
    EXPECT_FALSE(File::Touch(&lock));           // not held: nothing to stamp
    ASSERT_TRUE(File::Open(lock.GetPath(), 0x403, &lock.m_handle));
    {
        // The first clock value is 1000 in each clock here, so only the second, the wall clock,
        // can change the age. The block ends this clock before the next one is set.
        FakeClock clock(1000, kStart);
        EXPECT_TRUE(File::Touch(&lock));
        EXPECT_FALSE(File::IsOlderThan(&lock, 0));  // held: never stale
    }
    File::Close(lock.m_handle);
    // The holder is judged by its handle, so it must be cleared after closing. The file stays on
    // disk, which the cases below need, as a missing lock file would count as older.
    lock.m_handle = nullptr;
    EXPECT_TRUE(lock.IsMissing());

    struct Case {
        int64_t secondsLater;
        uint32_t limit;
        bool older;
    };
    // The age must exceed the limit: 50 seconds is not older than 50, but 51 is. A clock set back
    // by an hour gives an age of -3600, which must not wrap round to a huge unsigned value.
    for (const Case& c : {Case{0, 50, false}, Case{50, 50, false}, Case{51, 50, true}, Case{-3600, 50, false},
                          Case{86400, 50, true}}) {
        FakeClock clock(1000, kStart + c.secondsLater);
        EXPECT_EQ(File::IsOlderThan(&lock, c.limit), c.older) << c.secondsLater;
    }
}

// On the POSIX disk layer a file time stops at its last second in January
// 2038: a lock touched after that is live, not stale, yet one left alone
// before it is stale.
TEST(LockFileAgeOnDisk, ALockTouchedAfter2038IsLive) {
    constexpr int64_t kAfter2038 = 2200000000;  // 2039-09-18
    KvTest::TempDir dir;
    File::LockFileHolder lock;
    lock.m_path = dir / "x.lock";
    ASSERT_TRUE(File::Open(lock.GetPath(), File::kModeCreateLockFile, &lock.m_handle));
    {
        // The stamp asked for is 2200000000, but the file can hold at most 2147483647.
        FakeClock clock(1000, kAfter2038);
        EXPECT_TRUE(File::Touch(&lock));
    }
    File::Close(lock.m_handle);
    lock.m_handle = nullptr;
    {
        FakeClock clock(1000, kAfter2038 + 10);
        // Plain subtraction would give 2200000010 - 2147483647 = 52516363 seconds, far above 50,
        // though the touch was 10 seconds ago. A file time at its upper end therefore has to count
        // as live.
        EXPECT_FALSE(File::IsOlderThan(&lock, 50));
    }

    // The file is still there from the first round, and opening it again in this mode must work.
    ASSERT_TRUE(File::Open(lock.GetPath(), File::kModeCreateLockFile, &lock.m_handle));
    {
        FakeClock clock(1000, 2000000000);  // 2033-05-18
        EXPECT_TRUE(File::Touch(&lock));
    }
    File::Close(lock.m_handle);
    lock.m_handle = nullptr;
    FakeClock clock(1000, kAfter2038);
    // The stamp 2000000000 fits and is kept exactly, so the age is 200000000 seconds. A late clock
    // alone does not make a lock live; the file time must be at its end.
    EXPECT_TRUE(File::IsOlderThan(&lock, 50));
}

}  // namespace
