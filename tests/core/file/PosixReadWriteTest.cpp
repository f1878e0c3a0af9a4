// Reading, writing, sizes, positions, flushing and file information on the
// disk, with the error codes each failure leaves.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "core/file/File.h"
#include "core/file/FileStackPosix.h"
#include "tests/core/file/PosixTestSupport.h"
#include "tests/support/TempDir.h"

using namespace Korvanta;
using KvTest::ClearErrors;
using KvTest::LastMessage;

namespace {

// Drives the File functions against real files in a temporary folder and checks both the answers
// and the error state they leave on the thread. A test starts with an open handle on a fresh file,
// acts through it, then compares the handle's cached information with what stat or a separate read
// of the disk reports. Codes stay set until cleared, so the error state is wiped before a step
// whose code matters. Two tests need requests that they build by hand, and send them down the
// chain that File::GetFileStack fills in.
bool DispatchOnProcessStack(FileStackRequest* request) {
    FileStackCell chain;
    File::GetFileStack(&chain);
    return FileStack::Dispatch(&chain, request);
}

// Offsets and sizes expected in the tests derive from the 100 bytes of 'x' written here.
class PosixReadWriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearErrors();
        m_path = m_dir / "data";
        KvTest::WriteText(m_path, std::string(100, 'x'));
        // A failed assertion here skips the test body but still runs TearDown, which is why
        // TearDown checks the handle for null.
        ASSERT_TRUE(File::Open(m_path.c_str(), 0x1003, &m_handle));
    }
    void TearDown() override {
        if (m_handle) {
            File::Close(m_handle);
        }
    }

    KvTest::TempDir m_dir;
    std::string m_path;
    File::FileHandle* m_handle = nullptr;
};

TEST_F(PosixReadWriteTest, ReadPastTheEndAnswersTrueWithTheBytesThereAndCode7) {
    char buffer[100];
    uint32_t count = 100;
    // The count goes in as the bytes wanted and comes back as the bytes read: from offset 90 of
    // 100 only 10 remain.
    EXPECT_TRUE(File::Read(m_handle, buffer, 90, &count, 0));
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(File::GetLastError(), File::kErrorEndOfFile);
    // Searching backwards from index 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(LastMessage().rfind("Posix Read (", 0), 0u);
    EXPECT_NE(LastMessage().find(") - End of File - " + m_path), std::string::npos);
    // The same range fails here because a short read is not enough for ReadExact.
    EXPECT_FALSE(File::ReadExact(m_handle, buffer, 90, 100, 0));

    ClearErrors();
    count = 0;
    // Asking for nothing is not an end-of-file condition, so no code is set.
    EXPECT_TRUE(File::Read(m_handle, buffer, 0, &count, 0));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(File::GetLastError(), 0);

    // Sequential reads use and move the descriptor's position.
    ASSERT_TRUE(File::SetPosition(m_handle, 95, File::kFromStart));
    // The position goes from 95 to 98 with this read.
    count = 3;
    EXPECT_TRUE(File::ReadSequential(m_handle, buffer, &count));
    EXPECT_EQ(count, 3u);
    count = 3;
    // Offset -1 means the current position, so bytes 98 and 99 are all that is left for a request
    // of 3.
    EXPECT_TRUE(File::Read(m_handle, buffer, -1, &count, 0));
    EXPECT_EQ(count, 2u);
}

TEST_F(PosixReadWriteTest, WritesMarkTheCachedInformationStale) {
    uint32_t count = 0;
    // An empty write changes nothing on disk, so the cached information stays valid.
    EXPECT_TRUE(File::Write(m_handle, "", 0, &count, 0));
    EXPECT_EQ(m_handle->m_infoValid, 1);

    count = 5;
    EXPECT_TRUE(File::Write(m_handle, "hello", 100, &count, 0));
    EXPECT_EQ(count, 5u);
    // This must be checked before GetFileInfoPtr, which rereads the stale information and sets the
    // flag again.
    EXPECT_EQ(m_handle->m_infoValid, 0);
    EXPECT_EQ(File::GetFileInfoPtr(m_handle)->m_size, 105u);
    EXPECT_EQ(m_handle->m_infoValid, 1);
    EXPECT_EQ(KvTest::ReadText(m_path).substr(100), "hello");

    // Overwriting two bytes at the start must leave the third, 'x', as it was.
    ASSERT_TRUE(File::SetPosition(m_handle, 0, File::kFromStart));
    count = 2;
    EXPECT_TRUE(File::WriteSequential(m_handle, "ab", &count));
    EXPECT_EQ(KvTest::ReadText(m_path).substr(0, 3), "abx");
}

TEST_F(PosixReadWriteTest, SizePositionAndTheirOrigins) {
    ASSERT_TRUE(File::SetSize(m_handle, 40, File::kFromStart));
    EXPECT_EQ(File::GetFileInfoPtr(m_handle)->m_size, 40u);
    // A negative distance from the end shrinks the file: 40 - 10 = 30. Each resize also leaves the
    // position at the new end, which the next step relies on: 30 + 20 = 50.
    ASSERT_TRUE(File::SetSize(m_handle, -10, File::kFromEnd));
    EXPECT_EQ(File::GetFileInfoPtr(m_handle)->m_size, 30u);
    ASSERT_TRUE(File::SetSize(m_handle, 20, File::kFromCurrent));  // the position is at 30
    EXPECT_EQ(File::GetFileInfoPtr(m_handle)->m_size, 50u);
    int64_t position = 0;
    ASSERT_TRUE(File::GetPosition(m_handle, &position));
    EXPECT_EQ(position, 50);

    ClearErrors();
    // A target before the start of the file is refused for positions and sizes alike.
    EXPECT_FALSE(File::SetPosition(m_handle, -100, File::kFromStart));
    EXPECT_EQ(File::GetLastError(), File::kErrorFileOperation);
    EXPECT_FALSE(File::SetSize(m_handle, -100, File::kFromStart));
    EXPECT_EQ(File::GetLastError(), File::kErrorFileOperation);
}

TEST_F(PosixReadWriteTest, WriteFailuresCarryTheSystemError) {
    File::FileHandle* full = nullptr;
    // Linux's /dev/full refuses writes with ENOSPC, which gives a full disk without filling one.
    ASSERT_TRUE(File::Open("/dev/full", 0x100A, &full));
    uint32_t count = 4;
    EXPECT_FALSE(File::Write(full, "data", -1, &count, 0));
    // A failed write reports errno plus 100, here 28 + 100 = 128, while the system error keeps the
    // plain 28.
    EXPECT_EQ(File::GetLastError(), ENOSPC + 100);
    EXPECT_EQ(File::GetLastSystemError(), ENOSPC);
    EXPECT_EQ(LastMessage(), "Posix Write (28) - /dev/full");

    // A flush the device refuses sets the code too.
    ClearErrors();
    // The device does not support syncing, hence EINVAL. Unlike a write, a flush reports the
    // general file operation code instead of errno plus 100.
    EXPECT_FALSE(File::Flush(full));
    EXPECT_EQ(File::GetLastError(), File::kErrorFileOperation);
    EXPECT_EQ(File::GetLastSystemError(), EINVAL);
    File::Close(full);

    EXPECT_TRUE(File::Flush(m_handle));
    EXPECT_TRUE(File::SetCacheMode(m_handle, File::kOpenNoCache));
    EXPECT_TRUE(File::SetCacheMode(m_handle, 0));
}

TEST_F(PosixReadWriteTest, UnusedCodeAndSparseOperations) {
    FileStackRequest unused(FileStackCode::kUnused12);
    EXPECT_FALSE(DispatchOnProcessStack(&unused));
    EXPECT_EQ(File::GetLastError(), File::kErrorUnsupported);

    ClearErrors();
    // The sparse operations answer false without setting a code, so callers have to look at the
    // return value.
    EXPECT_FALSE(File::IsSparseSupported("/"));
    EXPECT_FALSE(File::SetSparse(m_handle, true));
    EXPECT_FALSE(File::SetZeroRange(m_handle, 0, 10));
    EXPECT_EQ(File::GetLastError(), 0);
}

TEST_F(PosixReadWriteTest, FileInformationOfPathsAndHandles) {
    File::FileInfo info{};
    ASSERT_TRUE(File::GetFileInfoByPath(m_path.c_str(), &info));
    // A lookup by path leaves the name null, whereas a handle's own information points at its
    // path, as checked at the end of this test.
    EXPECT_EQ(info.m_name, nullptr);
    EXPECT_EQ(info.m_size, 100u);
    EXPECT_EQ(info.m_size2, 100u);
    EXPECT_EQ(info.m_attributes, File::kAttributeFile);
    EXPECT_EQ(info.m_type, File::kPathFile);
    EXPECT_EQ(info.m_regularFile, 1);
    struct stat st {};
    ASSERT_EQ(stat(m_path.c_str(), &st), 0);
    EXPECT_EQ(info.m_modificationTime, Time::FromUnixTime64(st.st_mtime));
    EXPECT_EQ(info.m_otherTime, info.m_modificationTime);

    ASSERT_TRUE(File::GetFileInfoByPath(m_dir.Path().c_str(), &info));
    EXPECT_EQ(info.m_attributes, File::kAttributeDirectory);
    EXPECT_EQ(info.m_type, File::kPathDirectory);
    // A device counts as a file because it is not a directory; only m_regularFile tells it from a
    // file on disk.
    ASSERT_TRUE(File::GetFileInfoByPath("/dev/null", &info));
    EXPECT_EQ(info.m_type, File::kPathFile);
    EXPECT_EQ(info.m_regularFile, 0);

    ClearErrors();
    EXPECT_FALSE(File::GetFileInfoByPath((m_dir / "missing").c_str(), &info));
    EXPECT_EQ(File::GetLastError(), File::kErrorFileOperation);

    EXPECT_EQ(File::GetPathType(m_path.c_str()), File::kPathFile);
    EXPECT_EQ(File::GetPathType(m_dir.Path().c_str()), File::kPathDirectory);
    EXPECT_EQ(File::GetPathType((m_dir / "missing").c_str()), File::kPathMissing);

    const File::FileInfo* own = File::GetFileInfoPtr(m_handle);
    // The pointer leads into the handle itself, so it must not be used after the handle is closed.
    EXPECT_EQ(own, &m_handle->m_info);
    EXPECT_STREQ(own->m_name, m_path.c_str());
}

TEST_F(PosixReadWriteTest, ModificationTimesAreWholeSecondsClampedTo32Bits) {
    struct Case {
        Time::Timestamp set;
        int64_t unixSeconds;
    };
    // Timestamps count nanoseconds from 2000-01-01, which is Unix second 946684800. The lowest
    // 32-bit second is therefore -2147483648 - 946684800 = -3094168448, and the third case lies 5
    // nanoseconds below it. The fifth lies just past one second above the highest, 1200798847.
    const Case cases[] = {
        {Time::FromUnixTime64(1262304000) + 999999999, 1262304000},  // sub-seconds dropped
        {Time::FromUnixTime64(0), 0},
        {-3094168448000000000 - 5, INT32_MIN},  // before 1901-12-13
        {INT64_MIN, INT32_MIN},
        {1200798848000000000 + 7, INT32_MAX},  // after 2038-01-19
        {INT64_MAX, INT32_MAX},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(File::SetModificationTime(m_handle, c.set));
        struct stat st {};
        ASSERT_EQ(stat(m_path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, c.unixSeconds) << c.set;
        EXPECT_EQ(st.st_atime, c.unixSeconds) << c.set;
        // The handle keeps the exact value it was given, so it can differ from the clamped whole
        // second that a lookup by path reads back.
        EXPECT_EQ(m_handle->m_info.m_modificationTime, c.set);
        File::FileInfo info{};
        ASSERT_TRUE(File::GetFileInfoByPath(m_path.c_str(), &info));
        EXPECT_EQ(info.m_modificationTime, Time::FromUnixTime64(c.unixSeconds));
    }
}

TEST_F(PosixReadWriteTest, ReadOnlyAttributeGivesAndTakesOnlyTheOwnersWrite) {
    ASSERT_EQ(chmod(m_path.c_str(), 0664), 0);
    // Setting the attribute takes the group's write bit along with the owner's: 0664 becomes 0444.
    // Clearing it gives back the owner's alone, so the mode ends at 0644 and not at 0664.
    ASSERT_TRUE(File::SetReadOnly(m_path.c_str(), File::kAttributeReadOnly));
    EXPECT_EQ(KvTest::ModeOf(m_path), 0444);
    ASSERT_TRUE(File::SetReadOnly(m_path.c_str(), 0));
    EXPECT_EQ(KvTest::ModeOf(m_path), 0644);

    // Never through a link.
    std::string link = m_dir / "link";
    ASSERT_EQ(symlink(m_path.c_str(), link.c_str()), 0);
    EXPECT_FALSE(File::SetReadOnly(link.c_str(), File::kAttributeReadOnly));
    EXPECT_EQ(KvTest::ModeOf(m_path), 0644);

    // The modification time is applied, then the missing path fails the call.
    FileStackRequest request(FileStackCode::kSetFileInfo);
    File::FileInfo info{};
    info.m_modificationTime = Time::FromUnixTime64(1000000000);
    request.m_info = &info;
    request.m_handle = m_handle;
    // The request stores a bare pointer, so the string needs a name to outlive the dispatch.
    std::string missing = m_dir / "missing";
    request.m_path = missing.c_str();
    request.m_setMask = File::kSetModificationTime | File::kSetReadOnly;
    EXPECT_FALSE(DispatchOnProcessStack(&request));
    // A bit is cleared once its change is applied, so what remains names the part that failed. The
    // time already set is not rolled back.
    EXPECT_EQ(request.m_setMask, File::kSetReadOnly);
    struct stat st {};
    ASSERT_EQ(stat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
}

TEST_F(PosixReadWriteTest, ModeWithSecondWriteBitRereadsEveryTime) {
    File::FileHandle* fresh = nullptr;
    ASSERT_TRUE(File::Open(m_path.c_str(), 0x1009, &fresh));
    EXPECT_EQ(File::GetFileInfoPtr(fresh)->m_size, 100u);
    // Truncating rewrites the same file in place, so both handles still refer to it.
    KvTest::WriteText(m_path, "short");  // changed behind the handle's back
    EXPECT_EQ(File::GetFileInfoPtr(fresh)->m_size, 5u);
    EXPECT_EQ(File::GetFileInfoPtr(m_handle)->m_size, 100u);  // cached until it writes
    File::Close(fresh);
}

}  // namespace
