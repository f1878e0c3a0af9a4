// Plain disk files in place of archived ones: the name or its last
// component in the library's base path, absolute names, disk-only lookups,
// views whose prefixed name lies on disk, and directory archives. Names
// that would leave their folder are refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "archive/ArcFile.h"
#include "archive/ArchiveTesting.h"
#include "archive/handles/ArchiveLibraryState.h"
#include "archive/lookup/FileLookup.h"
#include "testbed/archive/ArchiveFixtureWriter.h"
#include "tests/archive/lookup/LookupTestSupport.h"
#include "tests/support/TempDir.h"

namespace LookupTest {
namespace {

using Bytes = std::vector<uint8_t>;

// The tests look only at where a file is found, so one content serves for all of them. Parent
// folders are made first, since an ofstream does not create them.
void WritePlain(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "plain";
}

// The names on disk and in the archive overlap on purpose, so that the status tells which of the
// two answered. The file outside.txt lies beside the base folder, not in it, and the bare name
// x.txt exists only in the archive.
class DiskLookupTest : public LookupFixture {
protected:
    void SetUp() override {
        LookupFixture::SetUp();
        m_base = m_dir / "base";
        std::filesystem::create_directories(m_base);
        ASSERT_TRUE(ArcFileSetBasePath(m_base.c_str()));
        WritePlain(m_base + "/Data/x.txt");
        WritePlain(m_base + "/plain.txt");
        // A folder with a file's name: a test for mere existence would wrongly take it as a hit.
        std::filesystem::create_directories(m_base + "/folder.txt");
        WritePlain(m_dir / "outside.txt");

        KvTest::ArchiveFixtureWriter writer;
        // The order fixes the block indices: Data\x.txt is block 0 and the bare x.txt is block 3,
        // which the view test relies on.
        for (const char* name : {"Data\\x.txt", "plain.txt", "folder.txt", "x.txt", "..\\outside.txt"}) {
            writer.AddFile(name, Bytes(8, 1));
        }
        writer.WriteFile(m_dir / "a.vsa");
        m_archive = OpenFixture(m_dir / "a.vsa");
        ASSERT_NE(m_archive, 0u);
    }
    void TearDown() override {
        Close(m_archive);
        LookupFixture::TearDown();
        // The base path was set on the library and not on a handle, so closing the archive is not
        // enough to keep it from the next test.
        ResetArchiveLibraryForTesting();
    }

    // Being a member, the folder outlives TearDown, where the archive in it is closed.
    KvTest::TempDir m_dir;
    std::string m_base;
    ArchiveHandle m_archive = 0;
};

TEST_F(DiskLookupTest, DiskFilesBeforeTheArchives) {
    struct Case {
        const char* m_what;
        std::string m_name;
        uint32_t m_flags;
        int32_t m_status;
        std::string m_path;  // for status 3
    };
    // Backslashes in a name become folders on disk. With kLookupDiskFileName,
    // Elsewhere\Deep\plain.txt shrinks to plain.txt, which the base folder has, while Data\x.txt
    // shrinks to x.txt, which it lacks, so the archive answers.
    const Case cases[] = {
        {"a relative name in the base path", "Data\\x.txt", kLookupDiskFirst, kLookupOnDisk,
         m_base + "/Data/x.txt"},
        {"the last component in the base path", "Elsewhere\\Deep\\plain.txt", kLookupDiskFileName,
         kLookupOnDisk, m_base + "/plain.txt"},
        {"the last component is not there: the archive", "Data\\x.txt", kLookupDiskFileName, kLookupInArchive,
         ""},
        {"an absolute name as it is", m_dir / "outside.txt", kLookupDiskFirst, kLookupOnDisk,
         m_dir / "outside.txt"},
        {"a folder is no file: the archive answers", "folder.txt", kLookupDiskFirst, kLookupInArchive, ""},
        {"a name leaving the base path is not looked for there", "..\\outside.txt", kLookupDiskFirst,
         kLookupInArchive, ""},
        {"disk only, and not on disk", "x.txt", kLookupDiskFirst | kLookupNoArchives, kLookupNotFound, ""},
        {"disk only, on disk", "plain.txt", kLookupDiskFirst | kLookupNoArchives, kLookupOnDisk,
         m_base + "/plain.txt"},
        {"no disk flag: the archive even when the disk has it", "plain.txt", 0, kLookupInArchive, ""},
    };
    for (const Case& c : cases) {
        // Disk rules do not depend on the handle: the given archive and the search over all
        // archives must agree.
        for (ArchiveHandle handle : {m_archive, ArchiveHandle(0)}) {
            Answer answer;
            Lookup(&answer, handle, c.m_name.c_str(), c.m_flags);
            EXPECT_EQ(answer.m_status, c.m_status) << c.m_what;
            // A disk answer carries a path alone. Handle and record stay empty even when the
            // caller named an archive.
            if (c.m_status == kLookupOnDisk) {
                EXPECT_EQ(answer.m_diskPath, c.m_path) << c.m_what;
                EXPECT_EQ(answer.m_handle, 0u) << c.m_what;
                EXPECT_EQ(answer.m_record, nullptr) << c.m_what;
            }
        }
    }
}

TEST_F(DiskLookupTest, AViewFindsItsPrefixedNameOnDisk) {
    const ArchiveHandle view = OpenView(m_archive, "Data\\");
    {
        Answer answer;
        // The base folder itself has no x.txt, so a hit shows that the view's prefix was put in
        // front before the disk was searched.
        Lookup(&answer, view, "x.txt", kLookupDiskFirst);
        EXPECT_EQ(answer.m_status, kLookupOnDisk);
        EXPECT_EQ(answer.m_diskPath, m_base + "/Data/x.txt");
    }
    {
        Answer answer;
        Lookup(&answer, view, "x.txt");
        EXPECT_EQ(answer.m_status, kLookupInArchive);
        // Block 0 is Data\x.txt; without the prefix the answer would be block 3.
        EXPECT_EQ(answer.m_blockIndex, 0);
    }
    Close(view);
}

TEST_F(DiskLookupTest, DirectoryArchivesFindPlainFilesBelowTheirFolder) {
    const std::string folder = m_dir / "tree";
    WritePlain(folder + "/a.txt");
    WritePlain(folder + "/sub/b.txt");
    std::filesystem::create_directories(folder + "/dir");
    const ArchiveHandle directory = OpenDirectory(folder);
    struct Case {
        const char* m_name;
        int32_t m_status;
    };
    // Both separators work. The two names with .. lead to outside.txt, which SetUp did create, so
    // they are refused for leaving the folder and not for want of a file. A folder and an empty
    // name are no files either.
    const Case cases[] = {
        {"a.txt", kLookupInDirectory},
        {"sub\\b.txt", kLookupInDirectory},
        {"sub/b.txt", kLookupInDirectory},
        {"dir", kLookupNotFound},
        {"missing.txt", kLookupNotFound},
        {"..\\outside.txt", kLookupNotFound},
        {"sub\\..\\..\\outside.txt", kLookupNotFound},
        {"/etc/hostname", kLookupNotFound},
        {"", kLookupNotFound},
    };
    for (const Case& c : cases) {
        Answer answer;
        Lookup(&answer, directory, c.m_name);
        EXPECT_EQ(answer.m_status, c.m_status) << c.m_name;
        // A directory has no block table, so the index stays -1 even for a file that was found;
        // handle and record still name the directory.
        if (c.m_status == kLookupInDirectory) {
            EXPECT_EQ(answer.m_handle, directory) << c.m_name;
            EXPECT_EQ(answer.m_record, Get(directory)) << c.m_name;
            EXPECT_EQ(answer.m_blockIndex, -1) << c.m_name;
        }
    }
    {
        // Searched with the other archives, the directory opened last comes first.
        Answer answer;
        Lookup(&answer, 0, "a.txt");
        EXPECT_EQ(answer.m_handle, directory);
        Answer inArchive;
        // The tree has no x.txt, so the search goes on from the directory to the archive opened
        // before it.
        Lookup(&inArchive, 0, "x.txt");
        EXPECT_EQ(inArchive.m_handle, m_archive);
    }
    Close(directory);
}

}  // namespace
}  // namespace LookupTest
