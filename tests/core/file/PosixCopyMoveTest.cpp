// Moving and copying on the disk: nothing existing is replaced by a move, a
// file is never copied onto itself, a source that ends early fails the
// copy, and moves between volumes copy and delete.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "core/file/File.h"
#include "tests/core/file/PosixTestSupport.h"
#include "tests/support/TempDir.h"

using namespace Korvanta;
using KvTest::ClearErrors;
using KvTest::ReadText;
using KvTest::WriteText;

namespace {

// Runs moves and copies on real files in a temporary folder and checks the return value, the error
// codes and what is left on the disk. Source and destination are both read back after refusals,
// since a call that fails but has already damaged a file would be as bad as a wrong success. Two
// tests need more than the folder: one mounts a second volume and is skipped when that can't be
// done, the other pushes a layer onto the process stack and must take it off again. Error state
// outlives a call, so it is cleared before each test.
class PosixCopyMoveTest : public ::testing::Test {
protected:
    void SetUp() override { ClearErrors(); }
    KvTest::TempDir m_dir;
};

// Covers a plain file, the source itself and a dangling link as destinations. The link counts as
// existing although its target does not, so a check that follows links would miss it.
TEST_F(PosixCopyMoveTest, MoveNeverReplacesAnExistingDestination) {
    std::string a = m_dir / "a";
    std::string b = m_dir / "b";
    WriteText(a, "A");
    WriteText(b, "B");
    EXPECT_FALSE(File::Move(a.c_str(), b.c_str()));
    EXPECT_EQ(File::GetLastError(), File::kErrorFileOperation);
    EXPECT_EQ(File::GetLastSystemError(), EEXIST);
    EXPECT_FALSE(File::Move(a.c_str(), a.c_str()));
    std::string dangling = m_dir / "dangling";
    ASSERT_EQ(symlink((m_dir / "nowhere").c_str(), dangling.c_str()), 0);
    EXPECT_FALSE(File::Move(a.c_str(), dangling.c_str()));
    EXPECT_EQ(ReadText(a), "A");
    EXPECT_EQ(ReadText(b), "B");

    std::string c = m_dir / "c";
    ASSERT_TRUE(File::Move(a.c_str(), c.c_str()));
    EXPECT_FALSE(KvTest::Exists(a));
    EXPECT_EQ(ReadText(c), "A");

    ASSERT_TRUE(File::CreateDirectory((m_dir / "dir/inner").c_str(), true, false));
    // The backslash in the destination has to be taken as a separator; otherwise the folder would
    // end up under a name containing "\moved", and the next check would not find it.
    ASSERT_TRUE(File::Move((m_dir / "dir").c_str(), (m_dir.Path().string() + "\\moved").c_str()));
    EXPECT_EQ(File::GetPathType((m_dir / "moved/inner").c_str()), File::kPathDirectory);
    EXPECT_FALSE(File::Move((m_dir / "missing").c_str(), (m_dir / "other").c_str()));
    EXPECT_EQ(File::GetLastError(), File::kErrorFileOperation);
}

// A rename can't cross volumes, so the move has to copy the bytes and then delete the source. The
// order matters: the source may go only once the copy has succeeded.
TEST_F(PosixCopyMoveTest, MoveToAnotherVolumeCopiesThenDeletes) {
    KvTest::SmallVolume volume("size=1m");
    if (!volume.Mounted()) {
        GTEST_SKIP() << "cannot mount a second volume here";
    }
    std::string source = m_dir / "file";
    WriteText(source, "travels");
    std::string destination = volume.Path() + "/file";
    ASSERT_TRUE(File::Move(source.c_str(), destination.c_str()));
    EXPECT_FALSE(KvTest::Exists(source));
    EXPECT_EQ(ReadText(destination), "travels");

    // Not over an existing file there either.
    WriteText(source, "again");
    EXPECT_FALSE(File::Move(source.c_str(), destination.c_str()));
    EXPECT_EQ(ReadText(destination), "travels");
    // The refused copy must not be followed by the delete step.
    EXPECT_EQ(ReadText(source), "again");

    // A folder cannot be copied across.
    ASSERT_TRUE(File::CreateDirectory((m_dir / "folder").c_str(), false, false));
    EXPECT_FALSE(File::Move((m_dir / "folder").c_str(), (volume.Path() + "/folder").c_str()));
    EXPECT_EQ(File::GetLastError(), File::kErrorFileOperation);
    // The folder is still at its old place, so a failed move loses nothing.
    EXPECT_EQ(File::GetPathType((m_dir / "folder").c_str()), File::kPathDirectory);
}

// Without the overwrite flag an existing target makes the open fail, hence kErrorOpenFailed and
// not kErrorFileOperation.
TEST_F(PosixCopyMoveTest, CopyOverwriteRulesAndEmptyFiles) {
    std::string source = m_dir / "source";
    std::string target = m_dir / "target";
    WriteText(source, "new");
    WriteText(target, "old");
    EXPECT_FALSE(File::Copy(source.c_str(), target.c_str(), false));
    EXPECT_EQ(File::GetLastError(), File::kErrorOpenFailed);
    EXPECT_EQ(ReadText(target), "old");
    ASSERT_TRUE(File::Copy(source.c_str(), target.c_str(), true));
    EXPECT_EQ(ReadText(target), "new");
    EXPECT_EQ(KvTest::ModeOf(target), 0644);

    std::string empty = m_dir / "empty";
    WriteText(empty, "");
    // With no bytes to write, the destination must still come into being.
    ASSERT_TRUE(File::Copy(empty.c_str(), (m_dir / "empty-copy").c_str(), false));
    EXPECT_TRUE(KvTest::Exists(m_dir / "empty-copy"));
    EXPECT_EQ(ReadText(m_dir / "empty-copy"), "");

    ClearErrors();
    EXPECT_FALSE(File::Copy((m_dir / "missing").c_str(), (m_dir / "x").c_str(), true));
    EXPECT_EQ(File::GetLastError(), File::kErrorNotFound);
    // A missing source leaves no empty destination behind.
    EXPECT_FALSE(KvTest::Exists(m_dir / "x"));
}

// Opening the destination for a fresh write would empty the source before it is read. Comparing
// paths is not enough: the hard link is another name for the same file, the soft link leads to it,
// and the last path differs by a backslash.
TEST_F(PosixCopyMoveTest, CopyRefusesToCopyAFileOntoItself) {
    std::string source = m_dir / "source";
    WriteText(source, "keep me");
    std::string hardLink = m_dir / "hard";
    ASSERT_EQ(link(source.c_str(), hardLink.c_str()), 0);
    std::string softLink = m_dir / "soft";
    ASSERT_EQ(symlink(source.c_str(), softLink.c_str()), 0);
    for (const std::string& destination : {source, hardLink, softLink, m_dir.Path().string() + "\\source"}) {
        ClearErrors();
        // Overwriting is allowed here, so the refusal can't come from the rule about existing
        // targets.
        EXPECT_FALSE(File::Copy(source.c_str(), destination.c_str(), true)) << destination;
        EXPECT_EQ(File::GetLastError(), File::kErrorFileOperation);
        EXPECT_EQ(ReadText(source), "keep me");
    }
}

TEST_F(PosixCopyMoveTest, CopyOfMoreThanOneChunk) {
    std::string source = m_dir / "big";
    // One run of 10485760 bytes plus a tail of 12345, so the last piece is a partial one.
    std::string content(10485760 + 12345, '\0');
    for (size_t i = 0; i < content.size(); ++i) {
        // The second term shifts the pattern from one 4096-byte block to the next: byte 0 is 0,
        // while byte 4096 is 28672 + 1, whose low byte is 1.
        content[i] = static_cast<char>(i * 7 + i / 4096);
    }
    WriteText(source, content);
    ASSERT_TRUE(File::Copy(source.c_str(), (m_dir / "copy").c_str(), false));
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print both strings of over 10 million
    // bytes.
    EXPECT_TRUE(ReadText(m_dir / "copy") == content);
}

// A layer above the disk layer that cuts the source file short on its first
// read, as another writer might while the copy runs.
std::string g_shrinkPath;
// Works once: clearing the path lets later reads pass straight down. The cut comes before the read
// is passed on, so even the first read finds just 10 bytes.
bool ShrinkOnRead(FileStackCell* cursor, FileStackRequest* request) {
    if (!g_shrinkPath.empty()) {
        EXPECT_EQ(truncate(g_shrinkPath.c_str(), 10), 0);
        g_shrinkPath.clear();
    }
    return FileStack::PassDown(cursor, request);
}

// The other slots stay null, so those requests go past this layer to the one below.
const FileStackOps kShrinkLayer = [] {
    FileStackOps table = MakeFileStackOps(nullptr);
    table.m_slots[FileStackSlot(FileStackCode::kRead)] = &ShrinkOnRead;
    return table;
}();

TEST_F(PosixCopyMoveTest, CopyFailsWhenTheSourceEndsBeforeItsSize) {
    std::string source = m_dir / "shrinking";
    WriteText(source, std::string(5000, 's'));
    std::string destination = m_dir / "copy";
    g_shrinkPath = source;
    // The process stack is shared, so the layer comes off before the results are checked, and a
    // failed expectation can't leave it in place for later tests.
    File::PushLayer(&kShrinkLayer);
    bool copied = File::Copy(source.c_str(), destination.c_str(), false);
    EXPECT_TRUE(File::RemoveTopLayer(&kShrinkLayer));
    EXPECT_FALSE(copied);
    // 5000 bytes were there when the copy began and 10 can be read. The copy must report the early
    // end and remove its partial destination.
    EXPECT_EQ(File::GetLastError(), File::kErrorEndOfFile);
    EXPECT_FALSE(KvTest::Exists(destination));
}

}  // namespace
