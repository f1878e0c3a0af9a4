// Enumerators over fixture archives with a listfile: the prefix and flag
// examples, deep folders, names too long for the buffer, block order,
// deletion markers, views, directory archives, and a walk that goes on
// while files are added to the name table.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archive/ArcFile.h"
#include "archive/enumerate/Enumerator.h"
#include "archive/handles/ArchiveLastError.h"
#include "archive/handles/ArchiveRecord.h"
#include "archive/special/NameList.h"
#include "archive/special/NameTable.h"
#include "tests/archive/special/SpecialFilesTestSupport.h"
#include "tests/support/TempDir.h"

namespace SpecialTest {
namespace {

using Korvanta::Vessa::Enumerator;
using Steps = std::vector<std::pair<std::string, int32_t>>;

// Every answer until the end (or an answer that ends it), the end included.
Steps Walk(Enumerator* enumerator, uint32_t bufferSize = 256) {
    Steps steps;
    std::vector<char> buffer(bufferSize);
    // Bounds the walk, so an enumerator that never ends fails the test instead of hanging it.
    for (int guard = 0; guard < 1000; ++guard) {
        const int32_t code = ArcFileEnumeratorNext(enumerator, buffer.data(), bufferSize);
        if (code == kEnumerateEnd || code == kEnumerateNotLoaded || code == kEnumerateTooLong) {
            // The closing answer is recorded with an empty name, whatever the buffer holds, so
            // expected lists end in {"", code}.
            steps.emplace_back("", code);
            return steps;
        }
        steps.emplace_back(buffer.data(), code);
    }
    ADD_FAILURE() << "the enumeration does not end";
    return steps;
}

// Runs one enumeration from open to close. A refused open comes back as a step of its own, with
// code -1, so it fails the comparison and cannot pass for an empty listing.
Steps Enumerate(ArchiveHandle archive, const char* prefix, uint32_t flags, uint32_t bufferSize = 256) {
    Enumerator* enumerator = nullptr;
    if (!ArcFileOpenArchiveEnumerator(archive, prefix, flags, &enumerator)) {
        return {{"open failed", -1}};
    }
    Steps steps = Walk(enumerator, bufferSize);
    EXPECT_TRUE(ArcFileCloseArchiveEnumerator(enumerator));
    return steps;
}

class EnumeratorTest : public LookupTest::LookupFixture {};

// The cases show the flags one by one: 0x2 lists files, 0x4 lists folders, and 0x1 goes below the
// first level. Below "Data", 0x7 gives a, a\b.txt and c.txt; dropping 0x1 loses a\b.txt, and
// dropping 0x4 loses a. Answers carry code 2 for a file and 3 for a folder, and names are given
// relative to the prefix.
TEST_F(EnumeratorTest, PrefixAndFlagExamples) {
    const std::vector<KvTest::FixtureFile> files = {File("Data\\a\\b.txt", "b"), File("Data\\c.txt", "c"),
                                                    File("Other\\d.txt", "d"), File("top.txt", "t")};
    Opened archive(Build(files, {}).m_bytes);
    ASSERT_NE(archive.Handle(), 0u);
    struct Case {
        const char* m_prefix;
        uint32_t m_flags;
        Steps m_steps;
    };
    const Case cases[] = {
        {"Data", 0x7, {{"a", 3}, {"a\\b.txt", 2}, {"c.txt", 2}, {"", 0}}},
        {"Data", 0x6, {{"a", 3}, {"c.txt", 2}, {"", 0}}},
        {"Data", 0x3, {{"a\\b.txt", 2}, {"c.txt", 2}, {"", 0}}},
        {"Data", 0x2, {{"c.txt", 2}, {"", 0}}},
        {"Data", 0x5, {{"a", 3}, {"", 0}}},
        {"data/", 0x2, {{"c.txt", 2}, {"", 0}}},  // case-insensitive, '/' accepted
        {"Data\\\\", 0x2, {{"c.txt", 2}, {"", 0}}},
        // An empty prefix reports no folders at all.
        {"", 0x7, {{"Data\\a\\b.txt", 2}, {"Data\\c.txt", 2}, {"Other\\d.txt", 2}, {"top.txt", 2}, {"", 0}}},
        {nullptr, 0x6, {{"top.txt", 2}, {"", 0}}},
        {"Nothing", 0x7, {{"", 0}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Enumerate(archive.Handle(), c.m_prefix, c.m_flags), c.m_steps)
            << (c.m_prefix ? c.m_prefix : "null") << " flags " << c.m_flags;
    }
}

TEST_F(EnumeratorTest, DeepFoldersAreEachReportedOnceAndTheWalkEnds) {
    const std::vector<KvTest::FixtureFile> files = {
        File("Data\\a\\x\\y\\z.txt", "z"), File("Data\\a\\x\\w.txt", "w"), File("Data\\a\\q.txt", "q")};
    Opened archive(Build(files, {}).m_bytes);
    // The files were added as z, w, q but come back sorted by name. A folder is reported just
    // before the first name that lies in it, so a\x waits until a\q.txt has been listed.
    EXPECT_EQ(Enumerate(archive.Handle(), "Data", 0x7), (Steps{{"a", 3},
                                                               {"a\\q.txt", 2},
                                                               {"a\\x", 3},
                                                               {"a\\x\\w.txt", 2},
                                                               {"a\\x\\y", 3},
                                                               {"a\\x\\y\\z.txt", 2},
                                                               {"", 0}}));
    // Not recursive: a's folders two levels down skip their whole entries.
    EXPECT_EQ(Enumerate(archive.Handle(), "Data", 0x6), (Steps{{"a", 3}, {"", 0}}));
    // Starting one folder further down moves the limit with it: q.txt and x are now direct
    // entries, while w.txt and z.txt lie deeper and are skipped.
    EXPECT_EQ(Enumerate(archive.Handle(), "Data\\a", 0x6), (Steps{{"q.txt", 2}, {"x", 3}, {"", 0}}));
}

TEST_F(EnumeratorTest, RewindStartsOverBelowAnotherFolder) {
    const std::vector<KvTest::FixtureFile> files = {File("Data\\a\\b.txt", "b"),
                                                    File("Other\\x\\y.txt", "y")};
    Opened archive(Build(files, {}).m_bytes);
    Enumerator* enumerator = nullptr;
    ASSERT_TRUE(ArcFileOpenArchiveEnumerator(archive.Handle(), "Data", 0x7, &enumerator));
    EXPECT_EQ(Walk(enumerator), (Steps{{"a", 3}, {"a\\b.txt", 2}, {"", 0}}));
    // The first walk has already reached its end, so this also shows that a rewind revives a
    // finished enumerator. The prefix is kept as passed, with its trailing backslash, yet the
    // names that follow are relative to the folder.
    ASSERT_TRUE(ArcFileEnumeratorRewind(enumerator, "Other\\"));
    EXPECT_EQ(enumerator->Prefix(), "Other\\");
    EXPECT_EQ(Walk(enumerator), (Steps{{"x", 3}, {"x\\y.txt", 2}, {"", 0}}));
    ArcFileCloseArchiveEnumerator(enumerator);
}

TEST_F(EnumeratorTest, NamesTooLongForTheBufferEndTheEnumeration) {
    const std::vector<KvTest::FixtureFile> files = {File("Data\\abcde", "5"), File("Data\\fghij\\k", "k")};
    Opened archive(Build(files, {}).m_bytes);
    // The buffer must hold the terminator too: abcde needs 6 bytes, so a size of 6 passes and 5
    // gives code 6.
    EXPECT_EQ(Enumerate(archive.Handle(), "Data", 0x2, 6), (Steps{{"abcde", 2}, {"", 0}}));
    EXPECT_EQ(Enumerate(archive.Handle(), "Data", 0x2, 5), (Steps{{"", 6}}));
    EXPECT_EQ(Enumerate(archive.Handle(), "Data", 0x6, 5), (Steps{{"", 6}}));  // the folder fghij
    Enumerator* enumerator = nullptr;
    ASSERT_TRUE(ArcFileOpenArchiveEnumerator(archive.Handle(), "Data", 0x2, &enumerator));
    char buffer[5];
    // Called directly because Walk drops the buffer's content on this answer, and the cut name is
    // what is checked here.
    EXPECT_EQ(ArcFileEnumeratorNext(enumerator, buffer, sizeof buffer), kEnumerateTooLong);
    EXPECT_STREQ(buffer, "abcd");  // cut, terminated
    // The enumerator does not go on to the next name after one that was too long.
    EXPECT_EQ(ArcFileEnumeratorNext(enumerator, buffer, sizeof buffer), kEnumerateEnd);
    ArcFileCloseArchiveEnumerator(enumerator);
}

TEST_F(EnumeratorTest, BlockOrderListsTheSameFilesInTheOrderOfTheirData) {
    const std::vector<KvTest::FixtureFile> files = {File("m.txt", "1"), File("b.txt", "2"),
                                                    File("z.txt", "3"), File("a.txt", "4")};
    Opened archive(Build(files, {}).m_bytes);
    EXPECT_EQ(Enumerate(archive.Handle(), "", 0x2),
              (Steps{{"a.txt", 2}, {"b.txt", 2}, {"m.txt", 2}, {"z.txt", 2}, {"", 0}}));
    // Adding 0x10 changes the order and nothing else: the files come as they were stored, m, b, z,
    // a, with the same codes.
    EXPECT_EQ(Enumerate(archive.Handle(), "", 0x12),
              (Steps{{"m.txt", 2}, {"b.txt", 2}, {"z.txt", 2}, {"a.txt", 2}, {"", 0}}));
}

TEST_F(EnumeratorTest, DeletionMarkersOnlyWithTheirFlag) {
    const std::vector<KvTest::FixtureFile> files = {
        File("gone.txt", "", KvTest::FixtureFlags::kDeletionMarker), File("kept.txt", "k")};
    Opened archive(Build(files, {}).m_bytes);
    EXPECT_EQ(Enumerate(archive.Handle(), "", 0x2), (Steps{{"kept.txt", 2}, {"", 0}}));
    // 0xA is 0x2 with 0x8 added. The marker takes its place in name order and has its own code, 4,
    // so a caller can tell it from a file.
    EXPECT_EQ(Enumerate(archive.Handle(), "", 0xA), (Steps{{"gone.txt", 4}, {"kept.txt", 2}, {"", 0}}));
}

TEST_F(EnumeratorTest, OpenRefusals) {
    Opened archive(Build({File("a.txt", "a")}, {}).m_bytes);
    // Starts as a non-null value, so the check below proves that a refused open writes null to it.
    Enumerator* enumerator = reinterpret_cast<Enumerator*>(0x1);
    // Cleared first, so the error read afterwards must come from this call.
    Korvanta::Vessa::SetLastError(0);
    // 0x9 asks for neither files nor folders, which is refused as an invalid parameter.
    EXPECT_FALSE(ArcFileOpenArchiveEnumerator(archive.Handle(), "", 0x9, &enumerator));
    EXPECT_EQ(enumerator, nullptr);
    EXPECT_EQ(Korvanta::Vessa::GetLastError(), ARCFILE_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(LookupTest::NewestError(), "ArcFileOpenArchiveEnumerator- ARCFILE_ERROR_INVALID_PARAMETER");
    // Flipping one bit of a valid handle gives a value that names no open archive.
    EXPECT_FALSE(ArcFileOpenArchiveEnumerator(archive.Handle() ^ 0x100, "", 0x2, &enumerator));
    EXPECT_EQ(enumerator, nullptr);
    EXPECT_TRUE(ArcFileCloseArchiveEnumerator(nullptr));
    // An archive whose listfile leaves a file unnamed gives no enumerator.
    KvTest::FixtureSpecialOptions options;
    options.m_unlisted = {"b.txt"};
    // The capture covers both opening the incomplete archive and the refused enumerator. It has to
    // be ended with GetCapturedStderr, because the test library allows one capture at a time.
    testing::internal::CaptureStderr();
    Opened incomplete(Build({File("a.txt", "a"), File("b.txt", "b")}, options).m_bytes);
    EXPECT_FALSE(ArcFileOpenArchiveEnumerator(incomplete.Handle(), "", 0x2, &enumerator));
    testing::internal::GetCapturedStderr();
}

TEST_F(EnumeratorTest, AViewEnumeratesItsParentBelowItsFolder) {
    const std::vector<KvTest::FixtureFile> files = {File("Data\\Sub\\x.txt", "x"), File("Data\\y.txt", "y"),
                                                    File("z.txt", "z")};
    Opened archive(Build(files, {}).m_bytes);
    const ArchiveHandle view = LookupTest::OpenView(archive.Handle(), "Data\\");
    ASSERT_NE(view, 0u);
    // Unlike an empty prefix on the archive itself, a null prefix on a view does report folders,
    // since the view's own folder acts as the prefix. z.txt lies outside that folder and is not
    // listed.
    EXPECT_EQ(Enumerate(view, nullptr, 0x6), (Steps{{"Sub", 3}, {"y.txt", 2}, {"", 0}}));
    // The prefix is taken below the view's folder, so "Sub" means Data\Sub in the parent.
    EXPECT_EQ(Enumerate(view, "Sub", 0x2), (Steps{{"x.txt", 2}, {"", 0}}));
    LookupTest::Close(view);
}

TEST_F(EnumeratorTest, TheEnumeratorKeepsTheListLoadedAndReleasesIt) {
    Opened archive(Build({File("a.txt", "a")}, {}).m_bytes);
    ArchiveRecord* record = archive.Record();
    Enumerator* first = nullptr;
    Enumerator* second = nullptr;
    ASSERT_TRUE(ArcFileOpenArchiveEnumerator(archive.Handle(), "", 0x2, &first));
    ASSERT_TRUE(ArcFileOpenArchiveEnumerator(archive.Handle(), "", 0x12, &second));
    // Each open enumerator holds the list once, whichever order it walks in. The names must
    // outlast the first close, because the second enumerator still reads them, and they go when
    // the count falls to 0.
    EXPECT_EQ(record->m_listfileState.m_holders, 2);
    ArcFileCloseArchiveEnumerator(first);
    EXPECT_FALSE(record->m_names.empty());
    ArcFileCloseArchiveEnumerator(second);
    EXPECT_EQ(record->m_listfileState.m_holders, 0);
    EXPECT_TRUE(record->m_names.empty());
}

// Files created while an enumeration runs append to the name table; the
// enumerator reads it entry by entry under the archive lock and lists
// what was there, whatever the table's storage does meanwhile.
TEST_F(EnumeratorTest, WalkingWhileNamesAreAppended) {
    std::vector<KvTest::FixtureFile> files;
    for (int i = 0; i < 50; ++i) {
        // Counting from 100 gives all names three digits, so sorting them as text keeps them in
        // number order.
        files.push_back(File("f" + std::to_string(100 + i), "x"));
    }
    Opened archive(Build(files, {}).m_bytes);
    ArchiveRecord* record = archive.Record();
    Enumerator* enumerator = nullptr;
    ASSERT_TRUE(ArcFileOpenArchiveEnumerator(archive.Handle(), "", 0x2, &enumerator));
    std::thread writer([record] {
        for (int i = 0; i < 2000; ++i) {
            // Taken anew for each name, so the walk can get in between two additions instead of
            // waiting for all 2000.
            std::lock_guard<Korvanta::Lock::RecursiveMutex> lock(record->m_lock);
            // The table stores the pointer that Add returns. The string built for the call is gone
            // after this statement, so its own pointer must not be stored.
            const char* name =
                Korvanta::Vessa::NameList::Add(record->m_nameList.Get(), ("new" + std::to_string(i)).c_str());
            record->m_names.push_back({name, 0xFFFFFFFFu});
        }
    });
    const Steps steps = Walk(enumerator);
    // Joined before the first ASSERT, which may leave the test early: destroying a thread that is
    // still joinable ends the whole program.
    writer.join();
    // The 50 files and the end answer; none of the appended names may appear.
    ASSERT_EQ(steps.size(), 51u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(steps[i], std::make_pair("f" + std::to_string(100 + i), kEnumerateFile));
    }
    ArcFileCloseArchiveEnumerator(enumerator);
}

TEST_F(EnumeratorTest, DirectoryArchivesAreListedThroughTheFileApi) {
    KvTest::TempDir dir;
    const std::string root = dir.Path();
    // alpha stays empty and must still be listed, because folders are read from the disk here and
    // not derived from file names.
    ASSERT_EQ(0, system(("mkdir -p '" + root + "/b/deep' '" + root + "/b/alpha'").c_str()));
    for (const char* name : {"top.txt", "b/two.txt", "b/deep/three.txt"}) {
        std::ofstream(root + "/" + name) << "x";
    }
    const ArchiveHandle folder = LookupTest::OpenDirectory(root);
    ASSERT_NE(folder, 0u);
    // Folders found by a scan are queued in byte order of their paths.
    EXPECT_EQ(Enumerate(folder, nullptr, 0x7), (Steps{{"top.txt", 2},
                                                      {"b", 3},
                                                      {"b\\two.txt", 2},
                                                      {"b\\alpha", 3},
                                                      {"b\\deep", 3},
                                                      {"b\\deep\\three.txt", 2},
                                                      {"", 0}}));
    EXPECT_EQ(Enumerate(folder, nullptr, 0x6), (Steps{{"top.txt", 2}, {"b", 3}, {"", 0}}));
    // top.txt has 7 characters and needs 8 bytes with its terminator.
    EXPECT_EQ(Enumerate(folder, nullptr, 0x2, 7), (Steps{{"", 6}}));
    EXPECT_EQ(Enumerate(folder, "b/deep", 0x6), (Steps{{"three.txt", 2}, {"", 0}}));
    EXPECT_EQ(Enumerate(folder, "b", 0x2), (Steps{{"two.txt", 2}, {"", 0}}));
    Enumerator* enumerator = nullptr;
    // A folder missing on disk is refused at opening. In a packed archive an unknown prefix opens
    // and ends at once, as "Nothing" does above.
    EXPECT_FALSE(ArcFileOpenArchiveEnumerator(folder, "missing", 0x2, &enumerator));
    LookupTest::Close(folder);
}

}  // namespace
}  // namespace SpecialTest
