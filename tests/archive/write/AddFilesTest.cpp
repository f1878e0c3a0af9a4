// Adding files to archives through the public calls: names, replacement,
// two writers open at once, reservations given back, empty files, plain disk
// files, the listfile's order and line ends, one-column attributes, and the
// compacted tables of a second session.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "archive/ArcFile.h"
#include "archive/files/ArchivedFiles.h"
#include "archive/handles/ArchiveHandleTable.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/header/ArchiveOpenFlags.h"
#include "archive/open/ArchiveOpen.h"
#include "core/file/File.h"
#include "core/iostack/FileRecord.h"
#include "core/iostack/HArcFile.h"
#include "testbed/archive/ArchiveFixtureReader.h"
#include "tests/archive/files/FilesTestSupport.h"
#include "tests/archive/write/WriteTestSupport.h"

namespace WriteTest {
namespace {

// Changes archives through the public calls and then judges the result from the bytes on disk with
// the fixture reader, in places also by loading through the library again. A session creates or
// opens the archive, creates, writes and releases its files, and closes the archive; the reader
// comes after the close, when the listfile, attributes and tables are to be found in the file.
// Releasing a file settles its reservation, so that is checked while the archive is still open.
// Where a change is refused, later fixtures compare the old content or the whole file to show that
// nothing was touched.
class AddFiles : public FilesTest::ArchiveCallTest {
protected:
    // Uses EXPECT because ASSERT works only in functions that return void; after a failure the
    // test goes on with whatever handle is left, 0 at the start.
    ArchiveHandle Create(const std::string& name) {
        ArchiveHandle archive = 0;
        EXPECT_TRUE(ArcFileCreateArchive((m_dir / name).c_str(), 0, 0, &archive, nullptr));
        return archive;
    }
    void Close(ArchiveHandle archive) {
        EXPECT_TRUE(ArcFileCloseArchive(archive));
    }
    int64_t Reserved(ArchiveHandle archive) {
        // GetArchivePtr is paired with ReleaseArchivePtr, and the count is copied in between so
        // that the record is not touched after its release.
        ArchiveRecord* record = GetArchivePtr(ArchiveHandleLow(archive), ArchiveHandleHigh(archive), true);
        const int64_t reserved = record->m_reservedSpace;
        ReleaseArchivePtr(record);
        return reserved;
    }
};

TEST_F(AddFiles, TwoWritersOpenAtOnceBothReadBackIntact) {
    const ArchiveHandle archive = Create("two.vsa");
    const Bytes first = MixedData(40000, 1);
    const Bytes second = MixedData(30000, 2);
    const Bytes stored = MixedData(5000, 3);
    HArcFile* a = nullptr;
    HArcFile* b = nullptr;
    HArcFile* c = nullptr;
    ASSERT_TRUE(ArcFileCreateFile(archive, "first", uint32_t(first.size()), 0x200, &a));
    ASSERT_TRUE(ArcFileCreateFile(archive, "second", uint32_t(second.size()), 0x200, &b));
    ASSERT_TRUE(ArcFileCreateFile(archive, "stored", uint32_t(stored.size()), 0, &c));
    // The writes are interleaved: 10000 bytes of a, all of b, 2000 of c, then the rest of a and of
    // c. Bytes placed by one shared running position would end up in another file's range.
    ASSERT_TRUE(ArcFileWriteFile(a, first.data(), 10000));
    ASSERT_TRUE(ArcFileWriteFile(b, second.data(), uint32_t(second.size())));
    ASSERT_TRUE(ArcFileWriteFile(c, stored.data(), 2000));
    ASSERT_TRUE(ArcFileWriteFile(a, first.data() + 10000, uint32_t(first.size() - 10000)));
    ASSERT_TRUE(ArcFileWriteFile(c, stored.data() + 2000, uint32_t(stored.size() - 2000)));
    EXPECT_TRUE(HArcFile::Release(a));
    EXPECT_TRUE(HArcFile::Release(b));
    EXPECT_TRUE(HArcFile::Release(c));
    EXPECT_EQ(Reserved(archive), 0);
    Close(archive);
    const KvTest::ArchiveFixtureReader reader = KvTest::ArchiveFixtureReader::FromFile(m_dir / "two.vsa");
    EXPECT_EQ(reader.Read("first"), first);
    EXPECT_EQ(reader.Read("second"), second);
    EXPECT_EQ(reader.Read("stored"), stored);
}

TEST_F(AddFiles, ReservationsComeBackOnEveryPath) {
    const ArchiveHandle archive = Create("reserved.vsa");
    HArcFile* unwritten = nullptr;
    // 5000 bytes are announced and none written; the count must be above 0 while the file is open,
    // or the zero after its release would prove nothing.
    ASSERT_TRUE(ArcFileCreateFile(archive, "unwritten", 5000, 0x200, &unwritten));
    EXPECT_GT(Reserved(archive), 0);
    EXPECT_TRUE(HArcFile::Release(unwritten));
    EXPECT_EQ(Reserved(archive), 0);
    HArcFile* shortFile = nullptr;
    // Announces 10000 bytes and writes 6000; the file must end up with the 6000 written, and the
    // other 4000 must not stay reserved.
    ASSERT_TRUE(ArcFileCreateFile(archive, "short", 10000, 0x200, &shortFile));
    const Bytes data = MixedData(6000, 4);
    ASSERT_TRUE(ArcFileWriteFile(shortFile, data.data(), uint32_t(data.size())));
    EXPECT_TRUE(HArcFile::Release(shortFile));
    HArcFile* storedUnwritten = nullptr;
    ASSERT_TRUE(ArcFileCreateFile(archive, "stored-unwritten", 5000, 0, &storedUnwritten));
    EXPECT_TRUE(HArcFile::Release(storedUnwritten));
    EXPECT_EQ(Reserved(archive), 0);
    // A refused create (the name exists) reserves nothing.
    HArcFile* again = nullptr;
    EXPECT_FALSE(ArcFileCreateFile(archive, "short", 10, 0x200, &again));
    EXPECT_EQ(Reserved(archive), 0);
    Close(archive);
    const KvTest::ArchiveFixtureReader reader =
        KvTest::ArchiveFixtureReader::FromFile(m_dir / "reserved.vsa");
    EXPECT_EQ(reader.Read("short"), data);
    const auto unwrittenBlock = reader.Find("unwritten");
    ASSERT_TRUE(unwrittenBlock);
    // A file released unwritten keeps its name and its block, but with both sizes and the position
    // at 0, so it takes no room in the data area.
    const KvTest::FixtureBlockEntry& empty = reader.Archive().m_blockTable[*unwrittenBlock];
    EXPECT_EQ(empty.m_fileSize, 0u);
    EXPECT_EQ(empty.m_storedSize, 0u);
    EXPECT_EQ(empty.m_position, 0u);
    EXPECT_EQ(empty.m_flags & 0x01000000u, 0u);
}

TEST_F(AddFiles, NamesAreCheckedAndSeparatorsTurnedAround) {
    const ArchiveHandle archive = Create("names.vsa");
    HArcFile* file = nullptr;
    // The listfile has one name to a line, so a name with a line break in it would come back as
    // two.
    EXPECT_FALSE(ArcFileCreateFile(archive, "bad\nname", 1, 0, &file));
    EXPECT_FALSE(ArcFileCreateFile(archive, "bad\rname", 1, 0, &file));
    const Bytes one = {1, 2, 3};
    const Bytes two = {4, 5, 6, 7};
    ASSERT_TRUE(ArcFileCreateFile(archive, "a/b", 3, 0, &file));
    ASSERT_TRUE(ArcFileWriteFile(file, one.data(), 3));
    EXPECT_TRUE(HArcFile::Release(file));
    // a/b was entered as a\b, so this is the same name and needs 0x1 to replace it; the listfile
    // then shows one entry, not two.
    EXPECT_FALSE(ArcFileCreateFile(archive, "a\\b", 4, 0, &file));
    ASSERT_TRUE(ArcFileCreateFile(archive, "a\\b", 4, 0x1, &file));
    ASSERT_TRUE(ArcFileWriteFile(file, two.data(), 4));
    EXPECT_TRUE(HArcFile::Release(file));
    Close(archive);
    const KvTest::ArchiveFixtureReader reader = KvTest::ArchiveFixtureReader::FromFile(m_dir / "names.vsa");
    EXPECT_EQ(reader.Read("a\\b"), two);
    EXPECT_EQ(reader.Listfile(), std::vector<std::string>{"a\\b"});
}

TEST_F(AddFiles, TheListfileIsSortedWithoutCaseAndEndsLinesWithCarriageReturnAndLineFeed) {
    const ArchiveHandle archive = Create("order.vsa");
    for (const char* name : {"b", "A", "a"}) {
        HArcFile* file = nullptr;
        // Created as b, A, a, so the order in the listfile cannot be that of creation. Flag 0x1 is
        // what lets a replace A instead of being refused.
        ASSERT_TRUE(ArcFileCreateFile(archive, name, 1, 0x1, &file));
        ASSERT_TRUE(ArcFileWriteFile(file, name, 1));
        EXPECT_TRUE(HArcFile::Release(file));
    }
    Close(archive);
    const KvTest::ArchiveFixtureReader reader = KvTest::ArchiveFixtureReader::FromFile(m_dir / "order.vsa");
    // "A" and "a" are one name to the archive: the later one replaced the other.
    const Bytes text = reader.Read("(listfile)");
    EXPECT_EQ(std::string(text.begin(), text.end()), "a\r\nb\r\n");
}

TEST_F(AddFiles, OnlyCRC32sGiveAnAttributesFileOfOneColumn) {
    const std::string path = m_dir / "crc.vsa";
    ASSERT_TRUE(
        MakeArchive(path, {}, {}, 1, {{"x", MixedData(1000, 1), 0x200}, {"y", MixedData(2000, 2), 0}}));
    const KvTest::ArchiveFixtureReader reader = KvTest::ArchiveFixtureReader::FromFile(path);
    const Bytes attributes = reader.Read("(attributes)");
    // x, y and "(listfile)", plus the slot of "(attributes)" itself.
    ASSERT_EQ(attributes.size(), 8u + 4u * 4);
    // Two 32-bit words lead, then the columns: 8 + 4 blocks * 4 bytes = 24. The second word holds
    // one bit per column, and 1 alone means that only the CRC32s are there; the time column would
    // add 2.
    uint32_t head[2];
    std::memcpy(head, attributes.data(), sizeof head);
    EXPECT_EQ(head[0], 100u);
    EXPECT_EQ(head[1], 1u);
    ArchiveHandle archive = 0;
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, 0, &archive));
    EXPECT_EQ(LoadThroughLibrary(archive, "y"), MixedData(2000, 2));
    Close(archive);
}

TEST_F(AddFiles, PlainDiskFilesAreMadeWithTheirFolders) {
    const std::string path = m_dir / "out/sub/tool.bin";
    HArcFile* file = nullptr;
    // Archive handle 0 with flag 0x2 makes a file on disk at the path given. The announced size is
    // 0, yet 70000 bytes follow, so here the size sets no limit.
    ASSERT_TRUE(ArcFileCreateFile(0, path.c_str(), 0, 0x2, &file));
    const Bytes data = MixedData(70000, 5);
    // 70000 is ten steps of 7000 exactly; with a length that is no multiple, the last step would
    // read past the data.
    for (size_t at = 0; at < data.size(); at += 7000) {
        ASSERT_TRUE(ArcFileWriteFile(file, data.data() + at, 7000));
    }
    EXPECT_TRUE(HArcFile::Release(file));
    EXPECT_EQ(FileBytes(path), data);
    // An existing file is replaced, not appended to.
    ASSERT_TRUE(ArcFileCreateFile(0, path.c_str(), 0, 0x2, &file));
    ASSERT_TRUE(ArcFileWriteFile(file, data.data(), 10));
    EXPECT_TRUE(HArcFile::Release(file));
    // Had the file only been opened and overwritten, the other 69990 bytes of the first round
    // would still follow these ten.
    EXPECT_EQ(FileBytes(path), Bytes(data.begin(), data.begin() + 10));
}

TEST_F(AddFiles, ASecondSessionKeepsEveryNameOnItsOwnFile) {
    const std::string path = m_dir / "second.vsa";
    ASSERT_TRUE(MakeArchive(path, {}, {}, 5,
                            {{"one", MixedData(5000, 1), 0x200},
                             {"gone", {}, 0x200},
                             {"two", MixedData(6000, 2), 0x200},
                             {"three", MixedData(7000, 3), 0}}));
    const Bytes before = FileBytes(path);
    const KvTest::ArchiveFixtureReader old(before);
    // Copied out of the table now, because the position and length are needed after the session
    // has removed the entry.
    const KvTest::FixtureBlockEntry three = old.Archive().m_blockTable[*old.Find("three")];
    ArchiveHandle archive = 0;
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, kOpenWritable, &archive));
    EXPECT_EQ(ArcFileDeleteFile(archive, "gone", 0), kDeletedFromArchive);
    EXPECT_EQ(ArcFileDeleteFile(archive, "three", 0), kDeletedFromArchive);
    HArcFile* file = nullptr;
    const Bytes late = MixedData(9000, 4);
    ASSERT_TRUE(ArcFileCreateFile(archive, "late", uint32_t(late.size()), 0x200, &file));
    ASSERT_TRUE(ArcFileWriteFile(file, late.data(), uint32_t(late.size())));
    EXPECT_TRUE(HArcFile::Release(file));
    Close(archive);

    const Bytes after = FileBytes(path);
    const KvTest::ArchiveFixtureReader reader(after);
    // The files were made from different seeds, so a name that ended up on another file's block
    // after the table was compacted would read back the wrong bytes.
    EXPECT_EQ(reader.Read("one"), MixedData(5000, 1));
    EXPECT_EQ(reader.Read("two"), MixedData(6000, 2));
    EXPECT_EQ(reader.Read("late"), late);
    EXPECT_FALSE(reader.Find("gone"));
    EXPECT_FALSE(reader.Find("three"));
    // The dropped empty block is gone from the table; "three"'s bytes, freed
    // in the session, were not written over by it.
    EXPECT_LT(reader.Archive().m_blockTable.size(), old.Archive().m_blockTable.size() + 1);
    // Guards the comparison below: if the archive had become shorter, the range in after would run
    // past its end.
    ASSERT_LE(three.m_position + three.m_storedSize, after.size());
    EXPECT_TRUE(std::equal(before.begin() + ptrdiff_t(three.m_position),
                           before.begin() + ptrdiff_t(three.m_position + three.m_storedSize),
                           after.begin() + ptrdiff_t(three.m_position)));
    std::vector<std::string> names = reader.Listfile();
    EXPECT_EQ(names, (std::vector<std::string>{"late", "one", "two"}));
    ArchiveHandle again = 0;
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, 0, &again));
    EXPECT_EQ(LoadThroughLibrary(again, "late"), late);
    EXPECT_EQ(LoadThroughLibrary(again, "two"), MixedData(6000, 2));
    Close(again);
}

// The table check takes every layout the writer makes: an empty file at
// position 0, and a file placed in the space a deleted one left, below
// blocks of lower index.
TEST_F(AddFiles, TheTableCheckAcceptsWhatTheWriterLaysOut) {
    const std::string path = m_dir / "layout.vsa";
    ASSERT_TRUE(MakeArchive(path, {}, {}, 5,
                            {{"first", MixedData(5000, 1), 0x200},
                             {"big", MixedData(8000, 2), 0},
                             {"empty", {}, 0x200},
                             {"last", MixedData(6000, 3), 0x200}}));
    ArchiveHandle archive = 0;
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, 0, &archive));
    EXPECT_TRUE(ArcFileVerifyArchiveTables(archive));
    Close(archive);

    // Noted before the deletion, since big can no longer be looked up afterwards.
    const uint64_t bigAt = [&] {
        const KvTest::ArchiveFixtureReader reader = KvTest::ArchiveFixtureReader::FromFile(path);
        return reader.Archive().m_blockTable[*reader.Find("big")].m_position;
    }();
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, kOpenWritable, &archive));
    EXPECT_EQ(ArcFileDeleteFile(archive, "big", 0), kDeletedFromArchive);
    // Closing ends the session that freed the space; the next one may use it again, unlike in
    // ASecondSessionKeepsEveryNameOnItsOwnFile, where the deletion and the new file share a
    // session.
    Close(archive);
    ASSERT_TRUE(AddToArchive(path, {{"small", MixedData(3000, 4), 0}}));
    const KvTest::ArchiveFixtureReader reader = KvTest::ArchiveFixtureReader::FromFile(path);
    // An ASSERT, because the table check below meets the layout in question only if small's 3000
    // bytes really went into big's old 8000.
    ASSERT_EQ(reader.Archive().m_blockTable[*reader.Find("small")].m_position, bigAt);
    EXPECT_EQ(reader.Read("small"), MixedData(3000, 4));
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, 0, &archive));
    EXPECT_TRUE(ArcFileVerifyArchiveTables(archive));
    Close(archive);
}

}  // namespace
}  // namespace WriteTest

namespace WriteTest {
namespace {

// Archives written by the tests' own writer can be changed too, and only
// when the write-back could rebuild their hash table.
class ForeignArchive : public FilesTest::ArchiveCallTest {};

TEST_F(ForeignArchive, AnArchiveWithACompleteListfileTakesNewFiles) {
    KvTest::ArchiveFixtureWriter writer;
    writer.AddFile("old\\one", MixedData(9000, 1), KvTest::FixtureFlags::kCompressed);
    writer.AddFile("old\\two", MixedData(3000, 2));
    // Hashes cannot be turned back into names, so the listfile has to name both files before their
    // entries can be rebuilt; the next test leaves it out and is refused.
    writer.AddFile("(listfile)", [] {
        const std::string text = "old\\one\r\nold\\two\r\n";
        return Bytes(text.begin(), text.end());
    }());
    const std::string path = m_dir / "foreign.vsa";
    writer.WriteFile(path);
    ASSERT_TRUE(AddToArchive(path, {{"new", MixedData(12000, 3), 0x200}}));
    const KvTest::ArchiveFixtureReader reader = KvTest::ArchiveFixtureReader::FromFile(path);
    EXPECT_EQ(reader.Read("old\\one"), MixedData(9000, 1));
    EXPECT_EQ(reader.Read("old\\two"), MixedData(3000, 2));
    EXPECT_EQ(reader.Read("new"), MixedData(12000, 3));
    // The new name is merged into the foreign list and sorted with it, and the listfile does not
    // name itself.
    EXPECT_EQ(reader.Listfile(), (std::vector<std::string>{"new", "old\\one", "old\\two"}));
}

TEST_F(ForeignArchive, AnArchiveWithUnnamedFilesIsNotModified) {
    KvTest::ArchiveFixtureWriter writer;
    writer.AddFile("unnamed", MixedData(5000, 1));
    const std::string path = m_dir / "unnamed.vsa";
    writer.WriteFile(path);
    const Bytes before = FileBytes(path);
    ArchiveHandle archive = 0;
    // Opening for writing still succeeds; the refusal comes with the first change, for adding and
    // deleting alike.
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, kOpenWritable, &archive));
    HArcFile* file = nullptr;
    EXPECT_FALSE(ArcFileCreateFile(archive, "new", 10, 0x200, &file));
    EXPECT_EQ(ArcFileDeleteFile(archive, "unnamed", 0), kDeletedNothing);
    EXPECT_TRUE(ArcFileCloseArchive(archive));
    // The close after two refused changes must write nothing, neither to the archive nor to a
    // backup beside it.
    EXPECT_EQ(FileBytes(path), before);
    EXPECT_EQ(Korvanta::File::GetPathType((path + ".writeCacheBackup").c_str()),
              Korvanta::File::kPathMissing);
}

TEST_F(ForeignArchive, FileTimesAndDeleteMarkersReachTheTables) {
    const std::string path = m_dir / "marks.vsa";
    ArchiveHandle archive = 0;
    ASSERT_TRUE(ArcFileCreateArchive(path.c_str(), 0, 0, &archive, nullptr));
    HArcFile* file = nullptr;
    const Bytes data = MixedData(100, 1);
    ASSERT_TRUE(ArcFileCreateFile(archive, "timed", uint32_t(data.size()), 0x200, &file));
    ASSERT_TRUE(ArcFileWriteFile(file, data.data(), uint32_t(data.size())));
    // Low word first, then high word: 0x12345678 and 0x9 together make the 64-bit 0x912345678
    // expected below. The time is set while the file is still open, before the release finishes
    // it.
    EXPECT_TRUE(ArcFileSetFileTime(file, 0x12345678u, 0x9u));
    EXPECT_TRUE(HArcFile::Release(file));
    EXPECT_TRUE(ArcFileCreateDeleteMarker(archive, "marked"));
    EXPECT_TRUE(ArcFileCloseArchive(archive));
    const KvTest::ArchiveFixtureReader reader = KvTest::ArchiveFixtureReader::FromFile(path);
    const auto marked = reader.Find("marked");
    ASSERT_TRUE(marked);
    // Compared with the whole mask, since a test for non-zero would pass with one of the two bits
    // alone.
    EXPECT_EQ(reader.Archive().m_blockTable[*marked].m_flags & 0x82000000u, 0x82000000u);
    const Bytes attributes = reader.Read("(attributes)");
    uint32_t head[2];
    ASSERT_GE(attributes.size(), sizeof head);
    std::memcpy(head, attributes.data(), sizeof head);
    EXPECT_EQ(head[1] & 2u, 2u);  // the time column
    const size_t blocks = reader.Archive().m_blockTable.size();
    // The CRC32 column, when present, takes 4 bytes per block and comes first. With 5 blocks the
    // times would start at 8 + 20 = 28, and block 2's time at 28 + 16 = 44.
    const size_t timeColumn = 8 + ((head[1] & 1u) ? 4 * blocks : 0);
    uint64_t time = 0;
    // Copied bytewise, as the offset need not be a multiple of 8.
    std::memcpy(&time, attributes.data() + timeColumn + 8 * *reader.Find("timed"), sizeof time);
    EXPECT_EQ(time, 0x912345678ull);
}

}  // namespace
}  // namespace WriteTest

namespace WriteTest {
namespace {

class InPlace : public FilesTest::ArchiveCallTest {};

// A file rewritten in place keeps its place and takes its new content when it
// fits the old stored bytes; one that does not fit is refused unwritten.
TEST_F(InPlace, ShorterContentFitsTheOldBytesAndLongerIsRefused) {
    const std::string path = m_dir / "inplace.vsa";
    ASSERT_TRUE(MakeArchive(path, {}, {}, 5,
                            {{"sectors", MixedData(30000, 1), 0x200}, {"stored", MixedData(8000, 2), 0}}));
    const KvTest::ArchiveFixtureReader before = KvTest::ArchiveFixtureReader::FromFile(path);
    const uint64_t sectorsAt = before.Archive().m_blockTable[*before.Find("sectors")].m_position;
    ArchiveHandle archive = 0;
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, kOpenWritable, &archive));
    const Bytes shorter = MixedData(12000, 3);
    const Bytes stored = MixedData(5000, 4);
    for (auto [name, data] :
         {std::pair<const char*, const Bytes*>{"sectors", &shorter}, {"stored", &stored}}) {
        HArcFile* file = nullptr;
        // The existing file is opened with 0x4 added and then written in one call from offset 0;
        // 12000 bytes go into the place of 30000, and 5000 into that of 8000.
        ASSERT_EQ(ArcFileOpenFileEx(archive, name, nullptr, 0x200 | 0x4, &file, nullptr, -1),
                  kOpenedArchivedFile);
        EXPECT_TRUE(HArcFile::Write(file, data->data(), 0, uint32_t(data->size()))) << name;
        EXPECT_TRUE(HArcFile::Release(file));
    }
    HArcFile* file = nullptr;
    ASSERT_EQ(ArcFileOpenFileEx(archive, "stored", nullptr, 0x200 | 0x4, &file, nullptr, -1),
              kOpenedArchivedFile);
    const Bytes longer = MixedData(9000, 5);
    // 9000 bytes fit neither the 8000 first stored nor the 5000 just written; the release and
    // close still succeed, and the 5000 must read back afterwards.
    EXPECT_FALSE(HArcFile::Write(file, longer.data(), 0, uint32_t(longer.size())));
    EXPECT_TRUE(HArcFile::Release(file));
    EXPECT_TRUE(ArcFileCloseArchive(archive));

    const KvTest::ArchiveFixtureReader after = KvTest::ArchiveFixtureReader::FromFile(path);
    // The same position shows that the new content went into the old place and was not appended
    // somewhere else.
    EXPECT_EQ(after.Archive().m_blockTable[*after.Find("sectors")].m_position, sectorsAt);
    EXPECT_EQ(after.Read("sectors"), shorter);
    EXPECT_EQ(after.Read("stored"), stored);
    ArchiveHandle again = 0;
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, 0, &again));
    EXPECT_EQ(LoadThroughLibrary(again, "sectors"), shorter);
    EXPECT_EQ(LoadThroughLibrary(again, "stored"), stored);
    EXPECT_TRUE(ArcFileCloseArchive(again));
}

// Noise stays plain, so every sector has a checksum; new noise of the same
// length fills the old sectors exactly and its checksum table would end at
// the stored end, which is refused: the old content must survive whole.
TEST_F(InPlace, ARefusedRewriteLeavesTheStoredFileAsItWas) {
    const std::string path = m_dir / "refused.vsa";
    const Bytes old = Noise(3 * 4096, 1);
    ASSERT_TRUE(MakeArchive(path, {}, {}, 5, {{"noise", old, 0x200}}));
    const KvTest::ArchiveFixtureReader before = KvTest::ArchiveFixtureReader::FromFile(path);
    // The premise of the test: without the checksum flag there would be no table to push the new
    // content to the stored end, and the write might succeed.
    ASSERT_NE(before.Archive().m_blockTable[*before.Find("noise")].m_flags & 0x4000000u, 0u);
    ArchiveHandle archive = 0;
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, kOpenWritable, &archive));
    HArcFile* file = nullptr;
    ASSERT_EQ(ArcFileOpenFileEx(archive, "noise", nullptr, 0x200 | 0x4, &file, nullptr, -1),
              kOpenedArchivedFile);
    const Bytes other = Noise(old.size(), 2);
    EXPECT_FALSE(HArcFile::Write(file, other.data(), 0, uint32_t(other.size())));
    EXPECT_TRUE(HArcFile::Release(file));
    // Loaded in the same session, so the tables held in memory must still describe the old content
    // too; the reads after the close check the disk.
    EXPECT_EQ(LoadThroughLibrary(archive, "noise"), old);
    EXPECT_TRUE(ArcFileCloseArchive(archive));

    const KvTest::ArchiveFixtureReader after = KvTest::ArchiveFixtureReader::FromFile(path);
    EXPECT_EQ(after.Read("noise"), old);
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, 0, &archive));
    EXPECT_EQ(LoadThroughLibrary(archive, "noise"), old);
    EXPECT_TRUE(ArcFileCloseArchive(archive));
}

}  // namespace
}  // namespace WriteTest

namespace WriteTest {
namespace {

class ViewsAndFolders : public FilesTest::ArchiveCallTest {};

TEST_F(ViewsAndFolders, AViewAddsBelowItsFolderAndAFolderArchiveMakesDiskFiles) {
    const std::string path = m_dir / "parent.vsa";
    ASSERT_TRUE(MakeArchive(path, {}, {}, 5, {{"Data\\old", MixedData(100, 1), 0}}));
    ArchiveHandle parent = 0;
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, kOpenWritable, &parent));
    ArchiveHandle view = 0;
    ASSERT_TRUE(ArcFileOpenArchiveView(parent, "Data", 0, &view));
    HArcFile* file = nullptr;
    const Bytes data = MixedData(3000, 2);
    // The view puts its folder in front of the name, so new becomes Data\new in the parent.
    ASSERT_TRUE(ArcFileCreateFile(view, "new", uint32_t(data.size()), 0x200, &file));
    ASSERT_TRUE(ArcFileWriteFile(file, data.data(), uint32_t(data.size())));
    EXPECT_TRUE(HArcFile::Release(file));
    EXPECT_TRUE(ArcFileCloseArchive(view));
    EXPECT_TRUE(ArcFileCloseArchive(parent));
    const KvTest::ArchiveFixtureReader reader = KvTest::ArchiveFixtureReader::FromFile(path);
    EXPECT_EQ(reader.Read("Data\\new"), data);

    const std::string folder = m_dir / "folder";
    std::filesystem::create_directory(folder);
    ArchiveHandle directory = 0;
    // The same open call takes a folder; creating files then makes plain files in it, and the user
    // data becomes a file named (user data).
    ASSERT_TRUE(ArcFileOpenArchive(folder.c_str(), 0, kOpenWritable, &directory));
    ASSERT_TRUE(ArcFileCreateFile(directory, "made.txt", 3, 0, &file));
    ASSERT_TRUE(ArcFileWriteFile(file, "abc", 3));
    EXPECT_TRUE(HArcFile::Release(file));
    HArcFile* userData = nullptr;
    ASSERT_TRUE(ArcFileCreateArchiveUserData(directory, 4, &userData));
    ASSERT_TRUE(ArcFileWriteFile(userData, "data", 4));
    EXPECT_TRUE(HArcFile::Release(userData));
    // A name from outside the folder is refused.
    EXPECT_FALSE(ArcFileCreateFile(directory, "../escape.txt", 3, 0, &file));
    EXPECT_TRUE(ArcFileCloseArchive(directory));
    EXPECT_EQ(FileBytes(folder + "/made.txt"), (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(FileBytes(folder + "/(user data)"), (Bytes{'d', 'a', 't', 'a'}));
    // From the folder the refused name would resolve to escape.txt in m_dir, so that is where a
    // file made in spite of the refusal would show.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "escape.txt"));
}

}  // namespace
}  // namespace WriteTest

namespace WriteTest {
namespace {

class DamagedArchive : public FilesTest::ArchiveCallTest {};

TEST_F(DamagedArchive, TablesThatDoNotLoadAreNeverWrittenOver) {
    const std::string path = m_dir / "damaged.vsa";
    ASSERT_TRUE(MakeArchive(path, {}, {}, 5, {{"kept", MixedData(5000, 1), 0x200}}));
    Bytes bytes = FileBytes(path);
    const KvTest::ArchiveFixtureReader reader(bytes);
    // Spoil the hash table: deciphered, its entries name blocks that are not there.
    uint32_t hashPosition = 0;
    uint32_t blockPosition = 0;
    // The header keeps the position of the hash table at byte 16 and that of the block table at
    // byte 20.
    std::memcpy(&hashPosition, bytes.data() + 16, sizeof hashPosition);
    std::memcpy(&blockPosition, bytes.data() + 20, sizeof blockPosition);
    // Relies on the hash table lying before the block table; XOR with a non-zero value changes
    // every byte in between.
    for (uint32_t at = hashPosition; at < blockPosition; ++at) {
        bytes[at] ^= 0x5A;
    }
    // From here bytes is both what lies on disk and what must still be there at the end.
    WriteBytes(path, bytes);
    ArchiveHandle archive = 0;
    // Capturing begins before the open, which itself still succeeds; the message may come from it
    // or from the refused create.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(ArcFileOpenArchive(path.c_str(), 0, kOpenWritable, &archive));
    HArcFile* file = nullptr;
    EXPECT_FALSE(ArcFileCreateFile(archive, "new", 10, 0x200, &file));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Unable to read archive"), std::string::npos);
    EXPECT_TRUE(ArcFileCloseArchive(archive));
    EXPECT_EQ(FileBytes(path), bytes);
}

}  // namespace
}  // namespace WriteTest
