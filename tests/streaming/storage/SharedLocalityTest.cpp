// Shared bitfield segments: first and later users, several forked
// processes, a crashed user, a full segment, a user we may not signal, and
// segments that are not ours; partial files sharing bits through the
// shared-locality factory. Every segment a test names is unlinked at its end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "streaming/storage/BitfieldFactory.h"
#include "streaming/storage/PartialFile.h"
#include "streaming/storage/SharedBitfieldSegment.h"
#include "streaming/storage/SharedLocalityFactory.h"
#include "tests/streaming/storage/StorageTestSupport.h"
#include "tests/support/AsUser.h"

namespace {

using namespace Korvanta::Storage;

constexpr int32_t kLength = 16;

// Removes the segment's name whatever the test's outcome.
class SegmentName {
public:
    explicit SegmentName(const std::string& path, int32_t length = kLength) : m_path(path) {
        SharedBitfieldSegment::MakeSegmentName(path.c_str(), length, &m_name);
    }
    ~SegmentName() { shm_unlink(m_name.c_str()); }
    SegmentName(const SegmentName&) = delete;
    SegmentName& operator=(const SegmentName&) = delete;

    const char* Path() const { return m_path.c_str(); }
    const std::string& Name() const { return m_name; }
    bool Exists() const {
        const int fd = shm_open(m_name.c_str(), O_RDONLY, 0);
        if (fd >= 0) {
            close(fd);
        }
        return fd >= 0;
    }

private:
    std::string m_path;
    std::string m_name;
};

// The test's own view of a segment's header.
struct HeaderView {
    explicit HeaderView(const std::string& name) {
        const int fd = shm_open(name.c_str(), O_RDWR, 0);
        if (fd >= 0) {
            void* address = mmap(nullptr, sizeof(int32_t) * 66, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            m_words = address == MAP_FAILED ? nullptr : static_cast<int32_t*>(address);
            close(fd);
        }
    }
    ~HeaderView() {
        if (m_words != nullptr) {
            munmap(m_words, sizeof(int32_t) * 66);
        }
    }
    int32_t* Slots() const { return m_words + 2; }
    int32_t* m_words = nullptr;
};

int WaitFor(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

class SharedLocalityTest : public ::testing::Test {
protected:
    KvTest::TempDir m_dir;
    SegmentName m_segment{m_dir / "file.bin"};
};

TEST_F(SharedLocalityTest, TwoAttachesInOneProcessShareTheBytes) {
    SharedBitfieldSegment first;
    SharedBitfieldSegment second;
    ASSERT_EQ(first.Attach(m_segment.Path(), kLength), AttachResult::kFirstUser);
    ASSERT_EQ(second.Attach(m_segment.Path(), kLength), AttachResult::kOtherUsers);
    first.Data()[3] = 0x5A;
    EXPECT_EQ(second.Data()[3], 0x5A);
    struct stat st {};
    ASSERT_EQ(stat(("/dev/shm" + m_segment.Name()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    first.Detach();
    EXPECT_TRUE(m_segment.Exists());
    second.Detach();
    EXPECT_FALSE(m_segment.Exists());
}

TEST_F(SharedLocalityTest, SeveralProcessesSeeOneSetOfBits) {
    SharedBitfieldSegment parent;
    ASSERT_EQ(parent.Attach(m_segment.Path(), kLength), AttachResult::kFirstUser);
    parent.Data()[0] = 0x01;
    constexpr int kChildren = 4;
    pid_t children[kChildren];
    for (int i = 0; i < kChildren; ++i) {
        children[i] = fork();
        ASSERT_GE(children[i], 0);
        if (children[i] == 0) {
            int result = 0;
            {
                SharedBitfieldSegment mine;
                if (mine.Attach(m_segment.Path(), kLength) != AttachResult::kOtherUsers) {
                    result = 1;
                } else if ((mine.Data()[0] & 0x01) == 0) {
                    result = 2;
                } else {
                    std::atomic_ref<uint8_t>(mine.Data()[1 + i]).fetch_or(0x80);
                }
                mine.Detach();
            }
            _exit(result);
        }
    }
    for (pid_t child : children) {
        EXPECT_EQ(WaitFor(child), 0);
    }
    for (int i = 0; i < kChildren; ++i) {
        EXPECT_EQ(parent.Data()[1 + i], 0x80);
    }
    HeaderView view(m_segment.Name());
    ASSERT_NE(view.m_words, nullptr);
    EXPECT_EQ(view.m_words[1], 1);  // only the parent's attachment is left
    parent.Detach();
    EXPECT_FALSE(m_segment.Exists());
}

TEST_F(SharedLocalityTest, AUserThatDiedIsClearedAndTheNextIsFirst) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto* segment = new SharedBitfieldSegment;  // never detached: the process dies holding it
        _exit(segment->Attach(m_segment.Path(), kLength) == AttachResult::kFirstUser ? 0 : 1);
    }
    ASSERT_EQ(WaitFor(child), 0);
    SharedBitfieldSegment next;
    EXPECT_EQ(next.Attach(m_segment.Path(), kLength), AttachResult::kFirstUser);
    HeaderView view(m_segment.Name());
    for (int i = 0; i < kSegmentUserSlots; ++i) {
        EXPECT_NE(view.Slots()[i], child);
    }
    next.Detach();
    EXPECT_FALSE(m_segment.Exists());
}

TEST_F(SharedLocalityTest, ADeadLockHolderIsTakenOver) {
    SharedBitfieldSegment first;
    ASSERT_EQ(first.Attach(m_segment.Path(), kLength), AttachResult::kFirstUser);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        _exit(0);
    }
    ASSERT_EQ(WaitFor(child), 0);
    HeaderView view(m_segment.Name());
    view.m_words[0] = child;  // the lock word of a process that is gone
    SharedBitfieldSegment second;
    EXPECT_EQ(second.Attach(m_segment.Path(), kLength), AttachResult::kOtherUsers);
    EXPECT_EQ(view.m_words[0], 0);
    second.Detach();
    first.Detach();
}

TEST_F(SharedLocalityTest, TheSixtyFifthUserFailsToAttach) {
    SharedBitfieldSegment first;
    ASSERT_EQ(first.Attach(m_segment.Path(), kLength), AttachResult::kFirstUser);
    HeaderView view(m_segment.Name());
    ASSERT_NE(view.m_words, nullptr);
    for (int i = 0; i < kSegmentUserSlots; ++i) {
        if (view.Slots()[i] == 0) {
            view.Slots()[i] = 1;  // init: alive for as long as the test runs
        }
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SharedBitfieldSegment late;
        _exit(late.Attach(m_segment.Path(), kLength) == AttachResult::kFailed ? 0 : 1);
    }
    EXPECT_EQ(WaitFor(child), 0);
    // The shared factory then answers none, so the caller keeps a private bitfield.
    SharedLocalityFactory factory;
    for (int i = 0; i < kSegmentUserSlots; ++i) {
        if (view.Slots()[i] == getpid()) {
            view.Slots()[i] = 1;
        }
    }
    EXPECT_EQ(factory.Share(m_segment.Path(), kLength * 8, factory.Create(kLength * 8)), nullptr);
    first.Detach();
}

TEST_F(SharedLocalityTest, AProcessWeMayNotSignalCountsAsAlive) {
    SegmentName own(std::string("/kvtest-nobody") + m_dir.Path().filename().string());
    const int result = KvTest::RunAsUser([&]() {
        SharedBitfieldSegment first;
        if (first.Attach(own.Path(), kLength) != AttachResult::kFirstUser) {
            return 1;
        }
        HeaderView view(own.Name());
        if (view.m_words == nullptr) {
            return 2;
        }
        view.Slots()[40] = 1;  // root's init: kill answers EPERM
        SharedBitfieldSegment second;
        if (second.Attach(own.Path(), kLength) != AttachResult::kOtherUsers || view.Slots()[40] != 1) {
            return 3;
        }
        second.Detach();
        first.Detach();
        return 0;
    });
    EXPECT_EQ(result, 0);
}

TEST_F(SharedLocalityTest, ASegmentThatIsNotOursIsRefused) {
    const int fd = shm_open(m_segment.Name().c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    fchmod(fd, 0666);
    close(fd);
    SharedBitfieldSegment segment;
    EXPECT_EQ(segment.Attach(m_segment.Path(), kLength), AttachResult::kFailed);
}

// Puts the local factory back whatever the test did.
struct FactoryGuard {
    ~FactoryGuard() { SetBitfieldFactory(GetStaticLocalFactory()); }
};

TEST(SharedLocalityFactoryTest, PartialFilesOfTwoProcessesShareTheirBits) {
    KvTest::FakeClock clock;
    KvTest::TempDir dir;
    const std::string path = (std::filesystem::canonical(dir.Path()) / "shared.bin").string();
    constexpr int64_t kSize = 4 * 16384;
    SegmentName segment(path, 1);
    FactoryGuard guard;
    InstallSharedLocalityFactory(0);
    ASSERT_NE(GetBitfieldFactory(), GetStaticLocalFactory());

    std::unique_ptr<PartialFile> owner(PartialFile::Open(nullptr, path.c_str(), kSize, 1, nullptr));
    ASSERT_TRUE(owner);
    EXPECT_TRUE(segment.Exists());
    std::vector<uint8_t> block(16384, 0x66);
    ASSERT_TRUE(owner->WriteBlocks(block.data(), 16384, 16384));  // the bit is not on the disk yet

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int result = 0;
        {
            std::unique_ptr<PartialFile> second(PartialFile::Open(nullptr, path.c_str(), kSize, 1, nullptr));
            std::vector<uint8_t> back(16384);
            if (!second || !second->IsLockMissing()) {
                result = 1;
            } else if (!second->Read(back.data(), 16384, 16384) || back != block) {
                result = 2;
            } else if (!second->WriteBlocks(block.data(), 0, 16384)) {
                result = 3;
            }
        }
        _exit(result);
    }
    EXPECT_EQ(WaitFor(child), 0);
    EXPECT_TRUE(owner->IsRangeLocal(0, 2 * 16384));  // the child's block, seen through the shared bits
    owner.reset();
    EXPECT_FALSE(segment.Exists());
}

}  // namespace
