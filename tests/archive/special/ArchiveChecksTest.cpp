// The table check over fixture archives, a file's existence in one archive,
// and the signature check's start and finish.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "archive/files/ArchivedFiles.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/special/ArchiveChecks.h"
#include "archive/special/SignatureMap.h"
#include "core/iostack/HArcFile.h"
#include "tests/archive/special/SpecialFilesTestSupport.h"

namespace SpecialTest {
namespace {

// Opens archives built from three small files, one of them a deletion marker, and runs three kinds
// of checks on them. The table check gets one good archive and several spoiled ones, the lookup is
// asked for names in a single archive, and the signature check is driven from start to finish. The
// order of the files matters, because the tests address blocks by index: block 0 is "one.txt" and
// block 2 is "two.txt".
const std::vector<KvTest::FixtureFile> kFiles = {File("one.txt", "first"),
                                                 File("gone.txt", "", KvTest::FixtureFlags::kDeletionMarker),
                                                 File("two.txt", "second")};

class ArchiveChecksTest : public LookupTest::LookupFixture {};

TEST_F(ArchiveChecksTest, TablesHangTogetherAndEveryFileIsNamed) {
    Opened sound(Build(kFiles, {}).m_bytes);
    EXPECT_TRUE(ArcFileVerifyArchiveTables(sound.Handle()));

    // The tables themselves are in order here; the archive is refused because one of its files is
    // missing from the list of names.
    KvTest::FixtureSpecialOptions unlisted;
    unlisted.m_unlisted = {"two.txt"};
    Opened incomplete(Build(kFiles, unlisted).m_bytes);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ArcFileVerifyArchiveTables(incomplete.Handle()));
    // The text is not compared. The call ends the capture, which has to happen before another can
    // start.
    testing::internal::GetCapturedStderr();

    KvTest::ArchiveFixtureWriter writer;
    KvTest::AddFilesWithSpecials(writer, kFiles, {});
    writer.EditTables(
        [](std::vector<KvTest::FixtureHashEntry>&, std::vector<KvTest::FixtureBlockEntry>& blocks) {
            blocks[2].m_position = blocks[0].m_position;  // overlaps the first file
        });
    Opened overlapping(writer.Build());
    EXPECT_FALSE(ArcFileVerifyArchiveTables(overlapping.Handle()));

    KvTest::ArchiveFixtureWriter outside;
    KvTest::AddFilesWithSpecials(outside, kFiles, {});
    outside.EditTables(
        [](std::vector<KvTest::FixtureHashEntry>&, std::vector<KvTest::FixtureBlockEntry>& blocks) {
            // Just 16 bytes below 2 GiB, far beyond the end of this small archive.
            blocks[2].m_position = 0x7FFFFFF0u;  // ends past the archive
        });
    Opened beyond(outside.Build());
    EXPECT_FALSE(ArcFileVerifyArchiveTables(beyond.Handle()));
    EXPECT_FALSE(ArcFileVerifyArchiveTables(0x777));
}

TEST_F(ArchiveChecksTest, ExistenceInOneArchive) {
    Opened archive(Build(kFiles, {}).m_bytes);
    ArchiveRecord* record = archive.Record();
    EXPECT_EQ(FileExistsInArchive(record, "one.txt", 0, nullptr), kLookupInArchive);
    EXPECT_EQ(FileExistsInArchive(record, "gone.txt", 0, nullptr), kLookupNotFound);  // a deletion marker
    EXPECT_EQ(FileExistsInArchive(record, "none.txt", 0, nullptr), kLookupNotFound);
}

TEST_F(ArchiveChecksTest, SignatureCheckStartsWithTheStoredSignature) {
    Opened archive(Build(kFiles, {}).m_bytes);
    ArchiveRecord* record = archive.Record();
    const KvTest::FixtureAttributes attributes = KvTest::FixtureAttributesOf(kFiles[0].m_data);
    {
        // The signature map is filled under the record's lock, which is given up at the end of
        // this block, before files are opened.
        std::lock_guard<Korvanta::Lock::RecursiveMutex> lock(record->m_lock);
        // Only one file gets an entry, and under a name in capitals: the check below has to find
        // it for "one.txt" regardless of case.
        ASSERT_TRUE(AddEntry(GetSignatureMap(record, true), "ONE.TXT", attributes.m_md5.data()));
    }
    for (const char* name : {"one.txt", "two.txt"}) {
        HArcFile* file = nullptr;
        ASSERT_EQ(ArcFileOpenFile(archive.Handle(), name, 0, &file), kOpenedArchivedFile);
        FileSignatureCheck check;
        const bool signed_ = BeginFileSignatureCheck(&check, file);
        EXPECT_EQ(signed_, std::string(name) == "one.txt") << name;
        // Update and finish are called for "two.txt" too, although it has no stored signature. The
        // check has to be usable then as well, and its finish has to return false.
        check.m_update(&check, kFiles[0].m_data.data(), kFiles[0].m_data.size());
        EXPECT_EQ(check.m_finish(&check), signed_) << name;
        HArcFile::Release(file);
    }
}

}  // namespace
}  // namespace SpecialTest
