// The main bundle's folder, the special folders below a redirected root, the
// settings folders and new temporary folders and files.
#include "core/path/Places.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/error/ErrorState.h"
#include "core/file/File.h"
#include "platform/Bundle.h"
#include "platform/PlatformTesting.h"
#include "platform/SpecialFolders.h"
#include "tests/support/TempDir.h"

using namespace Korvanta;

namespace {

// Checks which paths are reported for the application's bundle, the shared and per-user folders
// and the temporary items, and that folders are created or repaired when asked for. The fixture
// redirects the special folders below a temporary root, while the bundle test pretends an
// executable path. Both overrides outlive the fixture object, so TearDown resets them before the
// next test. Expected paths are built from the same root and the account's home folder.
class PlacesTest : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::SetFolderRootForTesting(m_root.Path().c_str());
        std::string home = getpwuid(geteuid())->pw_dir;
        // A home of "/" would leave a doubled slash in the expected paths, so it adds nothing. A
        // home of /root gives the temporary root followed by /root.
        m_home = m_root.Path().string() + (home == "/" ? "" : home);
    }
    void TearDown() override {
        Platform::SetFolderRootForTesting(nullptr);
        Platform::SetExecutablePathForTesting(nullptr);
    }

    // Built before SetUp and destroyed after TearDown, so the folder exists for as long as the
    // override points to it.
    KvTest::TempDir m_root;
    std::string m_home;
};

TEST_F(PlacesTest, BundleAndTheFolderThatHoldsIt) {
    Platform::SetExecutablePathForTesting("/Games/Korvanta Setup.app/Contents/MacOS/Korvanta Setup");
    char buffer[1024];
    ASSERT_TRUE(File::GetMainBundlePath(buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "/Games/Korvanta Setup.app");
    // The folder comes with a closing slash, the bundle's own path without one.
    ASSERT_TRUE(File::GetMainBundleDirectory(buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "/Games/");

    // A path that does not fit is refused, not cut.
    char small[10];
    // The bundle path has 25 characters and needs 26 bytes with its terminator. Failure also sets
    // the last error and leaves an empty string.
    EXPECT_FALSE(File::GetMainBundlePath(small, sizeof(small)));
    EXPECT_EQ(File::GetLastError(), File::kErrorFileOperation);
    EXPECT_STREQ(small, "");
    EXPECT_FALSE(File::GetMainBundlePath(nullptr, 10));
    EXPECT_FALSE(File::GetMainBundlePath(buffer, 0));
    char tiny[7];
    EXPECT_FALSE(File::GetMainBundleDirectory(tiny, sizeof(tiny)));  // "/Games/" needs 8
    // The same ten bytes that were too few for the bundle are enough for its folder.
    EXPECT_TRUE(File::GetMainBundleDirectory(small, sizeof(small)));

    Platform::SetExecutablePathForTesting("");
    EXPECT_FALSE(File::GetMainBundlePath(buffer, sizeof(buffer)));
}

TEST_F(PlacesTest, SpecialFoldersAndSettingsFolders) {
    char buffer[1024];
    ASSERT_TRUE(File::GetSharedDataFolder(buffer, sizeof(buffer)));
    EXPECT_EQ(buffer, m_root.Path().string() + "/home/Shared");
    EXPECT_EQ(File::GetPathType(buffer), File::kPathDirectory);
    // This call is given no size, so the caller has to bring a buffer that is large enough.
    ASSERT_TRUE(File::GetUserLibraryFolder(buffer));
    EXPECT_EQ(buffer, m_home + "/.local");
    ASSERT_TRUE(File::GetTemporaryItemsFolder(buffer, sizeof(buffer)));
    EXPECT_EQ(buffer, m_home + "/.cache/TemporaryItems");
    char small[100];
    EXPECT_FALSE(File::GetSharedDataFolder(small, sizeof(small)));  // needs 1024 bytes

    EXPECT_EQ(File::GetSharedMakerFolder(), m_root.Path().string() + "/home/Shared/Korvanta");
    EXPECT_EQ(File::GetUserPreferencesFolder(), m_home + "/.config");
    // True selects the user's own settings folder, false the one shared by all users.
    EXPECT_EQ(File::GetSettingsFolder(true), m_home + "/.config");
    EXPECT_EQ(File::GetSettingsFolder(false), File::GetSharedMakerFolder());

    // Asking for the folder's name above did not create it; only preparing it does.
    EXPECT_FALSE(File::IsSettingsFolderReadable(false));
    ASSERT_TRUE(File::PrepareSettingsFolder(false));  // created with its parents
    EXPECT_TRUE(File::IsSettingsFolderReadable(false));
    struct stat st {};
    ASSERT_EQ(stat(File::GetSharedMakerFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    ASSERT_EQ(chmod(File::GetSharedMakerFolder().c_str(), 0500), 0);
    ASSERT_TRUE(File::PrepareSettingsFolder(false));  // repaired: the owner gets its rights back
    ASSERT_EQ(stat(File::GetSharedMakerFolder().c_str(), &st), 0);
    // The repair adds the owner's rights to 0500 and gives 0700. It does not return to the 0755 of
    // a new folder.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(PlacesTest, TemporaryFoldersAndFiles) {
    char path[1024];
    ASSERT_TRUE(File::CreateTempDirectory(nullptr, path, sizeof(path)));
    const std::string korvanta = m_home + "/.cache/TemporaryItems/Korvanta/";
    // Without a prefix the name starts with Temp, then an underscore and eight uppercase
    // hexadecimal digits.
    EXPECT_TRUE(std::regex_match(path, std::regex(korvanta + "Temp_[0-9A-F]{8}"))) << path;
    EXPECT_EQ(File::GetPathType(path), File::kPathDirectory);

    char second[1024];
    ASSERT_TRUE(File::CreateTempDirectory("WoW", second, sizeof(second)));
    EXPECT_TRUE(std::regex_match(second, std::regex(korvanta + "WoW_[0-9A-F]{8}"))) << second;
    // A caller that does not need the path may pass no buffer.
    EXPECT_TRUE(File::CreateTempDirectory("NoCopy", nullptr, 0));
    // The prefix becomes part of a path, so one that climbs out of the Korvanta folder is refused.
    EXPECT_FALSE(File::CreateTempDirectory("../escape", second, sizeof(second)));

    char file[1024];
    ASSERT_TRUE(File::CreateTempFile(path, "log-", file));
    EXPECT_EQ(std::string(file).rfind(std::string(path) + "/log-", 0), 0u);
    // The folder, one slash, the four characters of the prefix and eight generated ones.
    EXPECT_EQ(strlen(file), strlen(path) + 1 + 4 + 8);
    EXPECT_EQ(File::GetPathType(file), File::kPathFile);
    char another[1024];
    // The folder may end in a slash or not, and the same prefix gives a new name each time.
    ASSERT_TRUE(File::CreateTempFile((std::string(path) + "/").c_str(), "log-", another));
    EXPECT_STRNE(file, another);
    // Prefix, slash and generated part alone make 1020 + 1 + 8 = 1029 characters, more than the
    // 1024-byte arrays used here.
    EXPECT_FALSE(File::CreateTempFile(path, std::string(1020, 'p').c_str(), another));
    EXPECT_FALSE(File::CreateTempFile("/nonexistent-folder", "x", another));
    EXPECT_FALSE(File::CreateTempFile(path, "x", nullptr));
}

}  // namespace
