// Files added in a session can be opened in that session, before the
// changes are written back, and after: loaded, given a time, rewritten in
// place, in archives with and without a user data block in front.
#include <gtest/gtest.h>

#include "archive/ArcFile.h"
#include "archive/header/ArchiveOpenFlags.h"
#include "core/iostack/HArcFile.h"
#include "testbed/archive/ArchiveFixtureReader.h"
#include "tests/archive/files/FilesTestSupport.h"
#include "tests/archive/write/WriteTestSupport.h"

namespace WriteTest {
namespace {

// Works on files whose blocks may not have been written back yet, then repeats the checks after
// closing and reopening. The first session creates two files and rewrites them; the second opens
// the same archive for writing, adds a third and reads one from the first. At the end both the
// fixture reader and a fresh library handle must return the last contents. The parameter is the
// user data size, which moves the archive away from the start of the file and so shows any
// position that leaves out the base.
class SessionReads : public FilesTest::ArchiveCallTest, public ::testing::WithParamInterface<uint32_t> {};

// A failed ASSERT leaves only this helper, not the calling test, which then goes on and fails at
// its next use of the file. The size declared at creation is exactly what the single write
// supplies.
void Add(ArchiveHandle archive, const std::string& name, const Bytes& data, uint32_t flags) {
    HArcFile* file = nullptr;
    ASSERT_TRUE(ArcFileCreateFile(archive, name.c_str(), uint32_t(data.size()), flags, &file)) << name;
    ASSERT_TRUE(ArcFileWriteFile(file, data.data(), uint32_t(data.size()))) << name;
    EXPECT_TRUE(HArcFile::Release(file)) << name;
}

// Loads, sets a time on and rewrites in place a file of this session.
void UseInSession(ArchiveHandle archive, const std::string& name, const Bytes& data, const Bytes& rewrite) {
    EXPECT_EQ(LoadThroughLibrary(archive, name), data) << name;
    HArcFile* file = nullptr;
    ASSERT_EQ(ArcFileOpenFileEx(archive, name.c_str(), nullptr, 0, &file, nullptr, -1), kOpenedArchivedFile)
        << name;
    EXPECT_TRUE(ArcFileSetFileTime(file, 0x5678u, 0x1u)) << name;
    // The handle is released before the same file is opened again for the rewrite, since file is
    // reused for the second handle.
    EXPECT_TRUE(HArcFile::Release(file));
    ASSERT_EQ(ArcFileOpenFileEx(archive, name.c_str(), nullptr, 0x200 | 0x4, &file, nullptr, -1),
              kOpenedArchivedFile)
        << name;
    // The new contents go in with one write from offset 0. They are shorter than the old ones in
    // each use, for example 9000 bytes after 20000, so a length or tail left over from before
    // would show in the comparison.
    EXPECT_TRUE(HArcFile::Write(file, rewrite.data(), 0, uint32_t(rewrite.size()))) << name;
    EXPECT_TRUE(HArcFile::Release(file));
    // Read back before the archive is closed, so the result has to come from the state of the
    // session and not from written-back tables.
    EXPECT_EQ(LoadThroughLibrary(archive, name), rewrite) << name;
}

TEST_P(SessionReads, FilesOfTheSessionOpenBeforeAndAfterWriteBack) {
    const uint32_t userData = GetParam();
    const std::string path = m_dir / "session.vsa";
    const Bytes created = MixedData(20000, 1);
    const Bytes stored = MixedData(3000, 2);
    const Bytes later = MixedData(15000, 3);
    // Each buffer has its own seed and length, so contents mixed up between files or between old
    // and new versions cannot compare equal.
    const Bytes createdAgain = MixedData(9000, 4);
    const Bytes storedAgain = MixedData(2000, 5);
    const Bytes laterAgain = MixedData(6000, 6);

    ArchiveHandle archive = 0;
    ASSERT_TRUE(ArcFileCreateArchive(path.c_str(), 0, userData, &archive, nullptr));
    Add(archive, "created", created, 0x200);
    Add(archive, "stored", stored, 0);
    UseInSession(archive, "created", created, createdAgain);
    UseInSession(archive, "stored", stored, storedAgain);
    EXPECT_TRUE(ArcFileCloseArchive(archive));

    // A second session on the archive as it was written back.
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, kOpenWritable, &archive));
    Add(archive, "later", later, 0x200);
    // A file from the first session is read after a new one was added, which shows that the
    // addition did not overwrite it.
    EXPECT_EQ(LoadThroughLibrary(archive, "created"), createdAgain);
    UseInSession(archive, "later", later, laterAgain);
    EXPECT_TRUE(ArcFileCloseArchive(archive));

    const KvTest::ArchiveFixtureReader reader = KvTest::ArchiveFixtureReader::FromFile(path);
    // 600 bytes of user data do not fit in front of 512, so the header goes to the next multiple,
    // 1024. Without user data the archive starts at 0.
    EXPECT_EQ(reader.Archive().m_base, userData == 0 ? 0u : 1024u);
    EXPECT_EQ(reader.Read("created"), createdAgain);
    EXPECT_EQ(reader.Read("stored"), storedAgain);
    EXPECT_EQ(reader.Read("later"), laterAgain);
    // Opened without kOpenWritable this time, so the final reads depend only on what the second
    // close left on disk.
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, 0, &archive));
    EXPECT_EQ(LoadThroughLibrary(archive, "created"), createdAgain);
    EXPECT_EQ(LoadThroughLibrary(archive, "stored"), storedAgain);
    EXPECT_EQ(LoadThroughLibrary(archive, "later"), laterAgain);
    EXPECT_TRUE(ArcFileCloseArchive(archive));
}

INSTANTIATE_TEST_SUITE_P(UserData, SessionReads, ::testing::Values(0u, 600u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return info.param == 0 ? std::string("none") : std::string("block");
                         });

}  // namespace
}  // namespace WriteTest
