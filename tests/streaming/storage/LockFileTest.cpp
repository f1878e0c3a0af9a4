// Lock files and the second user of a partial file: the kernel's lock
// decides, whatever the lock file's age; a stale unheld lock file is taken
// over; a second process reads present blocks but its bitfield stays in memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "core/error/ErrorState.h"
#include "platform/FileIdentity.h"
#include "streaming/storage/LockFile.h"
#include "streaming/storage/PartialFile.h"
#include "tests/streaming/storage/StorageTestSupport.h"

namespace {

using Korvanta::File::LockFileHolder;
using Korvanta::Storage::PartialFile;
using namespace KvStorageTest;

constexpr int32_t kBlock = 16384;

class LockFileTest : public ::testing::Test {
protected:
    // The error chain outlives a test, so records left by a refused lock are dropped here before
    // the next one runs.
    void TearDown() override { Korvanta::File::SetErrorChain(nullptr); }

    KvTest::FakeClock m_clock;
    KvTest::TempDir m_dir;
    std::string m_lock = m_dir / "data.bin.lock";
};

TEST_F(LockFileTest, OneHolderAtATimeAndReleaseRemovesTheFile) {
    LockFileHolder first;
    ASSERT_TRUE(Korvanta::Storage::TakeLock(&first, m_lock.c_str()));
    // With close-on-exec set, a program started from this process does not inherit the descriptor
    // and so cannot keep the lock held.
    EXPECT_TRUE(fcntl(first.m_handle->m_descriptor, F_GETFD) & FD_CLOEXEC);

    Korvanta::File::SetErrorChain(nullptr);
    LockFileHolder second;
    EXPECT_FALSE(Korvanta::Storage::TakeLock(&second, m_lock.c_str()));
    const auto* record = Korvanta::File::GetErrorChain();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->m_code, 3);
    EXPECT_EQ(record->m_origin, 2);
    EXPECT_EQ(std::string(record->m_message), "CreateLockFile - Fail to create lock: " + m_lock);
    EXPECT_EQ(Korvanta::File::GetLastError(), 3);

    Korvanta::Storage::ReleaseLock(&first);
    EXPECT_FALSE(std::filesystem::exists(m_lock));
    // The refused TakeLock left the path in the holder, which is why RetakeLock needs no path
    // here.
    EXPECT_TRUE(Korvanta::Storage::RetakeLock(&second));
    Korvanta::Storage::ReleaseLock(&second);
}

TEST_F(LockFileTest, AHeldLockIsHeldHoweverOldItsFileIs) {
    LockFileHolder holder;
    ASSERT_TRUE(Korvanta::Storage::TakeLock(&holder, m_lock.c_str()));
    AgeFile(m_lock, 3600);
    LockFileHolder other;
    // A holder with a path but no handle is the state of a user whose lock was refused, and that
    // is what a later retake starts from.
    other.m_path = m_lock;
    Korvanta::Storage::RetakeLockIfStale(&other);
    EXPECT_TRUE(other.IsMissing());
    Korvanta::Storage::ReleaseLock(&holder);
}

TEST_F(LockFileTest, AnUnheldLockFileIsTakenOnceItIsStale) {
    WriteAll(m_lock, {});
    AgeFile(m_lock, 10);
    LockFileHolder other;
    other.m_path = m_lock;
    Korvanta::Storage::RetakeLockIfStale(&other);
    EXPECT_TRUE(other.IsMissing());  // touched 10 seconds ago: its holder may be busy
    // The age limit lies between the 10 seconds refused above and the 51 taken here.
    AgeFile(m_lock, 51);
    Korvanta::Storage::RetakeLockIfStale(&other);
    EXPECT_FALSE(other.IsMissing());
    Korvanta::Storage::ReleaseLock(&other);
}

TEST_F(LockFileTest, ALockOnAReplacedFileIsNoLock) {
    const int fd = open(m_lock.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(Korvanta::Platform::PathNamesDescriptor(m_lock.c_str(), fd));
    // The descriptor still refers to the unlinked file while the path now names a new one. A lock
    // on the old file would not keep out anyone who opens the path, so path and descriptor have to
    // be compared.
    unlink(m_lock.c_str());
    WriteAll(m_lock, {});
    EXPECT_FALSE(Korvanta::Platform::PathNamesDescriptor(m_lock.c_str(), fd));
    close(fd);
}

class SecondUserTest : public LockFileTest {
protected:
    std::unique_ptr<PartialFile> Open() {
        return std::unique_ptr<PartialFile>(PartialFile::Open(nullptr, m_path.c_str(), kSize, 1, nullptr));
    }
    // Four blocks of data. The bitfield follows them in the file, so the byte at kSize holds one
    // bit per block, block 0 lowest.
    static constexpr int64_t kSize = 4 * kBlock;
    std::string m_path = m_dir / "data.bin";
};

TEST_F(SecondUserTest, AnotherProcessReadsButDoesNotWriteTheBitfield) {
    auto owner = Open();
    ASSERT_TRUE(owner);
    std::vector<uint8_t> block(kBlock, 0x33);
    ASSERT_TRUE(owner->WriteBlocks(block.data(), 0, kBlock));
    // Flushed before the fork, because the child opens the file itself and learns from the disk
    // that block 0 is present.
    ASSERT_TRUE(owner->FlushBitfield());

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child reports through its exit code which check failed, since a failed expectation
        // recorded in the child would not reach the parent's test result.
        int result = 0;
        {
            auto second = Open();
            std::vector<uint8_t> back(kBlock);
            if (!second) {
                result = 1;
            } else if (!second->IsLockMissing()) {
                result = 2;
            } else if (!second->Read(back.data(), 0, kBlock) || back != block) {
                result = 3;
            } else if (second->Read(back.data(), kBlock, kBlock)) {
                result = 4;
            } else if (!second->WriteBlocks(block.data(), kBlock, kBlock) || !second->FlushBitfield() ||
                       !second->IsRangeLocal(kBlock, kBlock)) {
                result = 5;
            }
        }
        // Leaves without running destructors, so the child's copy of owner does not release the
        // parent's lock. The child's own file was already closed at the end of the inner scope.
        _exit(result);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Just the bit of block 0. Had the child's write to block 1 been recorded too, the byte would
    // be 0x03.
    EXPECT_EQ(ReadAll(m_path)[kSize], 0x01);  // the second process's bit never reached the disk
    EXPECT_TRUE(std::filesystem::exists(m_path + ".lock"));
}

TEST_F(SecondUserTest, TheSecondUserTakesOverOnceTheOwnerIsGone) {
    auto owner = Open();
    ASSERT_TRUE(owner);
    auto second = Open();  // another open file, so the kernel refuses its lock as for another process
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->IsLockMissing());
    std::vector<uint8_t> block(kBlock, 0x44);
    // The write itself succeeds without the lock; block 2 is noted in memory as bit 2, value 0x04.
    ASSERT_TRUE(second->WriteBlocks(block.data(), 2 * kBlock, kBlock));
    m_clock.AdvanceMs(30000);
    ASSERT_TRUE(second->FlushBitfield());
    // The flush reports success but leaves the disk alone, as the owner still holds the lock even
    // after 30 seconds.
    EXPECT_EQ(ReadAll(m_path)[kSize], 0x00);

    owner.reset();
    EXPECT_FALSE(std::filesystem::exists(m_path + ".lock"));
    second->MarkRemote(0, 1);  // something to flush
    // This flush finds the lock free, takes it and writes the whole bitfield, including the bit
    // for block 2 that was kept in memory since the earlier flush.
    ASSERT_TRUE(second->FlushBitfield());
    EXPECT_FALSE(second->IsLockMissing());
    EXPECT_EQ(ReadAll(m_path)[kSize], 0x04);
}

}  // namespace
