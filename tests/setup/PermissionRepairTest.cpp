// The permission walk: what an ordinary user and an administrator change,
// the modes it sets, planted links and other devices left alone, ownership
// handed back by an elevated copy, the skipped names and the messages.
#include "setup/PermissionRepair.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/file/StreamingServices.h"
#include "setup/PlatformWords.h"
#include "setup/SetupTesting.h"
#include "tests/setup/LaunchTestSupport.h"
#include "tests/support/AsUser.h"
#include "tests/support/LocalStreamingServices.h"

namespace KvTest {
namespace {

using namespace Bootstrapper;

// Builds a small tree in a temporary folder, runs RepairPermissions over it and compares modes,
// owners and log messages. AdminGuard sets the role the walk believes it has, while the test
// prepares the files with its real rights; the changes of owner need root. Two tests hand their
// work to RunAsUser, because root passes access tests an ordinary user would fail. Modes and
// owners are read with lstat, so a link is judged by itself and not by its target.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A path that cannot be read gives uid -1, which matches none of the owners the tests expect.
uid_t OwnerOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// Sets the role for one scope and then puts back the override that was there before, so guards can
// be nested.
class AdminGuard {
public:
    explicit AdminGuard(bool admin) : m_before(SetAdminOverrideForTesting(admin)) {}
    ~AdminGuard() { SetAdminOverrideForTesting(m_before); }

private:
    // Empty when no override was in force, in which case the real user decides again.
    std::optional<bool> m_before;
};

// Gives one environment variable a value for the length of a scope.
class EnvGuard {
public:
    EnvGuard(const char* name, const char* value) : m_name(name) {
        const char* before = getenv(name);
        // Keeps a variable that was not set apart from one that was empty, so the destructor knows
        // whether to restore or to remove.
        m_had = before != nullptr;
        if (m_had)
            m_before = before;
        setenv(name, value, 1);
    }
    ~EnvGuard() {
        if (m_had)
            setenv(m_name, m_before.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    // Kept as a pointer and not copied, so the name must outlive the guard; a string literal does.
    const char* m_name;
    bool m_had;
    std::string m_before;
};

// Gives each test a fresh tree with an executable inside a bundle and a data file, a log, and a
// file outside the tree that the walk must not touch.
class PermissionRepairTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder has to exist before the log is opened in it. It lies beside the tree, so the
        // walk does not come across its own log.
        std::filesystem::create_directories(m_dir / "Log");
        m_launch.logFolder = m_dir / "Log";
        m_launch.setupLog.open(m_launch.logFolder.c_str());
        m_tree = m_dir / "Tovrisk";
        WriteFile(m_tree + "/Agent/Agent.app/Contents/MacOS/Agent", "#!/bin/sh\n");
        WriteFile(m_tree + "/Agent/data.bin", "x");
        WriteFile(m_outside, "secret");
        // A mode the walk would change to 0644, so following a link to this file would show.
        chmod(m_outside.c_str(), 0600);
    }
    // The walk's messages (the log's lines without their time prefix).
    std::vector<std::string> Messages() {
        std::vector<std::string> messages;
        for (const std::string& line : m_launch.LogLines()) {
            // The two phrases begin the walk's two kinds of message. Cutting the line there drops
            // the time prefix, and lines with neither phrase are left out.
            size_t at = line.find("Bootstrapper ");
            size_t ignoring = line.find("Ignoring '");
            if (at != std::string::npos)
                messages.push_back(line.substr(at));
            else if (ignoring != std::string::npos)
                messages.push_back(line.substr(ignoring));
        }
        return messages;
    }
    bool Repair(const std::string& folder, bool recursive = true) {
        return RepairPermissions(&m_launch.setupLog, folder.c_str(), recursive);
    }

    // Has to stay above m_outside, whose initialiser uses it: members are initialised in the order
    // they are declared.
    TempDir m_dir;
    FakeLaunch m_launch;
    std::string m_tree;
    std::string m_outside = m_dir / "outside/secret.txt";
};

TEST_F(PermissionRepairTest, AnAdministratorSetsTheModesAndLeavesLinksAlone) {
    AdminGuard admin(true);
    const std::string exe = m_tree + "/Agent/Agent.app/Contents/MacOS/Agent";
    // The starting modes are wrong in both directions, 0700 too narrow and 0666 and 0777 too wide,
    // so the test shows that modes are set and not merely widened.
    chmod(exe.c_str(), 0700);
    chmod((m_tree + "/Agent/data.bin").c_str(), 0666);
    chmod((m_tree + "/Agent").c_str(), 0777);
    std::filesystem::create_symlink(m_outside, m_tree + "/Agent/link.txt");
    std::filesystem::create_directory_symlink(m_dir / "outside", m_tree + "/Agent/linkdir");
    // Would become 0755 if the walk went through linkdir.
    chmod((m_dir / "outside").c_str(), 0700);
    ASSERT_TRUE(Repair(m_tree));
    EXPECT_EQ(ModeOf(m_tree), 0755u);
    EXPECT_EQ(ModeOf(m_tree + "/Agent"), 0755u);
    EXPECT_EQ(ModeOf(exe), 0755u);
    EXPECT_EQ(ModeOf(m_tree + "/Agent/data.bin"), 0644u);
    // The planted links and what they point to stay as they were.
    EXPECT_EQ(ModeOf(m_outside), 0600u);
    EXPECT_EQ(ModeOf(m_dir / "outside"), 0700u);
    EXPECT_TRUE(std::filesystem::is_symlink(m_tree + "/Agent/link.txt"));
    std::vector<std::string> messages = Messages();
    // One success per folder and file (three folders of the bundle, the
    // executable, data.bin, Agent and the top), none for the links.
    EXPECT_EQ(messages.size(), 7u);
    // The top folder is reported first, ahead of what it contains.
    EXPECT_EQ(messages.front(),
              "Bootstrapper successfully repaired the folder permissions of '" + m_tree + "'.");
    for (const std::string& message : messages) {
        EXPECT_EQ(message.find("link"), std::string::npos) << message;
        EXPECT_EQ(message.rfind("Bootstrapper successfully repaired the ", 0), 0u) << message;
    }
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Bootstrapper successfully repaired the file permissions of '" + exe + "'."),
              messages.end());
}

TEST_F(PermissionRepairTest, AnElevatedCopyHandsOwnershipBack) {
    AdminGuard admin(true);
    // pkexec puts the uid of the user who called it into this variable; 65534 stands for that user
    // here.
    EnvGuard uid("PKEXEC_UID", "65534");
    ASSERT_TRUE(Repair(m_tree));
    EXPECT_EQ(OwnerOf(m_tree), 65534u);
    EXPECT_EQ(OwnerOf(m_tree + "/Agent/data.bin"), 65534u);
    // The file outside the tree still belongs to root, who created it.
    EXPECT_EQ(OwnerOf(m_outside), 0u);
    // Not an administrator: nobody's ownership changes.
    AdminGuard notAdmin(false);
    // PKEXEC_UID is still set at this point, so it is the role alone that makes the answer empty.
    EXPECT_FALSE(InvokingUser().has_value());
}

TEST_F(PermissionRepairTest, AnOrdinaryUserWithEveryRightChangesNothing) {
    AdminGuard admin(false);
    // Root passes every access test: as the non-administrator it is here,
    // nothing needs fixing.
    chmod((m_tree + "/Agent/data.bin").c_str(), 0600);
    // Having nothing to fix counts as success.
    ASSERT_TRUE(Repair(m_tree));
    EXPECT_EQ(ModeOf(m_tree + "/Agent/data.bin"), 0600u);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(PermissionRepairTest, AsAnOrdinaryUser) {
    // The tree belongs to nobody, except one file of root's.
    WriteFile(m_tree + "/Agent/Locked/inner.txt", "x");
    // Given back to root below, which makes it the one entry user 65534 cannot change.
    WriteFile(m_tree + "/Agent/roots.txt", "x");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_tree))
        ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
    // The iterator yields what lies below the top folder but not the folder itself.
    ASSERT_EQ(lchown(m_tree.c_str(), 65534, 65534), 0);
    ASSERT_EQ(lchown((m_tree + "/Agent/roots.txt").c_str(), 0, 0), 0);
    chmod((m_tree + "/Agent/roots.txt").c_str(), 0644);
    chmod((m_tree + "/Agent/data.bin").c_str(), 0444);
    chmod((m_tree + "/Agent/Locked/inner.txt").c_str(), 0400);
    // With no rights at all, the folder must be repaired before the walk can reach inner.txt
    // inside it.
    chmod((m_tree + "/Agent/Locked").c_str(), 0000);
    // The user has to pass through the temporary folder to get to the tree.
    chmod(m_dir.Path().c_str(), 0755);
    std::string tree = m_tree;
    // The number returned tells which check failed; 0 means that all of them held.
    int status = RunAsUser([tree] {
        // Removes any override, so the role comes from the user this code really runs as.
        SetAdminOverrideForTesting(std::nullopt);
        if (IsRunningAsAdmin())
            return 1;
        // Root's file cannot be fixed: the walk goes on and reports it.
        if (RepairPermissions(nullptr, tree.c_str(), true))
            return 2;
        // These are right although the call above reported failure, which shows that one bad entry
        // does not stop the walk.
        if (ModeOf(tree + "/Agent/data.bin") != 0644 || ModeOf(tree + "/Agent/Locked") != 0755 ||
            ModeOf(tree + "/Agent/Locked/inner.txt") != 0644)
            return 3;
        if (ModeOf(tree + "/Agent/roots.txt") != 0644)
            return 4;
        // It lies in nobody's own folder, so nobody may remove it.
        std::filesystem::remove(tree + "/Agent/roots.txt");
        // With root's file gone nothing is left that cannot be fixed, so the same call now
        // succeeds.
        return RepairPermissions(nullptr, tree.c_str(), true) ? 0 : 5;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(PermissionRepairTest, SkippedNamesAndMissingFolders) {
    AdminGuard admin(true);
    WriteFile(m_tree + "/.DS_Store", "");
    WriteFile(m_tree + "/Setup.LOG", "");
    WriteFile(m_tree + "/log", "");
    WriteFile(m_tree + "/data.lock", "");
    // A mode that would turn into 0644 if the name were not skipped.
    chmod((m_tree + "/.DS_Store").c_str(), 0600);
    ASSERT_TRUE(Repair(m_tree, false));
    std::vector<std::string> messages = Messages();
    EXPECT_EQ(messages,
              (std::vector<std::string>{"Bootstrapper successfully repaired the folder permissions of '" +
                                        m_tree + "'."}));
    EXPECT_EQ(ModeOf(m_tree + "/.DS_Store"), 0600u);  // not recursive: only the top

    ASSERT_TRUE(Repair(m_tree));
    // Reads the whole log again, so the message of the first call is still in the list.
    messages = Messages();
    auto has = [&](const std::string& text) {
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    };
    EXPECT_TRUE(has("Ignoring '.DS_Store'."));
    // The extension is skipped in upper case too, while a file named just "log", without an
    // extension, is repaired like any other.
    EXPECT_TRUE(has("Ignoring 'Setup.LOG'."));
    EXPECT_TRUE(has("Bootstrapper successfully repaired the file permissions of '" + m_tree + "/log'."));
    EXPECT_TRUE(
        has("Bootstrapper successfully repaired the file permissions of '" + m_tree + "/data.lock'."));
    EXPECT_EQ(ModeOf(m_tree + "/.DS_Store"), 0600u);
    {
        LocalStreamingServices streaming;
        Korvanta::Streaming::RegisterServices(&streaming);
        // The name is skipped only while streaming services are registered. Without them, as in
        // the walk above, a .lock file is repaired.
        EXPECT_TRUE(IgnoreForPermissionRepair("data.lock"));
        // Must come before the scope ends, because the registered pointer refers to the local
        // object.
        Korvanta::Streaming::RegisterServices(nullptr);
    }
    EXPECT_FALSE(IgnoreForPermissionRepair("data.lock"));
}

TEST_F(PermissionRepairTest, AFolderThatCannotBeRepairedSaysWhy) {
    for (bool admin : {true, false}) {
        AdminGuard guard(admin);
        // Both passes write to the same log, so the messages already there are counted now and cut
        // off before the comparison.
        const size_t before = Messages().size();
        EXPECT_FALSE(Repair(m_dir / "missing"));
        WriteFile(m_tree + "/log", "");
        EXPECT_FALSE(Repair(m_tree + "/log"));
        std::filesystem::create_symlink(m_tree + "/log", m_dir / "linked-file");
        // A link at the top is followed first, and the file behind it is then refused as not being
        // a folder.
        EXPECT_FALSE(Repair(m_dir / "linked-file"));
        // The second pass creates the link again, which would throw if this one were still there.
        std::filesystem::remove(m_dir / "linked-file");
        EXPECT_FALSE(Repair(""));
        std::vector<std::string> messages = Messages();
        messages.erase(messages.begin(), messages.begin() + long(before));
        // One message for each of the four calls, in the order of the calls, and the same for both
        // roles.
        EXPECT_EQ(messages,
                  (std::vector<std::string>{
                      "Bootstrapper cannot repair the permissions of '" + std::string(m_dir / "missing") +
                          "': No such file or directory.",
                      "Bootstrapper cannot repair the permissions of '" + m_tree + "/log': Not a directory.",
                      "Bootstrapper cannot repair the permissions of '" + std::string(m_dir / "linked-file") +
                          "': Not a directory.",
                      "Bootstrapper cannot repair the permissions of '': no folder was given."}))
            << (admin ? "administrator" : "ordinary user");
    }
}

TEST_F(PermissionRepairTest, ALinkedTopFolderIsFollowedButNoLinkBelowIt) {
    AdminGuard admin(true);
    const std::string linked = m_dir / "Linked Tovrisk";
    std::filesystem::create_directory_symlink(m_tree, linked);
    std::filesystem::create_directory_symlink(m_dir / "outside", m_tree + "/Agent/linkdir");
    // 0700 would turn into 0755 if the walk followed linkdir.
    chmod((m_dir / "outside").c_str(), 0700);
    chmod((m_tree + "/Agent/data.bin").c_str(), 0600);
    ASSERT_TRUE(Repair(linked));
    EXPECT_EQ(ModeOf(m_tree + "/Agent/data.bin"), 0644u);
    EXPECT_EQ(ModeOf(m_dir / "outside"), 0700u) << "a link below the top is never followed";
    EXPECT_EQ(ModeOf(m_outside), 0600u);
    const std::vector<std::string> messages = Messages();
    ASSERT_FALSE(messages.empty());
    // Messages name the path as it was given, through the link, and not the folder it leads to.
    EXPECT_EQ(messages.front(),
              "Bootstrapper successfully repaired the folder permissions of '" + linked + "'.");
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Bootstrapper successfully repaired the file permissions of '" + linked +
                            "/Agent/data.bin'."),
              messages.end());
}

// The same link at the top, walked by a real ordinary user who owns the tree.
TEST_F(PermissionRepairTest, AnOrdinaryUserWhoseServiceFolderIsALink) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_tree))
        ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(lchown(m_tree.c_str(), 65534, 65534), 0);
    // The owner may read the file but not write to it, so the walk has something to repair.
    chmod((m_tree + "/Agent/data.bin").c_str(), 0444);
    chmod(m_dir.Path().c_str(), 0755);
    const std::string linked = m_dir / "Linked Tovrisk";
    std::filesystem::create_directory_symlink(m_tree, linked);
    std::string tree = m_tree;
    int status = RunAsUser([linked, tree] {
        SetAdminOverrideForTesting(std::nullopt);
        if (IsRunningAsAdmin())
            return 1;
        if (!RepairPermissions(nullptr, linked.c_str(), true))
            return 2;
        // Checked through the real path, to show that the change reached the tree behind the link.
        return ModeOf(tree + "/Agent/data.bin") == 0644 ? 0 : 3;
    });
    EXPECT_EQ(status, 0);
}

TEST(PlatformWordsTest, FixedAnswers) {
    EXPECT_STREQ(GetPlatformName(), "Mac");
    EXPECT_STREQ(GetAppExtension(), "app");
    EXPECT_STREQ(GetOsName(), "OSX");
    EXPECT_TRUE(PlatformSupportsElevation());
    EXPECT_EQ(GetSpecialFolderPath(1), "/Applications/");
    // A folder number without a path gives an empty string and not an error.
    EXPECT_EQ(GetSpecialFolderPath(7), "");
    EXPECT_STREQ(GetSpecialFolderSpec(5).folderType, "sdat");
    EXPECT_TRUE(GetSpecialFolderSpec(5).userDomain);
    // Fixes the role, so the answer does not depend on who runs the tests.
    AdminGuard admin(false);
    EXPECT_TRUE(IsNotAdmin());
}

}  // namespace
}  // namespace KvTest
