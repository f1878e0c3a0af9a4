// The per-user defaults store below a redirected folder root.
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "platform/PlatformTesting.h"
#include "platform/SpecialFolders.h"
#include "tests/support/TempDir.h"

namespace {

using namespace Korvanta;

// Points the folder root at a fresh temporary folder for one test and gives it back with null at
// the end. The destructor body runs before m_dir is destroyed, so the root has stopped naming the
// folder by then.
class DefaultsRoot {
public:
    DefaultsRoot() { Platform::SetFolderRootForTesting(m_dir.Path().c_str()); }
    ~DefaultsRoot() { Platform::SetFolderRootForTesting(nullptr); }
    // A copy would reset the root when it died, while the first object still relied on it.
    DefaultsRoot(const DefaultsRoot&) = delete;
    DefaultsRoot& operator=(const DefaultsRoot&) = delete;

private:
    KvTest::TempDir m_dir;
};

TEST(UserDefaults, BooleanValues) {
    DefaultsRoot root;
    EXPECT_FALSE(Platform::GetUserDefaultBool("DisableExceptionHandler"));  // no store yet
    // A number has to fill the whole value: "-3" is true as non-zero, "2x" is false. Words count
    // whole too, so "truth" is false, while case does not matter.
    const struct {
        const char* value;
        bool expected;
    } cases[] = {{"YES", true}, {"yes", true}, {"TRUE", true}, {"1", true},   {"-3", true},
                 {"NO", false}, {"0", false},  {"", false},    {"2x", false}, {"truth", false}};
    for (const auto& c : cases) {
        ASSERT_TRUE(Platform::SetUserDefault("DisableExceptionHandler", c.value));
        EXPECT_EQ(Platform::GetUserDefaultBool("DisableExceptionHandler"), c.expected) << c.value;
    }
}

TEST(UserDefaults, KeysAreKeptApartAndRemoved) {
    DefaultsRoot root;
    ASSERT_TRUE(Platform::SetUserDefault("A", "one"));
    ASSERT_TRUE(Platform::SetUserDefault("B", "two=2"));
    ASSERT_TRUE(Platform::SetUserDefault("A", "three"));
    char value[16];
    ASSERT_TRUE(Platform::GetUserDefault("A", value, sizeof(value)));
    EXPECT_STREQ(value, "three");
    // Size 4 holds three characters and the terminator, so "two=2" comes back as "two" and the
    // call still succeeds.
    ASSERT_TRUE(Platform::GetUserDefault("B", value, 4));
    EXPECT_STREQ(value, "two");  // cut to the buffer
    EXPECT_FALSE(Platform::GetUserDefault("C", value, sizeof(value)));
    ASSERT_TRUE(Platform::SetUserDefault("A", nullptr));
    EXPECT_FALSE(Platform::GetUserDefault("A", value, sizeof(value)));
    EXPECT_TRUE(Platform::GetUserDefault("B", value, sizeof(value)));
    // Keys or values that would break the line format are refused.
    EXPECT_FALSE(Platform::SetUserDefault("x=y", "1"));
    // Stored as it is, the part after the line break would read as an entry of its own and switch
    // the flag on.
    EXPECT_FALSE(Platform::SetUserDefault("x", "1\nDisableExceptionHandler=YES"));
    EXPECT_FALSE(Platform::SetUserDefault("", "1"));
    EXPECT_FALSE(Platform::GetUserDefaultBool("DisableExceptionHandler"));

    char path[4096];
    ASSERT_TRUE(Platform::UserDefaultsPath(path, sizeof(path)));
    struct stat info {};
    ASSERT_EQ(stat(path, &info), 0);
    // The mask keeps the set-id and sticky bits, so they must be clear too.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(UserDefaults, AStoreReachedThroughALinkIsNotRead) {
    DefaultsRoot root;
    ASSERT_TRUE(Platform::SetUserDefault("Seed", "1"));  // makes the folder
    char path[4096];
    ASSERT_TRUE(Platform::UserDefaultsPath(path, sizeof(path)));
    const std::string planted = std::string(path) + ".planted";
    std::ofstream(planted) << "DisableExceptionHandler=YES\n";
    // symlink fails when its path exists, so the real store has to go first.
    ASSERT_EQ(std::remove(path), 0);
    ASSERT_EQ(symlink(planted.c_str(), path), 0);
    EXPECT_FALSE(Platform::GetUserDefaultBool("DisableExceptionHandler"));
}

}  // namespace
