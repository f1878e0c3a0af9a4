// Folders on the disk: creation and its modes and owner, removal, full
// disks, and directory listings with symbolic links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/file/File.h"
#include "core/file/FileStackPosix.h"
#include "tests/core/file/PosixTestSupport.h"
#include "tests/support/TempDir.h"

using namespace Korvanta;
using KvTest::ClearErrors;
using KvTest::LastMessage;

namespace {

// Creates, removes and lists real folders in a temporary folder, then checks modes, owners, error
// codes and messages against what the system itself reports. A second fixture builds on the first
// and adds a folder holding files, links and a fifo for the listing tests, which collect entries
// through a callback into a map. The owner for new folders is a setting that outlives a call, so
// it is put back after each test; the tests that change the file mode mask or mount a volume undo
// that themselves. Tests that need root or a mount are skipped where these are not available.
class PosixDirectoriesTest : public ::testing::Test {
protected:
    void SetUp() override { ClearErrors(); }
    void TearDown() override { File::SetNewDirectoryOwner(File::kNoDirectoryOwner); }

    KvTest::TempDir m_dir;
};

TEST_F(PosixDirectoriesTest, RecursiveCreationAndWhatStandsInTheWay) {
    // Mixes both separators and ends in one; the three parts must come out as a/b/c.
    std::string deep = m_dir / "a/b\\c/";
    ASSERT_TRUE(File::CreateDirectory(deep.c_str(), true, false));
    EXPECT_EQ(File::GetPathType((m_dir / "a/b/c").c_str()), File::kPathDirectory);
    // A folder that already exists is a success, with or without the recursive flag.
    EXPECT_TRUE(File::CreateDirectory((m_dir / "a/b/c").c_str(), true, false));  // already there
    EXPECT_TRUE(File::CreateDirectory((m_dir / "a").c_str(), false, false));

    EXPECT_FALSE(File::CreateDirectory((m_dir / "x/y").c_str(), false, false));  // parent missing
    EXPECT_EQ(File::GetLastError(), File::kErrorFileOperation);
    EXPECT_EQ(File::GetLastSystemError(), ENOENT);

    KvTest::WriteText(m_dir / "plain", "");
    ClearErrors();
    // A plain file in the way is a failure, both as a parent and as the last part.
    EXPECT_FALSE(File::CreateDirectory((m_dir / "plain/sub").c_str(), true, false));
    EXPECT_EQ(File::GetLastError(), File::kErrorFileOperation);
    EXPECT_FALSE(File::CreateDirectory((m_dir / "plain").c_str(), false, false));
    EXPECT_FALSE(File::CreateDirectory(nullptr, true, false));
}

TEST_F(PosixDirectoriesTest, ModesNeverExceed0755AndTheMaskIsNeverChanged) {
    // The mask belongs to the whole process, and umask can read it only by setting it. The call
    // that restores it therefore also returns the value in force meanwhile, which shows whether
    // creation changed it.
    mode_t old = umask(077);
    bool plain = File::CreateDirectory((m_dir / "masked").c_str(), false, false);
    bool exact = File::CreateDirectory((m_dir / "exact/inner").c_str(), true, true);
    mode_t during = umask(old);
    // Asserted after the mask is restored, since a failed assertion leaves the test at once and
    // would keep 077 for later tests.
    ASSERT_TRUE(plain);
    ASSERT_TRUE(exact);
    EXPECT_EQ(during, 077u);
    // 0755 with the bits of 077 removed is 0700. The exact flag gives 0755 in spite of the mask,
    // for the parents made on the way as well.
    EXPECT_EQ(KvTest::ModeOf(m_dir / "masked"), 0700);
    EXPECT_EQ(KvTest::ModeOf(m_dir / "exact"), 0755);
    EXPECT_EQ(KvTest::ModeOf(m_dir / "exact/inner"), 0755);
}

TEST_F(PosixDirectoriesTest, NewFoldersGoToTheConfiguredOwnerWhenRunningAsRoot) {
    // Giving a folder to another user takes root rights.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    ASSERT_TRUE(File::CreateDirectory((m_dir / "existing").c_str(), false, false));
    File::SetNewDirectoryOwner(65534);
    // The first part exists already and the last two are made by this call, so both sides of the
    // rule show in one path.
    ASSERT_TRUE(File::CreateDirectory((m_dir / "existing/new/newer").c_str(), true, false));
    struct stat st {};
    ASSERT_EQ(stat((m_dir / "existing").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);  // only folders the call made change hands
    ASSERT_EQ(stat((m_dir / "existing/new").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, getegid());
    ASSERT_EQ(stat((m_dir / "existing/new/newer").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);

    // Clearing the setting must stop the change of owner for later folders.
    File::SetNewDirectoryOwner(File::kNoDirectoryOwner);
    ASSERT_TRUE(File::CreateDirectory((m_dir / "kept").c_str(), false, false));
    ASSERT_EQ(stat((m_dir / "kept").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
}

TEST_F(PosixDirectoriesTest, RemovalFailuresSetTheCode) {
    ASSERT_TRUE(File::CreateDirectory((m_dir / "full/inner").c_str(), true, false));
    EXPECT_FALSE(File::RemoveDirectory((m_dir / "full").c_str()));
    EXPECT_EQ(File::GetLastError(), File::kErrorFileOperation);
    EXPECT_EQ(File::GetLastSystemError(), ENOTEMPTY);
    // 39 is the Linux value of ENOTEMPTY; the message carries the number and the path.
    EXPECT_EQ(LastMessage(), "Posix RemoveDirectory (39) - " + (m_dir / "full"));
    EXPECT_TRUE(File::RemoveDirectory((m_dir / "full/inner").c_str()));
    EXPECT_TRUE(File::RemoveDirectory((m_dir / "full").c_str()));
    // Also shows that the failed removal left nothing else behind.
    EXPECT_TRUE(File::IsDirectoryEmpty(m_dir.Path().c_str()));
}

TEST_F(PosixDirectoriesTest, FullDiskGivesCode11) {
    // Few inodes make the volume full while it still has free bytes, and a new folder needs an
    // inode.
    KvTest::SmallVolume volume("size=64k,nr_inodes=8");
    if (!volume.Mounted()) {
        GTEST_SKIP() << "cannot mount a small volume here";
    }
    // Use up the volume's inodes.
    int made = 0;
    // The limit of 64 is well above the 8 inodes asked for, so reaching it means the volume did
    // not fill up, and the assertion below stops the test. The files are closed but stay, which
    // keeps their inodes taken.
    for (; made < 64; ++made) {
        std::string name = volume.Path() + "/f" + std::to_string(made);
        int fd = open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) {
            break;
        }
        close(fd);
    }
    ASSERT_LT(made, 64);
    ClearErrors();
    EXPECT_FALSE(File::CreateDirectory((volume.Path() + "/new").c_str(), false, false));
    EXPECT_EQ(File::GetLastError(), File::kErrorDiskFull);
    EXPECT_EQ(File::GetLastSystemError(), ENOSPC);
    ClearErrors();
    // The recursive call already fails at "new", the first missing part, and must report the full
    // disk from there.
    EXPECT_FALSE(File::CreateDirectory((volume.Path() + "/new/deeper").c_str(), true, false));
    EXPECT_EQ(File::GetLastError(), File::kErrorDiskFull);
}

// Passed to Collect as the context. The map makes the result independent of the order in which the
// system lists entries. A negative stopAfter means no limit.
struct Listing {
    std::map<std::string, bool> entries;  // name -> is a directory
    std::string directory;
    int stopAfter = -1;
};

// Returns false to end the listing. The entry is stored before the count is tested, so with
// stopAfter at 1 the first entry is kept and the listing then stops. Entries from an earlier
// listing count too if the same Listing is used again.
bool Collect(const File::DirEntry* entry) {
    auto* listing = static_cast<Listing*>(entry->m_context);
    listing->directory = entry->m_directory;
    listing->entries[entry->m_name] = entry->m_isDirectory != 0;
    return listing->stopAfter < 0 || static_cast<int>(listing->entries.size()) < listing->stopAfter;
}

// Makes six entries: a folder, a file, a link to each of them, a link to nothing and a fifo. The
// base SetUp is called by hand because this one overrides it; its TearDown is inherited.
class PosixListingTest : public PosixDirectoriesTest {
protected:
    void SetUp() override {
        PosixDirectoriesTest::SetUp();
        ASSERT_EQ(mkdir((m_dir / "list").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((m_dir / "list/sub").c_str(), 0755), 0);
        KvTest::WriteText(m_dir / "list/file", "x");
        ASSERT_EQ(symlink((m_dir / "list/sub").c_str(), (m_dir / "list/to-dir").c_str()), 0);
        ASSERT_EQ(symlink((m_dir / "list/file").c_str(), (m_dir / "list/to-file").c_str()), 0);
        ASSERT_EQ(symlink((m_dir / "nowhere").c_str(), (m_dir / "list/dangling").c_str()), 0);
        ASSERT_EQ(mkfifo((m_dir / "list/fifo").c_str(), 0644), 0);
    }
};

// Following reports a link as what it leads to, so a dangling one has nothing to report. Without
// following, the three links are listed as files, the dangling one among them. The fifo is left
// out both times, which gives four and five entries.
TEST_F(PosixListingTest, SymbolicLinksFollowedOrReportedAsFiles) {
    Listing followed;
    ASSERT_TRUE(File::ProcessDirFast((m_dir / "list").c_str(), &followed, Collect, false));
    const std::map<std::string, bool> expectFollowed = {
        {"sub", true}, {"file", false}, {"to-dir", true}, {"to-file", false}};
    EXPECT_EQ(followed.entries, expectFollowed);  // the dangling link and the fifo are skipped
    EXPECT_EQ(followed.directory, m_dir / "list");

    Listing unfollowed;
    ASSERT_TRUE(File::ProcessDirFast((m_dir / "list").c_str(), &unfollowed, Collect, true));
    const std::map<std::string, bool> expectUnfollowed = {
        {"sub", true}, {"file", false}, {"to-dir", false}, {"to-file", false}, {"dangling", false}};
    EXPECT_EQ(unfollowed.entries, expectUnfollowed);
}

TEST_F(PosixListingTest, WithoutFollowingTheListedFolderMayNotBeALinkItself) {
    std::string link = m_dir / "list/to-dir";
    Listing listing;
    EXPECT_TRUE(File::ProcessDirFast(link.c_str(), &listing, Collect, false));
    ClearErrors();
    EXPECT_FALSE(File::ProcessDirFast(link.c_str(), &listing, Collect, true));
    EXPECT_EQ(File::GetLastError(), ENOTDIR + 100);  // a link is no folder when not followed
    // A slash after a link's name normally makes the system follow it, so trailing slashes must
    // not get round the rule.
    EXPECT_FALSE(File::ProcessDirFast((link + "/").c_str(), &listing, Collect, true));
    EXPECT_FALSE(File::ProcessDirFast((link + "//").c_str(), &listing, Collect, true));
}

TEST_F(PosixListingTest, CallbackStopsTheListingAndMissingFoldersFail) {
    Listing listing;
    listing.stopAfter = 1;
    // Stopping from the callback makes the whole call return false, just as a failure does.
    EXPECT_FALSE(File::ProcessDirFast((m_dir / "list").c_str(), &listing, Collect, true));
    EXPECT_EQ(listing.entries.size(), 1u);

    ClearErrors();
    std::string missing = m_dir / "missing";
    EXPECT_FALSE(File::ProcessDirFast(missing.c_str(), &listing, Collect, true));
    // Listing errors are the system's number plus 100, unlike the fixed codes that creation and
    // removal give; ENOENT is 2 on Linux, so this is 102.
    EXPECT_EQ(File::GetLastError(), ENOENT + 100);
    EXPECT_EQ(File::GetLastSystemError(), ENOENT);
    EXPECT_EQ(LastMessage(), "Posix ProcessDirFast (2) - " + missing);

    EXPECT_FALSE(File::IsDirectoryEmpty((m_dir / "list").c_str()));
    EXPECT_TRUE(File::IsDirectoryEmpty((m_dir / "list/sub").c_str()));
    // False doesn't prove that a folder has entries: a missing one gives it too.
    EXPECT_FALSE(File::IsDirectoryEmpty(missing.c_str()));
}

}  // namespace
