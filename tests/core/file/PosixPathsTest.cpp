// Path queries of the disk layer: the normaliser, absolute paths with and
// without link resolution, root lengths, free space, the in-use probe and
// the working directory.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "core/file/File.h"
#include "core/file/PosixLayer.h"
#include "tests/core/file/PosixTestSupport.h"
#include "tests/support/AsUser.h"
#include "tests/support/TempDir.h"

using namespace Korvanta;
using KvTest::ClearErrors;
using KvTest::LastMessage;

namespace {

// Checks how paths are cleaned up, made absolute and measured, mostly with tables of inputs and
// expected results, and then the queries that ask the disk about a path. The normaliser is called
// directly, while the rest goes through the public file functions, where backslashes count as
// separators. Tests of absolute paths share a fixture that remembers the working directory, since
// it belongs to the whole process and one of them changes it. Expected paths are built from the
// folder's resolved name, because the system reports the working directory without links.
TEST(PosixPathsTest, NormaliserTable) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"/", "/"},
        {"/a/b", "/a/b"},
        {"/a/./b", "/a/b"},
        {"/./a", "/a"},
        {"/a//b///c", "/a/b/c"},
        {"//a", "/a"},
        {"/a/b/../c", "/a/c"},
        {"/a/b/../../c", "/c"},
        {"/a/b/c/../../../d", "/d"},  // each ".." takes exactly one part
        {"/a/b/../../../c", "/c"},    // never above the root
        {"/..", "/"},
        {"/../../x", "/x"},
        {"/a/.", "/a/"},
        {"/a/..", "/"},
        {"/a/b/..", "/a/"},
        {"/a/b/", "/a/b/"},
        {"/a/.b/..c/...", "/a/.b/..c/..."},
        {"/a/./../b", "/b"},
    };
    for (const Case& c : cases) {
        // In these cases the result is never longer than its input, so 64 bytes are enough.
        char out[64];
        File::FileStack_Posix::NormalizeAbsolute(c.in, out);
        EXPECT_STREQ(out, c.out) << c.in;
    }
}

// Keeps the resolved name of the temporary folder in m_real and the old working directory in
// m_savedCwd. If the folder were reached through a link, comparing with its unresolved name would
// fail although the answers were right.
class PosixAbsolutePathTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearErrors();
        ASSERT_NE(getcwd(m_savedCwd, sizeof(m_savedCwd)), nullptr);
        ASSERT_EQ(realpath(m_dir.Path().c_str(), m_real), m_real);
    }
    // Goes back before the fixture's members are destroyed, so the process doesn't stay in the
    // temporary folder.
    void TearDown() override { EXPECT_EQ(chdir(m_savedCwd), 0); }

    KvTest::TempDir m_dir;
    char m_savedCwd[4096];
    char m_real[4096];
};

TEST_F(PosixAbsolutePathTest, RelativePathsStartAtTheWorkingDirectory) {
    ASSERT_TRUE(File::SetWorkingDirectory(m_real));
    char cwd[4096];
    ASSERT_TRUE(File::GetWorkingDirectory(cwd, sizeof(cwd)));
    EXPECT_STREQ(cwd, m_real);

    const std::string base = m_real;
    struct Case {
        const char* in;
        std::string out;
    };
    // A final ".." leaves the separator in place: from "/tmp/x" it gives "/tmp/", hence the + 1 in
    // the expected value.
    const Case cases[] = {
        {"x", base + "/x"},        {"x\\y", base + "/x/y"},
        {"./x/../y", base + "/y"}, {"..", base.substr(0, base.find_last_of('/') + 1)},
        {"/abs/./p", "/abs/p"},    {"\\abs\\p", "/abs/p"},
    };
    for (const Case& c : cases) {
        char out[4096];
        ASSERT_TRUE(File::GetAbsolutePath(c.in, out, sizeof(out), false)) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
    }

    // The buffer may be the path's own.
    char same[4096] = "a/./b";
    // The result is longer than the input, since the working directory goes in front. The path
    // must therefore be saved before the buffer is written, or its text would be overwritten
    // unread.
    ASSERT_TRUE(File::GetAbsolutePath(same, same, sizeof(same), false));
    EXPECT_EQ(same, base + "/a/b");
}

TEST_F(PosixAbsolutePathTest, TooLongForTheBufferFailsInsteadOfCutting) {
    // Eight bytes hold seven characters and the terminator: "/abcdef" just fits, while "/abcdefgh"
    // would need ten.
    char out[8];
    EXPECT_FALSE(File::GetAbsolutePath("/abcdefgh", out, sizeof(out), false));
    EXPECT_EQ(File::GetLastError(), File::kErrorFileOperation);
    EXPECT_EQ(LastMessage(), "Posix GetAbsolutePath - Path too long - /abcdefgh");
    EXPECT_TRUE(File::GetAbsolutePath("/abcdef", out, sizeof(out), false));
    EXPECT_STREQ(out, "/abcdef");
    // A size of 0 leaves no room even for the terminator.
    EXPECT_FALSE(File::GetAbsolutePath("/a", out, 0, false));
}

TEST_F(PosixAbsolutePathTest, ResolvingLinksPartByPart) {
    const std::string base = m_real;
    ASSERT_EQ(mkdir((base + "/real").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((base + "/real/inner").c_str(), 0755), 0);
    ASSERT_EQ(symlink((base + "/real").c_str(), (base + "/link").c_str()), 0);
    // The target is relative, so it must be resolved from the folder the link stands in, not from
    // the working directory.
    ASSERT_EQ(symlink("real/inner", (base + "/relative").c_str()), 0);
    struct Case {
        std::string in;
        std::string out;
    };
    // Resolution goes as far as the disk allows: in "link/missing/more" the link is replaced and
    // the two missing parts are kept. A trailing separator survives as well.
    const Case cases[] = {
        {base + "/link/inner", base + "/real/inner"},
        {base + "/link/inner/", base + "/real/inner/"},
        {base + "/relative", base + "/real/inner"},
        {base + "/link/missing/more", base + "/real/missing/more"},  // unresolvable parts stay
        {base + "/link/../link", base + "/real"},                    // lexical first, then links
        {"/", "/"},
    };
    for (const Case& c : cases) {
        char out[4096];
        ASSERT_TRUE(File::GetAbsolutePath(c.in.c_str(), out, sizeof(out), true)) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
    }
    char out[4096];
    // The same path without resolution keeps the link's name, so the last argument alone decides.
    ASSERT_TRUE(File::GetAbsolutePath((base + "/link/inner").c_str(), out, sizeof(out), false));
    EXPECT_EQ(out, base + "/link/inner");
}

// A relative path has no root and gives 0, a plain absolute one gives 1. Below "/Volumes", in
// either case and with either separator, the volume's name belongs to the root: 9 characters for
// "/Volumes/", 4 for "Disk" and 1 for the separator make 14. "/Volumes/Disk" gives 14 as well,
// though it is 13 long, so the result can lie beyond the end of the string.
TEST(PosixPathsTest, RootLengthTable) {
    struct Case {
        const char* path;
        int32_t length;
    };
    const Case cases[] = {
        {"relative/path", 0},    {"", 0},
        {"/usr/lib", 1},         {"\\usr", 1},
        {"/Volumes/Disk/x", 14}, {"/volumes\\Disk\\x", 14},
        {"/Volumes/Disk", 14},   {"/Volumes", 1},
        {"/VolumesX/a", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(File::GetRootLength(c.path), c.length) << c.path;
    }
    EXPECT_TRUE(File::IsAbsolutePath("\\x"));
    EXPECT_FALSE(File::IsAbsolutePath("x/"));
}

// For "not/yet/made" the query has to drop parts until it reaches a folder that exists, here the
// temporary one.
TEST(PosixPathsTest, FreeSpaceOfAPathNotYetMadeIsItsNearestAncestors) {
    KvTest::TempDir dir;
    ClearErrors();
    struct statvfs volume {};
    ASSERT_EQ(statvfs(dir.Path().c_str(), &volume), 0);
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize.
    uint64_t expected = static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize;
    uint64_t deep = File::GetFreeSpace((dir / "not/yet/made").c_str());
    // Other tests write to the same volume meanwhile: the answer is the volume's, near enough.
    EXPECT_GT(deep, 0u);
    // The larger value comes first in the subtraction, since an unsigned difference would wrap
    // round. Up to 1 GiB of drift is accepted.
    EXPECT_LT(deep > expected ? deep - expected : expected - deep, 1ull << 30);
    EXPECT_GT(File::GetFreeSpace("/"), 0u);

    EXPECT_EQ(File::GetFreeSpace("nowhere"), 0u);  // nothing shorter to try
    EXPECT_EQ(File::GetLastError(), File::kErrorFileOperation);
    EXPECT_EQ(File::GetFreeSpace(""), 0u);
    EXPECT_EQ(File::GetFreeSpace(nullptr), 0u);
}

TEST(PosixPathsTest, InUseMeansCannotBeOpenedForWriting) {
    KvTest::TempDir dir;
    // Lets another user reach the file through the folder; the file's own mode of 0644 then lets
    // that user read but not write it.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    std::string path = dir / "owned-by-root";
    KvTest::WriteText(path, "x");
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);

    ClearErrors();
    EXPECT_FALSE(File::IsInUse(path.c_str()));
    // The answer false comes with an error code even for a file that can be written, so the code
    // can't be used to tell the false answers apart.
    EXPECT_EQ(File::GetLastError(), File::kErrorFileOperation);
    EXPECT_FALSE(File::IsInUse(dir.Path().c_str()));  // not a plain file
    EXPECT_FALSE(File::IsInUse((dir / "missing").c_str()));

    // An ordinary user cannot write the file: for that user it is in use.
    int result = KvTest::RunAsUser([&] {
        if (!File::IsInUse(path.c_str())) {
            return 1;
        }
        if (File::IsInUse(dir.Path().c_str())) {
            return 2;
        }
        return 0;
    });
    EXPECT_EQ(result, 0);
}

TEST(PosixPathsTest, DeleteAndWorkingDirectoryFailuresSetTheCode) {
    KvTest::TempDir dir;
    ClearErrors();
    EXPECT_FALSE(File::Delete((dir / "missing").c_str()));
    EXPECT_EQ(File::GetLastError(), File::kErrorFileOperation);
    EXPECT_EQ(File::GetLastSystemError(), ENOENT);
    EXPECT_EQ(LastMessage(), "Posix Delete (2) - " + (dir / "missing"));

    ClearErrors();
    EXPECT_FALSE(File::SetWorkingDirectory((dir / "missing").c_str()));
    EXPECT_EQ(File::GetLastError(), File::kErrorFileOperation);
    EXPECT_FALSE(File::SetWorkingDirectory(nullptr));
    // Two bytes would hold "/" and its terminator, so this relies on the test running in some
    // deeper folder. A failed call must leave an empty string, not part of a path.
    char small[2];
    EXPECT_FALSE(File::GetWorkingDirectory(small, sizeof(small)));
    EXPECT_STREQ(small, "");

    std::string file = dir / "f";
    KvTest::WriteText(file, "");
    // Deleting has to accept a backslash too, or it would look for a file with the backslash in
    // its name.
    EXPECT_TRUE(File::Delete((dir.Path().string() + "\\f").c_str()));
    EXPECT_FALSE(KvTest::Exists(file));
}

}  // namespace
