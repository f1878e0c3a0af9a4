// The one-level walk with a function and the recursive deletion, with
// symbolic links that lead out of the folder being deleted.
#include "core/path/DirectoryWalk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/file/File.h"
#include "tests/support/AsUser.h"
#include "tests/support/TempDir.h"

using namespace Korvanta;

namespace {

void Touch(const std::string& path) {
    FILE* f = fopen(path.c_str(), "w");
    if (f) {
        fclose(f);
    }
}

// Collects what the walk reports. A stopAt of 0 never stops the walk.
struct Seen {
    std::vector<std::string> names;
    std::vector<bool> folders;
    size_t stopAt = 0;
};

// The walk hands the caller's pointer back through m_context. Returning false ends it: with stopAt
// 4, the fourth entry is still recorded and then 4 < 4 is false.
bool Record(const File::DirEntry* entry) {
    auto* seen = static_cast<Seen*>(entry->m_context);
    seen->names.emplace_back(entry->m_name);
    seen->folders.push_back(entry->m_isDirectory != 0);
    return seen->stopAt == 0 || seen->names.size() < seen->stopAt;
}

// The order inside each group depends on the file system, so only the group is checked: three
// files first, then two folders.
TEST(DirectoryWalkTest, FilesComeAsTheyAreMetAndFoldersAfterThem) {
    KvTest::TempDir dir;
    for (const char* name : {"d1", "d2"}) {
        ASSERT_EQ(mkdir((dir / name).c_str(), 0755), 0);
    }
    for (const char* name : {"f1", "f2", "f3"}) {
        Touch(dir / name);
    }
    Seen seen;
    ASSERT_TRUE(File::ForEachDirectoryEntry(dir.Path().c_str(), &seen, Record, true));
    ASSERT_EQ(seen.names.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(seen.folders[i], i >= 3) << seen.names[i];
        EXPECT_EQ(seen.names[i][0], i >= 3 ? 'd' : 'f');
    }

    Seen stopped;
    // Three files come first, so the fourth entry is a folder and the stop is tried in the later
    // part of the walk.
    stopped.stopAt = 4;  // the first folder answers false
    EXPECT_FALSE(File::ForEachDirectoryEntry(dir.Path().c_str(), &stopped, Record, true));
    EXPECT_EQ(stopped.names.size(), 4u);
    Seen missing;
    EXPECT_FALSE(File::ForEachDirectoryEntry((dir / "missing").c_str(), &missing, Record, true));
    EXPECT_TRUE(missing.names.empty());
}

// One link leads to a folder from inside the tree and one to a file from its top, so both kinds
// are met. The links themselves must go, or the tree could not be removed.
TEST(DirectoryWalkTest, DeletionRemovesLinksNeverWhatTheyLeadTo) {
    KvTest::TempDir dir;
    std::string outside = dir / "outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    Touch(outside + "/precious");

    std::string tree = dir / "tree";
    ASSERT_TRUE(File::CreateDirectory((tree + "/a/b").c_str(), true, false));
    Touch(tree + "/a/b/file");
    Touch(tree + "/top");
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/a/link-to-folder").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/precious").c_str(), (tree + "/link-to-file").c_str()), 0);
    std::string readOnly = tree + "/a/read-only";
    Touch(readOnly);
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    // The target is made read-only so that a change of mode made through the link would show in
    // the check below.
    ASSERT_EQ(chmod((outside + "/precious").c_str(), 0444), 0);

    ASSERT_TRUE(File::DeleteDirectoryTree(tree.c_str(), true));
    EXPECT_EQ(File::GetPathType(tree.c_str()), File::kPathMissing);
    EXPECT_EQ(File::GetPathType((outside + "/precious").c_str()), File::kPathFile);
    struct stat st {};
    ASSERT_EQ(stat((outside + "/precious").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);  // force never reached through the link

    // A missing path and a path to a plain file both give false, and the file is left in place.
    EXPECT_FALSE(File::DeleteDirectoryContents((dir / "missing").c_str(), false));
    EXPECT_FALSE(File::DeleteDirectoryContents((outside + "/precious").c_str(), false));
}

TEST(DirectoryWalkTest, DeletionKeepsGoingAfterAFailedEntry) {
    KvTest::TempDir dir;
    // The other user has to pass through this folder to reach the tree.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    std::string tree = dir / "tree";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    // The umask can take bits away from the mode given to mkdir, so the full 0777 is set
    // separately. The other user needs write access here to delete a, b and c.
    ASSERT_EQ(chmod(tree.c_str(), 0777), 0);
    ASSERT_EQ(mkdir((tree + "/locked").c_str(), 0755), 0);  // root's, so nobody cannot empty it
    Touch(tree + "/locked/stays");
    for (const char* name : {"a", "b", "c"}) {
        Touch(tree + "/" + name);
    }
    // The function answers with a number, so a failure tells which check it was: 1 for a wrong
    // success, 2 for an entry left behind, 3 for a lost file.
    int result = KvTest::RunAsUser([&] {
        if (File::DeleteDirectoryContents(tree.c_str(), false)) {
            return 1;  // the locked folder cannot go
        }
        for (const char* name : {"a", "b", "c"}) {
            if (File::GetPathType((tree + "/" + name).c_str()) != File::kPathMissing) {
                return 2;  // every other entry went all the same
            }
        }
        return File::GetPathType((tree + "/locked/stays").c_str()) == File::kPathFile ? 0 : 3;
    });
    EXPECT_EQ(result, 0);
}

}  // namespace
