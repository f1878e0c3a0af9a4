// GetFileBlockEntry over fixture archives: what each status sets, the
// content and position checks, deletion markers, the search order over all
// open archives and its "after this archive" form, closed and excluded
// archives, and views that put their sub-directory in front of the name.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "archive/handles/ArchiveHandleTable.h"
#include "archive/lookup/FileLookup.h"
#include "archive/tables/BlockEntries.h"
#include "testbed/archive/ArchiveFixtureWriter.h"
#include "tests/archive/lookup/LookupTestSupport.h"
#include "tests/support/TempDir.h"

namespace LookupTest {
namespace {

using KvTest::ArchiveFixtureWriter;
using Bytes = std::vector<uint8_t>;

// Archives are built from lists of names, and the place of a name in its list is its block index.
// Many tests put a shared name at different places in different archives, so that the index
// confirms which archive answered.
class FileLookupTest : public LookupFixture {
protected:
    // An archive holding the named files, each with data of its own.
    ArchiveHandle Open(const std::string& file, const std::vector<std::string>& names, int32_t priority = 0,
                       uint32_t extraFlags = 0, uint32_t openFlags = 0) {
        ArchiveFixtureWriter writer;
        for (size_t i = 0; i < names.size(); ++i) {
            // The extra flags go to the last file only, so the others stay ordinary files to
            // compare with.
            writer.AddFile(names[i], Bytes(20 + i, uint8_t(i)), i + 1 == names.size() ? extraFlags : 0);
        }
        writer.WriteFile(m_dir / file);
        // Kept by file name, for PositionOf to look up later.
        m_layouts[file] = writer.Layout();
        return OpenFixture(m_dir / file, openFlags, priority);
    }

    uint64_t PositionOf(const std::string& file, uint32_t block) {
        // For a file that was never opened, operator[] adds an empty layout and at() then throws,
        // so a mistyped name fails the test.
        return m_layouts[file].m_blockTable.at(block).m_position;
    }

    KvTest::TempDir m_dir;
    std::map<std::string, KvTest::FixtureLayout> m_layouts;
};

TEST_F(FileLookupTest, FoundInTheGivenArchive) {
    const ArchiveHandle handle = Open("a.vsa", {"Data\\one.txt", "Data\\two.txt"});
    ASSERT_NE(handle, 0u);
    {
        Answer answer;
        Lookup(&answer, handle, "Data\\two.txt");
        EXPECT_EQ(answer.m_status, kLookupInArchive);
        EXPECT_EQ(answer.m_handle, handle);
        EXPECT_EQ(answer.m_record, Get(handle));
        EXPECT_EQ(answer.m_blockIndex, 1);
    }
    {
        // Names are found whatever their letter case.
        Answer answer;
        Lookup(&answer, handle, "DATA\\ONE.TXT");
        EXPECT_EQ(answer.m_blockIndex, 0);
    }
    {
        Answer answer;
        Lookup(&answer, handle, "Data\\three.txt");
        EXPECT_EQ(answer.m_status, kLookupNotFound);
        EXPECT_EQ(answer.m_handle, 0u);
        EXPECT_EQ(answer.m_record, nullptr);
        EXPECT_EQ(answer.m_blockIndex, -1);
        EXPECT_EQ(NewestError(), "") << "a name not found is no error";
    }
    // Only the status is asked for: no reference is left behind.
    EXPECT_EQ(GetFileBlockEntry(ArchiveHandleLow(handle), ArchiveHandleHigh(handle), "Data\\one.txt", nullptr,
                                0, nullptr, nullptr, nullptr, nullptr, 0, 0xFFFFFFFF),
              kLookupInArchive);
    Close(handle);
}

TEST_F(FileLookupTest, AHandleThatNamesNoArchive) {
    const ArchiveHandle handle = Open("a.vsa", {"x"});
    Close(handle);
    Answer answer;
    // A closed handle and an unknown name give the same status; only the reported error tells them
    // apart.
    Lookup(&answer, handle, "x");
    EXPECT_EQ(answer.m_status, kLookupNotFound);
    EXPECT_EQ(NewestError(), "GetFileBlockEntry - Null archive handle");
}

TEST_F(FileLookupTest, ContentAndPositionMustMatchWhenGiven) {
    const ArchiveHandle handle = Open("a.vsa", {"a", "b"});
    // Block 1 is the file named b, the one looked up in every case.
    const uint64_t position = PositionOf("a.vsa", 1);
    // Sixteen zero bytes ask for no particular content. A single byte that is not zero turns the
    // comparison on, and b does not match it.
    const uint8_t anyContent[16] = {};
    uint8_t someContent[16] = {};
    someContent[3] = 1;
    struct Case {
        const char* m_what;
        const uint8_t* m_md5;
        int64_t m_position;
        int32_t m_status;
    };
    const Case cases[] = {
        {"any content, any position", anyContent, -1, kLookupInArchive},
        {"its position", nullptr, int64_t(position), kLookupInArchive},
        {"another position", nullptr, int64_t(position + 1), kLookupNotFound},
        {"a position beyond 4 GB with the same low word", nullptr, int64_t(position | (uint64_t(1) << 32)),
         kLookupNotFound},
        {"another content", someContent, -1, kLookupNotFound},
    };
    for (const Case& c : cases) {
        Answer answer;
        Lookup(&answer, handle, "b", 0, c.m_md5, c.m_position);
        EXPECT_EQ(answer.m_status, c.m_status) << c.m_what;
        EXPECT_EQ(answer.m_blockIndex, c.m_status == kLookupInArchive ? 1 : -1) << c.m_what;
    }
    Close(handle);
}

TEST_F(FileLookupTest, ADeletionMarkerAnswersFourWithoutABlock) {
    const ArchiveHandle handle =
        Open("patch.vsa", {"kept", "gone"}, 0, KvTest::FixtureFlags::kDeletionMarker);
    Answer answer;
    Lookup(&answer, handle, "gone");
    // The status differs from not found, so a caller can tell a file deleted by this archive from
    // one it never held. Handle and record say which archive holds the marker, but there is no
    // block to read.
    EXPECT_EQ(answer.m_status, kLookupDeletionMarker);
    EXPECT_EQ(answer.m_handle, handle);
    EXPECT_EQ(answer.m_record, Get(handle));
    EXPECT_EQ(answer.m_blockIndex, -1);
    Close(handle);
}

TEST_F(FileLookupTest, AllArchivesInPriorityThenRecencyOrder) {
    // Shared is block 0 here and block 1 in the second archive.
    const ArchiveHandle first = Open("first.vsa", {"Shared", "OnlyFirst"});
    const ArchiveHandle second = Open("second.vsa", {"Other", "Shared"});
    struct Case {
        const char* m_what;
        ArchiveHandle m_given;
        uint32_t m_flags;
        const char* m_name;
        ArchiveHandle m_found;
        int32_t m_block;
    };
    // A null handle searches every open archive, newest first while the priorities are equal, and
    // moves on when one lacks the name. With kLookupAfterArchive the given archive is itself left
    // out and the search starts behind it.
    const Case cases[] = {
        {"the later archive shadows the earlier", 0, 0, "Shared", second, 1},
        {"a name only the earlier holds", 0, 0, "OnlyFirst", first, 1},
        {"after the later archive: the earlier", second, kLookupAfterArchive, "Shared", first, 0},
        {"after the earlier archive: nothing", first, kLookupAfterArchive, "Shared", 0, -1},
        {"the given archive alone", first, 0, "Shared", first, 0},
    };
    for (const Case& c : cases) {
        Answer answer;
        Lookup(&answer, c.m_given, c.m_name, c.m_flags);
        EXPECT_EQ(answer.m_handle, c.m_found) << c.m_what;
        EXPECT_EQ(answer.m_blockIndex, c.m_block) << c.m_what;
        EXPECT_EQ(answer.m_record, c.m_found == 0 ? nullptr : Get(c.m_found)) << c.m_what;
    }
    // A higher priority wins over a more recent open.
    const ArchiveHandle priority = Open("priority.vsa", {"x", "y", "Shared"}, 7);
    const ArchiveHandle latest = Open("latest.vsa", {"Shared"});
    {
        Answer answer;
        Lookup(&answer, 0, "Shared");
        EXPECT_EQ(answer.m_handle, priority);
        EXPECT_EQ(answer.m_blockIndex, 2);
    }
    for (ArchiveHandle handle : {first, second, priority, latest}) {
        Close(handle);
    }
}

TEST_F(FileLookupTest, ClosedAndExcludedArchivesAreSkippedUnlessAskedFor) {
    const ArchiveHandle first = Open("first.vsa", {"Shared"});
    const ArchiveHandle second = Open("second.vsa", {"x", "Shared"});
    ArchiveRecord* secondRecord = Get(second);
    // The exclusion is set on the record itself, so the archive stays open and its handle valid.
    secondRecord->m_searchExclusion.store(1);
    {
        Answer answer;
        Lookup(&answer, 0, "Shared");
        EXPECT_EQ(answer.m_handle, first);
    }
    {
        Answer answer;
        // This flag brings back both kinds of skipped archive: the excluded one here and the
        // closed one further down.
        Lookup(&answer, 0, "Shared", kLookupAllRecords);
        EXPECT_EQ(answer.m_handle, second);
        EXPECT_EQ(answer.m_blockIndex, 1);
    }
    secondRecord->m_searchExclusion.store(0);
    // Closed while a reference keeps the record.
    AddArchiveRef(secondRecord);
    Close(second);
    {
        Answer answer;
        Lookup(&answer, 0, "Shared");
        EXPECT_EQ(answer.m_handle, first);
    }
    {
        Answer answer;
        Lookup(&answer, 0, "Shared", kLookupAllRecords);
        // The answer still carries the handle that was closed, so a handle found this way need not
        // be an open one.
        EXPECT_EQ(answer.m_handle, second);
    }
    // Gives back the reference added above. It has to come after the last lookup that expects the
    // closed record to be there.
    ReleaseArchivePtr(secondRecord);
    Close(first);
}

TEST_F(FileLookupTest, AViewLooksTheNameUpBelowItsSubDirectory) {
    const ArchiveHandle archive = Open("a.vsa", {"x.txt", "Data\\x.txt", "Data\\Sub\\y.txt"});
    const ArchiveHandle view = OpenView(archive, "Data\\");
    const ArchiveHandle deeper = OpenView(archive, "Data\\Sub\\");
    struct Case {
        ArchiveHandle m_handle;
        const char* m_name;
        int32_t m_block;
    };
    for (const Case& c : {Case{view, "x.txt", 1}, Case{view, "Sub\\y.txt", 2}, Case{deeper, "y.txt", 2},
                          Case{view, "Data\\x.txt", -1}, Case{archive, "x.txt", 0}}) {
        Answer answer;
        Lookup(&answer, c.m_handle, c.m_name);
        EXPECT_EQ(answer.m_blockIndex, c.m_block) << c.m_name;
        if (c.m_block >= 0) {
            // The view answers with its own handle and the parent's record.
            EXPECT_EQ(answer.m_handle, c.m_handle);
            EXPECT_EQ(answer.m_record, Get(archive));
        }
    }
    {
        // Over all archives the view, opened last, answers first.
        Answer answer;
        // Only the deeper view turns this into Data\Sub\y.txt. The other view would make it
        // Data\y.txt, and the archive has no bare y.txt.
        Lookup(&answer, 0, "y.txt");
        EXPECT_EQ(answer.m_handle, deeper);
    }
    // The views are closed before the archive whose record they share.
    Close(deeper);
    Close(view);
    Close(archive);
}

TEST_F(FileLookupTest, TablesThatCannotBeLoadedLeaveTheArchiveEmpty) {
    ArchiveFixtureWriter writer;
    writer.AddFile("a", Bytes(10, 1));
    writer.EditTables(
        [](std::vector<KvTest::FixtureHashEntry>& hash, std::vector<KvTest::FixtureBlockEntry>&) {
            for (auto& entry : hash) {
                // The archive has one file, so 0 is the only valid block index and 1 is the first
                // one out of range.
                if (entry.m_blockIndex == 0) {
                    entry.m_blockIndex = 1;  // the block count: beyond the block table
                }
            }
        });
    writer.WriteFile(m_dir / "bad.vsa");
    const ArchiveHandle handle = OpenFixture(m_dir / "bad.vsa");
    // The open succeeds because the tables are not read yet; the damage comes to light at the
    // first lookup.
    ASSERT_NE(handle, 0u);
    // Capturing starts just before the lookup that loads the tables, so the message is sure to
    // come from it.
    testing::internal::CaptureStderr();
    Answer answer;
    Lookup(&answer, handle, "a");
    // Ends the capture. Doing so before the checks lets their own output reach the console.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.m_status, kLookupNotFound);
    EXPECT_NE(err.find("Unable to read archive hash table"), std::string::npos) << err;
    Close(handle);
}

// The first lookups of a fresh archive race to load its tables; every
// thread must see them whole, through the extended tables as well.
TEST_F(FileLookupTest, ConcurrentFirstLookups) {
    for (uint32_t flags : {0u, 0x400u}) {
        ArchiveFixtureWriter writer;
        writer.SetFormatVersion(3);
        writer.SetExtendedTables(true);
        std::vector<std::string> names;
        for (int i = 0; i < 40; ++i) {
            names.push_back("Data\\f" + std::to_string(i));
            writer.AddFile(names.back(), Bytes(5, uint8_t(i)));
        }
        writer.WriteFile(m_dir / "race.vsa");
        // No lookup is made before the threads start, as it would load the tables and leave
        // nothing to race for.
        const ArchiveHandle handle = OpenFixture(m_dir / "race.vsa", flags);
        ASSERT_NE(handle, 0u);
        const ArchiveHandle view = OpenView(handle, "Data\\");
        // The threads only count mismatches, and the one assertion is made after they have joined.
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 40; ++i) {
                    // Each thread goes through all 40 names but begins elsewhere: thread 0 at name
                    // 0, thread 1 at 10, thread 2 at 20 and thread 3 at 30, wrapping round at 40.
                    const int n = (i + 10 * t) % 40;
                    ArchiveRecord* record = nullptr;
                    int32_t block = -1;
                    const std::string bare = "f" + std::to_string(n);
                    // Even threads search all archives by full name, odd ones go through the view
                    // with the bare name. Both must arrive at the same block index.
                    const int32_t status = GetFileBlockEntry(
                        ArchiveHandleLow(t % 2 ? view : 0), ArchiveHandleHigh(t % 2 ? view : 0),
                        t % 2 ? bare.c_str() : names[n].c_str(), nullptr, 0, nullptr, &record, &block,
                        nullptr, 0, 0xFFFFFFFF);
                    if (status != kLookupInArchive || block != n) {
                        ++wrong;
                    }
                    // A successful lookup hands out a reference on the record, which has to be
                    // given back each time. The pointer stays null when nothing was found, hence
                    // the variant that allows for that.
                    ReleaseArchivePtrIfAny(record);
                }
            });
        }
        for (std::thread& thread : threads) {
            // The threads use locals of this loop by reference, and the handles as well, so all
            // must finish before the count is read and the archive closed.
            thread.join();
        }
        EXPECT_EQ(wrong.load(), 0) << flags;
        Close(view);
        Close(handle);
    }
}

TEST_F(FileLookupTest, SignatureFlagOfANameOverAllArchives) {
    const ArchiveHandle handle = Open("a.vsa", {"signed", "plain"});
    ASSERT_NE(handle, 0u);
    EXPECT_FALSE(GetFileSignatureFlag("signed"));  // the first lookup loads the tables
    // Sets the flag by block index, 0 being the file named signed, while the checks around it ask
    // by name.
    SetSignatureFlag(Get(handle), 0, true);
    EXPECT_TRUE(GetFileSignatureFlag("signed"));
    EXPECT_FALSE(GetFileSignatureFlag("plain"));
    // A name that is not found reads as not flagged, so false alone does not prove that the file
    // exists.
    EXPECT_FALSE(GetFileSignatureFlag("missing"));
    Close(handle);
}

}  // namespace
}  // namespace LookupTest
