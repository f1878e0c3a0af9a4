// The special-folder table below a redirected root, and the bundle layout
// found around an executable.
#include "platform/SpecialFolders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/Bundle.h"
#include "platform/PlatformTesting.h"
#include "tests/support/TempDir.h"

using namespace Korvanta;

namespace {

// Redirects folder lookups into a temporary directory for the life of one object, so tests can
// create folders away from the real ones. The table test asks for each folder twice, first without
// creation and then with it, and looks at the disk after both calls. The bundle test needs no
// root: it works on path strings and overrides the executable path instead. Passing null ends
// either override, and a test that sets one has to clear it for those that follow.
class FolderRoot {
public:
    FolderRoot() { Platform::SetFolderRootForTesting(m_dir.Path().c_str()); }
    // The destructor body runs before m_dir is destroyed, so the redirection ends while the
    // directory object still exists.
    ~FolderRoot() { Platform::SetFolderRootForTesting(nullptr); }
    std::string Root() const { return m_dir.Path().string(); }

private:
    KvTest::TempDir m_dir;
};

std::string Home() {
    // Read from the password database for the effective user, so the HOME variable does not affect
    // the expected paths.
    return getpwuid(geteuid())->pw_dir;
}

TEST(SpecialFoldersTest, TableBelowTheRoot) {
    FolderRoot root;
    // A home of "/" is dropped, since the root followed by "/" and "/.local" would put a double
    // slash into the expected path.
    const std::string home = root.Root() + (Home() == "/" ? "" : Home());
    struct Case {
        Platform::SpecialFolder folder;
        std::string path;
        mode_t mode;
    };
    // Parents stand before their children, as /home before /home/Shared and .local before
    // .local/share. Creating a child first would leave its parent on disk, and the parent's check
    // that a plain lookup creates nothing would then fail.
    const Case cases[] = {
        {Platform::SpecialFolder::Users, root.Root() + "/home", 0755},
        {Platform::SpecialFolder::SharedData, root.Root() + "/home/Shared", 0755},
        {Platform::SpecialFolder::Applications, root.Root() + "/opt", 0755},
        {Platform::SpecialFolder::UserLibrary, home + "/.local", 0755},
        {Platform::SpecialFolder::ApplicationSupport, home + "/.local/share", 0755},
        {Platform::SpecialFolder::Preferences, home + "/.config", 0755},
        {Platform::SpecialFolder::TemporaryItems, home + "/.cache/TemporaryItems", 0700},
    };
    for (const Case& c : cases) {
        char buffer[1024];
        ASSERT_TRUE(Platform::FindSpecialFolder(c.folder, false, buffer, sizeof(buffer)));
        EXPECT_EQ(buffer, c.path);
        struct stat st {};
        EXPECT_NE(stat(c.path.c_str(), &st), 0) << "looked up without creating: " << c.path;

        ASSERT_TRUE(Platform::FindSpecialFolder(c.folder, true, buffer, sizeof(buffer)));
        EXPECT_EQ(buffer, c.path);
        ASSERT_EQ(stat(c.path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // Fails on permission bits beyond the expected mode and accepts fewer, since the umask may
        // remove some: 0700 passes where 0755 is expected, while 0750 against 0700 leaves 0050.
        EXPECT_EQ(st.st_mode & 07777 & ~c.mode, 0u) << c.path;
    }
}

TEST(SpecialFoldersTest, RefusesWhatDoesNotFitOrCannotBeMade) {
    FolderRoot root;
    char buffer[8];
    EXPECT_FALSE(Platform::FindSpecialFolder(Platform::SpecialFolder::Users, true, buffer, sizeof(buffer)));
    EXPECT_FALSE(Platform::FindSpecialFolder(Platform::SpecialFolder::Users, true, nullptr, 100));
    // A plain file where the folder belongs.
    FILE* f = fopen((root.Root() + "/opt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    char path[1024];
    EXPECT_FALSE(
        Platform::FindSpecialFolder(Platform::SpecialFolder::Applications, true, path, sizeof(path)));
}

TEST(BundleTest, BundleLayoutAroundTheExecutable) {
    struct Case {
        const char* executable;
        const char* bundle;
    };
    const Case cases[] = {
        {"/opt/Korvanta Setup.app/Contents/MacOS/Korvanta Setup", "/opt/Korvanta Setup.app"},
        {"/a/b/tool", "/a/b"},
        {"/tool", "/"},
        {"/x/Contents/MacOS/tool", "/x/Contents/MacOS"},            // no .app around it
        {"/x/.app/Contents/MacOS/tool", "/x/.app/Contents/MacOS"},  // ".app" alone is no name
        {"/x/A.app/Contents/Resources/tool", "/x/A.app/Contents/Resources"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Platform::BundlePathForExecutable(c.executable), c.bundle) << c.executable;
    }

    Platform::SetExecutablePathForTesting("/Games/Setup.app/Contents/MacOS/Setup");
    EXPECT_EQ(Platform::MainBundlePath(), "/Games/Setup.app");
    Platform::SetExecutablePathForTesting("relative/tool");
    EXPECT_EQ(Platform::MainBundlePath(), "");
    // Null also has to come before the last check, which compares MainBundlePath with the real
    // /proc/self/exe.
    Platform::SetExecutablePathForTesting(nullptr);

    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    std::string exe = self;
    // Expects the plain directory of the test program, /b/tests for /b/tests/run, which holds as
    // long as the program is not itself started from inside an .app bundle.
    EXPECT_EQ(Platform::MainBundlePath(), exe.substr(0, exe.find_last_of('/')));
}

}  // namespace
