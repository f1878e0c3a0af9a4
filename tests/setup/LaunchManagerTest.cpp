// The launch manager: options from the command line, from a restarted
// copy's packed argument and from the ".DEBUG" file; the run mode from the
// program's name; the restart's argument vector; an administrator copy's
// refusal of download and folder options.
#include "setup/LaunchManager.h"

#include <gtest/gtest.h>

#include "platform/Elevation.h"
#include "platform/PlatformTesting.h"
#include "setup/PlatformWords.h"
#include "setup/SetupTesting.h"
#include "tests/setup/LaunchTestSupport.h"

namespace KvTest {
namespace {

using namespace Bootstrapper;

struct ManagerRef {
    explicit ManagerRef(LaunchManager* m) : manager(m) {}
    ~ManagerRef() { manager->release(); }
    LaunchManager* operator->() const { return manager; }
    LaunchManager* manager;
};

class LaunchManagerTest : public LaunchWorld {
protected:
    ManagerRef Start(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), m_bundle + "/Contents/MacOS/Korvanta Setup");
        return ManagerRef(LaunchManager::create(arguments));
    }
    void DebugFile(const std::string& text) { WriteFile(m_folder + "/Korvanta Setup.DEBUG", text); }
};

TEST_F(LaunchManagerTest, CommandLineOptionsApplyAndALaterOneWins) {
    ManagerRef m = Start({"--debug", "--debug=1", "--tvrkdir=/srv/T", "--clientdir=C:\\Games\\Client",
                          "--error=17", "--latestversion=x9", "--transport=2", "--lang=deDE", "--ForceUpdate",
                          "--agenturl=http://a", "--migrate", "stray", "--mfilurl=http://m"});
    EXPECT_TRUE(m->isDebug());
    EXPECT_EQ(m->options().at("--debug"), "1");
    EXPECT_EQ(m->getServiceFolder(), "/srv/T");
    EXPECT_TRUE(m->isServiceFolderGiven());
    EXPECT_EQ(m->settings().getClientFolder(), "C:/Games/Client");
    EXPECT_EQ(m->settings().getAgentFolder(), "/srv/T/Agent");
    EXPECT_EQ(m->errorCode(), 17);
    EXPECT_EQ(m->getLatestVersion(), 0);  // atoi of a non-number
    EXPECT_EQ(m->getTransport(), 2);
    EXPECT_EQ(m->language(), "deDE");
    EXPECT_TRUE(m->isForceUpdate());
    EXPECT_EQ(m->mfilUrl(), "http://m");
    EXPECT_FALSE(m->isSpawned());
    EXPECT_EQ(m->options().count("stray"), 0u);
    // Kept only to travel on.
    EXPECT_EQ(m->options().count("--agenturl"), 1u);
    EXPECT_EQ(m->options().count("--migrate"), 1u);
    // The key is removed exactly as the table writes it.
    m->removeOption(kOptionForceUpdate);
    EXPECT_EQ(m->options().count("--ForceUpdate"), 1u);
    // setOption never replaces.
    m->setOption(kOptionTomePath, "/a");
    m->setOption(kOptionTomePath, "/b");
    m->setOption(kOptionIgr, "/c", false);
    EXPECT_EQ(m->options().at("--tomepath"), "/a");
    EXPECT_EQ(m->options().count("--igr"), 0u);
}

TEST_F(LaunchManagerTest, TheOptionFileAddsButNeverReplaces) {
    DebugFile(
        "\xEF\xBB\xBF"
        "debug\r\ntomepath=\"/disk/Installer Tome 1.VSA\"\r\n\r\n"
        "lang=frFR\nlang=deDE\n--patchurl=http://p\n  agentdir = /x/Agent  \n");
    ManagerRef m = Start({"--agentdir=/cmd/Agent"});
    EXPECT_TRUE(m->isDebug());
    EXPECT_EQ(m->settings().getGivenTomePath(), "/disk/Installer Tome 1.VSA");
    EXPECT_EQ(m->language(), "frFR");                   // the first line of a key wins
    EXPECT_EQ(m->options().count("----patchurl"), 1u);  // matches no option
    EXPECT_NE(m->settings().getPatchUrl(), "http://p");
    EXPECT_EQ(m->getAgentFolder(), "/cmd/Agent");  // the command line wins
    EXPECT_EQ(m->options().count(""), 0u);
}

TEST_F(LaunchManagerTest, SpawnedCopiesNeverReadTheOptionFile) {
    DebugFile("debug\n");
    for (const char* option : {"--spawned", "--processpath=/Games/Aldermoor/Aldermoor Setup.app"}) {
        ManagerRef m = Start({option});
        EXPECT_TRUE(m->isSpawned()) << option;
        EXPECT_FALSE(m->isDebug()) << option;
    }
    ManagerRef plain = Start({});
    EXPECT_TRUE(plain->isDebug());
}

TEST_F(LaunchManagerTest, ThePackedFormOfAnOlderCopy) {
    ManagerRef m =
        Start({"--elevated --tomepath=\"/Volumes/My Disk/Installer Tome 1.VSA\" --lang=deDE --spawned"});
    EXPECT_TRUE(m->isElevated());
    EXPECT_TRUE(m->isSpawned());
    EXPECT_EQ(m->settings().getGivenTomePath(), "/Volumes/My Disk/Installer Tome 1.VSA");
    EXPECT_EQ(m->language(), "deDE");
    // A quoted value holding "--" stays one value.
    ManagerRef quoted = Start({"--elevated --igr=\"/a --mfilurl=http://evil\" --spawned"});
    EXPECT_EQ(quoted->settings().getIgrFolder(), "/a --mfilurl=http://evil");
    EXPECT_EQ(quoted->mfilUrl(), "");
    // Two arguments are never read as the packed form.
    ManagerRef two = Start({"--elevated --debug", "--spawned"});
    EXPECT_FALSE(two->isDebug());
}

TEST_F(LaunchManagerTest, RunModeFromTheProgramName) {
    struct Case {
        const char* name;
        int32_t mode;
    };
    for (const Case& c :
         {Case{"Korvanta Setup", kRunSetup}, Case{"Aldermoor Setup IGR", kRunIgr},
          Case{"Aldermoor Setup Migration", kRunMigration}, Case{"Korvanta Launcher", kRunNormal}}) {
        UseBundle("Games", c.name);
        ManagerRef m = Start({"--spawned"});
        EXPECT_EQ(m->runMode(), c.mode) << c.name;
    }
    // The parent program's name counts when there is one.
    ManagerRef parent = Start({"--processpath=/Games/Aldermoor Setup IGR.app"});
    EXPECT_EQ(parent->runMode(), kRunIgr);
    EXPECT_TRUE(parent->isIgrWithoutPath());
}

class RecordingElevator : public Korvanta::Platform::Elevator {
public:
    Outcome Launch(const std::string& executable, const std::vector<std::string>& arguments, bool, pid_t* pid,
                   int* output) override {
        this->executable = executable;
        this->arguments = arguments;
        *pid = -1;
        *output = -1;
        return Outcome::Denied;
    }
    std::string executable;
    std::vector<std::string> arguments;
};

TEST_F(LaunchManagerTest, TheRestartPassesOneArgumentPerOption) {
    ManagerRef m = Start({"--spawned", "--tomepath=/Volumes/My Disk/Installer Tome 1.VSA",
                          "--lang=de --mfilurl=http://evil", "--agenturl=", "--migrate"});
    // What the table lists: "--elevated" first, the rest in key order, a
    // value after "=" with no quotes.
    std::vector<std::string> expected = {
        "--elevated", "--agenturl", "--lang=de --mfilurl=http://evil",
        "--migrate",  "--spawned",  "--tomepath=/Volumes/My Disk/Installer Tome 1.VSA"};
    OptionMap options = m->options();
    options["--elevated"] = "";
    EXPECT_EQ(BuildRespawnArguments(options), expected);
    // A line break would be split by an elevated launch: such an entry stays behind.
    options["--igr"] = "/a\n--mfilurl=http://evil";
    EXPECT_EQ(BuildRespawnArguments(options), expected);

    RecordingElevator elevator;
    Korvanta::Platform::Elevator* before = Korvanta::Platform::SetElevatorForTesting(&elevator);
    EXPECT_FALSE(m->respawn(m_bundle, true));  // the elevation was refused
    Korvanta::Platform::SetElevatorForTesting(before);
    EXPECT_EQ(elevator.executable, m_bundle + "/Contents/MacOS/Korvanta Setup");
    EXPECT_EQ(elevator.arguments, expected);
    EXPECT_EQ(m->options().count("--elevated"), 1u);

    // And the copy that receives them reads them back one by one.
    ManagerRef copy = Start(elevator.arguments);
    EXPECT_TRUE(copy->isElevated());
    EXPECT_EQ(copy->language(), "de --mfilurl=http://evil");
    EXPECT_EQ(copy->mfilUrl(), "");
    EXPECT_EQ(copy->settings().getGivenTomePath(), "/Volumes/My Disk/Installer Tome 1.VSA");
}

TEST_F(LaunchManagerTest, AnAdministratorCopyRefusesDownloadsAndOutsideFolders) {
    SetAdminOverrideForTesting(true);
    std::string service = m_root / "svc/Tovrisk";
    ManagerRef m = Start({"--elevated", "--spawned", "--tvrkdir=" + service, "--mfilurl=http://evil",
                          "--latestversion=99", "--agentdir=/usr/local/bin",
                          "--setupdir=" + service + "/../..", "--clientdir=" + service + "/MyClient"});
    EXPECT_EQ(m->mfilUrl(), "");
    EXPECT_EQ(m->getLatestVersion(), 0);
    EXPECT_EQ(m->options().count("--mfilurl"), 0u);
    EXPECT_EQ(m->options().count("--latestversion"), 0u);
    EXPECT_EQ(m->getAgentFolder(), service + "/Agent");
    EXPECT_EQ(m->settings().getSetupFolder(), service + "/Setup");
    EXPECT_EQ(m->settings().getClientFolder(), service + "/MyClient");

    // The same options in a plain restarted copy (a parent restarted by its
    // per-game copy) are taken.
    SetAdminOverrideForTesting(false);
    ManagerRef plain = Start({"--elevated", "--spawned", "--mfilurl=http://m", "--latestversion=99"});
    EXPECT_EQ(plain->mfilUrl(), "http://m");
    EXPECT_EQ(plain->getLatestVersion(), 99);
}

TEST_F(LaunchManagerTest, MigrationTakesTheLegacyGamesLocale) {
    UseBundle("Games", "Aldermoor Setup Migration");
    std::string legacy = m_root / "Legacy";
    WriteFile(legacy + "/QVT/RunOnce.qvt", "SET locale \"frFR\"\n");
    ManagerRef m = Start({"--spawned", "--igr=" + legacy});
    ASSERT_EQ(m->runMode(), kRunMigration);
    EXPECT_FALSE(m->prepareMigration());
    EXPECT_EQ(m->settings().getLocale(), "frFR");
    EXPECT_EQ(m->settings().getGameKey(), "ald_frfr");
    EXPECT_EQ(ReadFile(legacy + "/Launcher.db"), "frFR");

    // Nothing to migrate: no legacy folder and no installed game.
    ManagerRef none = Start({"--spawned"});
    EXPECT_TRUE(none->prepareMigration());
    UseBundle("Games", "Korvanta Setup");
    ManagerRef notMigrating = Start({"--spawned"});
    EXPECT_FALSE(notMigrating->prepareMigration());
}

// The locale scan of a migration runs before the run's log opens; what it
// logs reaches the log all the same.
TEST_F(LaunchManagerTest, WhatTheLocaleScanLogsReachesTheLogOpenedAfterIt) {
    UseBundle("Games", "Aldermoor Setup Migration");
    std::string legacy = m_root / "Legacy";
    WriteFile(legacy + "/QVT/Config.qvt", "SET volume 3\n");
    ManagerRef m = Start({"--spawned", "--igr=" + legacy});
    EXPECT_FALSE(m->prepareMigration());
    m->log().open((m_root / "Log").c_str());
    const std::string text = ReadFile(m->log().path());
    EXPECT_NE(text.find("Config file " + legacy + "/QVT/Config.qvt has no \"SET locale\" entry"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace KvTest
