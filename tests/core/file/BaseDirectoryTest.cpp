// Names made absolute in the base directory, the folder that holds the
// bundle: names that would leave it are refused.
#include <gtest/gtest.h>

#include <string>

#include "core/CoreTesting.h"
#include "core/error/ErrorState.h"
#include "core/file/File.h"
#include "platform/Bundle.h"
#include "platform/PlatformTesting.h"
#include "tests/support/TempDir.h"

namespace File = Korvanta::File;

namespace {

// Sets a made-up executable path inside a temporary folder, which makes that folder the base
// directory because it holds Game.app. No bundle is created, as only the path counts. Names are
// then joined to the base or refused, and both overrides are undone after each test.
class BaseDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_base = m_dir.Path().string() + "/";
        m_executable = m_base + "Game.app/Contents/MacOS/Game";
        Korvanta::Platform::SetExecutablePathForTesting(m_executable.c_str());
        // The reset follows the new path, so a base directory found earlier is not used again.
        File::ResetBaseDirectoryForTesting();
    }
    void TearDown() override {
        Korvanta::Platform::SetExecutablePathForTesting(nullptr);
        File::ResetBaseDirectoryForTesting();
    }
    KvTest::TempDir m_dir;
    std::string m_base, m_executable;
};

TEST_F(BaseDirectoryTest, ContainedNamesJoinTheBundlesFolder) {
    char out[File::kFullPathSize];
    ASSERT_TRUE(File::GetFullPathInBaseDirectory("Data/a.vsa", out));
    EXPECT_EQ(out, m_base + "Data/a.vsa");
    ASSERT_TRUE(File::GetFullPathInBaseDirectory("./b.vsa", out));
    EXPECT_EQ(out, m_base + "b.vsa");
    // This function keeps only the last part of the name, so an absolute path or a backslash path
    // is accepted and its folders are dropped.
    ASSERT_TRUE(File::GetFullPathOfFileName("/elsewhere/dir/c.vsa", out));
    EXPECT_EQ(out, m_base + "c.vsa");
    ASSERT_TRUE(File::GetFullPathOfFileName("dir\\d.vsa", out));
    EXPECT_EQ(out, m_base + "d.vsa");
}

TEST_F(BaseDirectoryTest, NamesThatWouldLeaveTheFolderAreRefused) {
    // Refusal goes by the form of the name: "a/.." would only lead back to the base and "a//b"
    // would stay inside, yet both fail.
    for (const char* name : {"/etc/passwd", "\\etc\\passwd", "../x", "a/../../x", "a/..", "", "a//b"}) {
        // The junk text and the zeroed code show that a refusal itself empties the output and sets
        // the error.
        char out[File::kFullPathSize] = "junk";
        File::SetLastError(0);
        EXPECT_FALSE(File::GetFullPathInBaseDirectory(name, out)) << name;
        EXPECT_STREQ(out, "") << name;
        EXPECT_EQ(File::GetLastError(), File::kErrorFileOperation) << name;
    }
    char out[File::kFullPathSize];
    EXPECT_FALSE(File::GetFullPathInBaseDirectory(nullptr, out));
    EXPECT_FALSE(File::GetFullPathOfFileName("/dir/", out));  // no name at all
    const std::string tooLong(1100, 'n');
    EXPECT_FALSE(File::GetFullPathInBaseDirectory(tooLong.c_str(), out));
}

TEST_F(BaseDirectoryTest, SetBaseDirectoryReplacesTheBundlesFolder) {
    char out[File::kFullPathSize];
    // The folder is given without a final slash, and the join supplies it.
    ASSERT_TRUE(File::SetBaseDirectory((m_base + "Other").c_str()));
    ASSERT_TRUE(File::GetFullPathInBaseDirectory("e.vsa", out));
    EXPECT_EQ(out, m_base + "Other/e.vsa");
    EXPECT_FALSE(File::SetBaseDirectory(std::string(300, 'p').c_str()));
}

}  // namespace
