// The first game's install information: the edition table, the patch URL,
// the locale table, the locale scan of an installed game and where the game
// is found.
#include "setup/GameInstall.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "setup/SetupTesting.h"
#include "tests/setup/LaunchTestSupport.h"

namespace KvTest {
namespace {

using namespace Bootstrapper;
using namespace Bootstrapper::GameInstall;

// Checks how an installed game is recognised, from the name of the setup program to the locale
// found in the game's folders. The fixture points the scan at a "Game" folder under the temporary
// root, and the tests fill that folder file by file. GameInstall keeps state between calls:
// DetectEdition sets the edition that later getters and BuildPatchUrl use, and ResetForTesting has
// to run before a changed folder is scanned again within one test.
class GameInstallTest : public LaunchWorld {
protected:
    std::string Game() const { return m_root / "Game"; }
    // Replaces a file of the same name, so a test can change Config.qvt between two scans.
    void Config(const std::string& name, const std::string& text) {
        WriteFile(Game() + "/QVT/" + name, text);
    }
    std::string Locale() { return GetGameLocale(Game(), nullptr); }
};

TEST_F(GameInstallTest, TheEditionTable) {
    struct Case {
        const char* name;
        int edition;
        const char* app;
        const char* code;
        const char* key;
    };
    // The last two rows fall back to retail: "Public" without "Test" is no edition, and lower-case
    // "beta" does not match. The app name then comes from the table, not from the input.
    const Case cases[] = {
        {"Aldermoor Setup.app", kRetail, "Aldermoor Setup.app", "QZNR", "ald"},
        {"Aldermoor Beta Setup.app", kBeta, "Aldermoor Beta Setup.app", "QZNB", "ald_beta"},
        {"Aldermoor Public Test Setup.app", kPublicTest, "Aldermoor Public Test Setup.app", "QZNT",
         "ald_ptr"},
        {"Aldermoor Public Setup.app", kRetail, "Aldermoor Setup.app", "QZNR", "ald"},
        {"aldermoor beta setup.app", kRetail, "Aldermoor Setup.app", "QZNR", "ald"},
    };
    for (const Case& c : cases) {
        // Has to come first in the loop, since the three getters below take no name and answer for
        // the edition detected here.
        EXPECT_EQ(DetectEdition(c.name), c.edition) << c.name;
        EXPECT_EQ(GetSetupAppName(), c.app) << c.name;
        EXPECT_EQ(GetProductCode(), c.code) << c.name;
        EXPECT_EQ(GetGameKeyBase(), c.key) << c.name;
    }
}

TEST_F(GameInstallTest, ThePatchUrlPerEdition) {
    DetectEdition("Aldermoor Setup.app");
    EXPECT_EQ(BuildPatchUrl("deDE"), "http://deDE.patch.korvanta.net:1119/patch");
    DetectEdition("Aldermoor Beta Setup.app");
    EXPECT_EQ(BuildPatchUrl("zhCN"), "http://cn-test.patch.korvanta.net:1119/patch");
    // A lower-case "encn" picks the same host as "zhCN", while "deDE" loses its own host in the
    // beta and gets the shared test one.
    EXPECT_EQ(BuildPatchUrl("encn"), "http://cn-test.patch.korvanta.net:1119/patch");
    EXPECT_EQ(BuildPatchUrl("deDE"), "http://test.patch.korvanta.net:1119/patch");
}

TEST_F(GameInstallTest, TheLocaleTable) {
    EXPECT_STREQ(LocaleCodeAt(0), "enUS");
    // Index 17 is the last valid one; 18 and -1 lie just outside and give the "xxXX" placeholder,
    // which itself has no index.
    EXPECT_STREQ(LocaleCodeAt(17), "enTW");
    EXPECT_STREQ(LocaleCodeAt(18), "xxXX");
    EXPECT_STREQ(LocaleCodeAt(-1), "xxXX");
    EXPECT_EQ(LocaleIndexOf("ENUS"), 0);
    EXPECT_EQ(LocaleIndexOf("zhtw"), 15);
    EXPECT_EQ(LocaleIndexOf("xxXX"), -1);
    EXPECT_FALSE(IsLocaleIndexAllowed(7));
    EXPECT_FALSE(IsLocaleIndexAllowed(8));
    EXPECT_FALSE(IsLocaleIndexAllowed(10));
    EXPECT_TRUE(IsLocaleIndexAllowed(9));
}

TEST_F(GameInstallTest, TheLaterRunOnceFileWins) {
    // Four files name four locales. RunOnce_Launcher.qvt outranks RunOnce_Zed.qvt, although Zed
    // sorts after it by name, and Config.qvt does not count while a RunOnce file has an entry.
    Config("RunOnce_Launcher.qvt", "SET locale \"deDE\"\n");
    Config("RunOnce.qvt", "SET locale \"frFR\"\n");
    Config("RunOnce_Zed.qvt", "SET locale \"koKR\"\n");
    Config("Config.qvt", "SET locale \"esES\"\n");
    // The known names go last, in their order.
    EXPECT_EQ(Locale(), "deDE");
    std::vector<std::string> names = {"RunOnce-SLT.qvt", "a", "runonce_launcher.qvt"};
    // Matching ignores case and lets "-" stand for "_". The first call gives a, runonce_launcher,
    // RunOnce-SLT; the second moves the launcher file behind it; the third finds no match and
    // changes nothing.
    MoveFileNameToBack(names, "RunOnce_SLT.qvt");
    MoveFileNameToBack(names, "RunOnce_Launcher.qvt");
    MoveFileNameToBack(names, "RunOnce.qvt");
    EXPECT_EQ(names, (std::vector<std::string>{"a", "RunOnce-SLT.qvt", "runonce_launcher.qvt"}));
}

TEST_F(GameInstallTest, TheScanFallsBackToConfigFilesThenDataFolders) {
    // A RunOnce file without an entry must not end the search; Config.qvt is still read.
    Config("RunOnce.qvt", "nothing here\n");
    Config("Config.qvt", "SET   locale   \"koKR\"\n");
    EXPECT_EQ(Locale(), "koKR");
    ResetForTesting();
    Config("Config.qvt", "SET locale \"ENUS\"\n");  // the capitals match and name enUS
    EXPECT_EQ(Locale(), "enUS");
    ResetForTesting();
    std::filesystem::remove_all(Game() + "/QVT");
    std::filesystem::create_directories(Game() + "/Data/frFR");
    // With both folders present enUS is reported, although frFR was created first.
    std::filesystem::create_directories(Game() + "/Data/enUS");
    EXPECT_EQ(Locale(), "enUS");
    ResetForTesting();
    std::filesystem::remove_all(Game() + "/Data");
    EXPECT_EQ(Locale(), "xxXX");
    ResetForTesting();
    Config("Config.qvt", "SET locale \"xxYY\"\n");  // a code not in the table
    EXPECT_EQ(Locale(), "xxXX");
}

TEST_F(GameInstallTest, AConfigFileWithoutALocaleIsLogged) {
    FakeLaunch launch;
    launch.logFolder = m_root / "Log";
    std::filesystem::create_directories(launch.logFolder);
    launch.setupLog.open(launch.logFolder.c_str());
    Config("Config.qvt", "SET volume 3\n");
    Config("RunOnce.qvt", "");  // empty: cannot be read
    EXPECT_EQ(GetGameLocale(Game(), &launch.setupLog), "xxXX");
    std::string lines;
    // Joined into one text so that the searches below depend neither on the order of the lines nor
    // on what precedes the message in a line.
    for (const std::string& line : launch.LogLines()) lines += line + "\n";
    EXPECT_NE(lines.find("Failed to read locale from Config file " + Game() + "/QVT/RunOnce.qvt."),
              std::string::npos);
    EXPECT_NE(lines.find("Config file " + Game() + "/QVT/Config.qvt has no \"SET locale\" entry"),
              std::string::npos);
}

TEST_F(GameInstallTest, TheInstallPathTwoLevelsAboveTheBundlesFolder) {
    // The bundle lies in "Aldermoor/Setup/Bin", so two levels up is "Aldermoor". That folder
    // counts as the install path only once it holds Aldermoor.app, hence the empty answer first.
    UseBundle("Aldermoor/Setup/Bin", "Aldermoor Setup");
    EXPECT_EQ(GetInstallPath(), "");
    std::filesystem::create_directories(m_root / "Aldermoor/Aldermoor.app");
    EXPECT_EQ(GetInstallPath(), m_root / "Aldermoor");
}

}  // namespace
}  // namespace KvTest
