// The settings: the default folder layout, the locale of "Launcher.db" and
// its checks, the tome kind and install kind, the log folders, the Client
// folder's separators and the per-game copy's build.
#include "setup/SetupSettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "setup/GameInstall.h"
#include "setup/SetupTesting.h"
#include "testbed/archive/ArchiveFixtureWriter.h"
#include "tests/setup/LaunchTestSupport.h"

namespace KvTest {
namespace {

using namespace Bootstrapper;

// Each test works from the launch world's m_root, m_folder and m_bundle, and lays Launcher.db or a
// tome into m_folder before a fresh SetupSettings looks for them.
class SetupSettingsTest : public LaunchWorld {};

TEST_F(SetupSettingsTest, TheDefaultLayout) {
    SetupSettings settings;
    settings.setDefaultServiceFolder();
    const std::string s = DefaultServiceFolder();
    EXPECT_TRUE(std::filesystem::is_directory(m_root / "sys/home/Shared"));
    EXPECT_EQ(settings.getBundleFolder(), m_folder);
    EXPECT_EQ(settings.getBundleName(), "Korvanta Setup.app");
    EXPECT_EQ(settings.getLocale(), "enUS");
    EXPECT_EQ(settings.getGameKey(), "ald_enus");
    // Three places show here: the service folder s, the per-game folder below it, named by the
    // game key, and the bundle's own folder. SetupOSX.vsa has a path in two of them, so its two
    // getters must stay apart. The locale keeps its case in the patch host (enUS) but is
    // lower-cased in the key (ald_enus).
    const std::pair<std::string, std::string> layout[] = {
        {settings.getServiceFolder(), s},
        {settings.getSetupFolder(), s + "/Setup"},
        {settings.getPerGameSetupFolder(), s + "/Setup/ald_enus"},
        {settings.getPerGameSetupApp(), s + "/Setup/ald_enus/Aldermoor Setup.app"},
        {settings.getPerGameSetupArchivePath(), s + "/Setup/ald_enus/SetupOSX.vsa"},
        {settings.getOverlayArchivePath(), s + "/Setup/ald_enus/overlay.vsa"},
        {settings.getLogFolder(false), s + "/Setup/ald_enus/Log"},
        {settings.getAgentFolder(), s + "/Agent"},
        {settings.getAgentAppPath(), s + "/Agent/Agent.app"},
        {settings.getClientFolder(), s + "/Client"},
        {settings.getClientAppPath(), s + "/Client/Korvanta Launcher.app"},
        {settings.getLauncherDbPath(), m_folder + "/Launcher.db"},
        {settings.getSetupArchivePath(), m_folder + "/SetupOSX.vsa"},
        {settings.getPatchUrl(), "http://enUS.patch.korvanta.net:1119/patch"},
    };
    for (const auto& [got, want] : layout) EXPECT_EQ(got, want);
    // No per-game app is made in this test, and a missing one reads as build 0 instead of failing.
    EXPECT_EQ(settings.getPerGameSetupBuild(), 0);
    EXPECT_FALSE(settings.hasAgentApp());

    // A given Client folder is stored with slashes, and the Client app still
    // lies in the service folder.
    settings.setClientFolder("D:\\Games\\Client");
    // The mark is set before deriveFolders(), so the checks below cover a given folder that
    // outlasts a derivation.
    settings.markClientFolderGiven();
    settings.deriveFolders();
    EXPECT_EQ(settings.getClientFolder(), "D:/Games/Client");
    EXPECT_EQ(settings.getClientAppPath(), s + "/Client/Korvanta Launcher.app");
    // ...but a folder on the disk whose name holds a backslash keeps it.
    std::filesystem::create_directories(m_root / "odd\\b");
    // Only odd\b was made, not Client inside it, so an existing parent is enough for the backslash
    // to count as part of a name.
    settings.setClientFolder(m_root / "odd\\b/Client");
    EXPECT_EQ(settings.getClientFolder(), m_root / "odd\\b/Client");
}

TEST_F(SetupSettingsTest, TheLocaleOfLauncherDb) {
    struct Case {
        const char* content;
        const char* locale;
    };
    // Outer white space and quotes are dropped, so " deDE\r\n" gives deDE. DEDE then fails on its
    // case and de on its length, while deDE/../x is refused whole, not cut down to deDE. This
    // matters because the locale goes on into folder names and the patch host.
    const Case cases[] = {
        {"deDE", "deDE"}, {" deDE\r\n", "deDE"}, {"\"frFR\"", "frFR"}, {"DEDE", "enUS"},
        {"de", "enUS"},   {"deDE/../x", "enUS"}, {"", "enUS"},         {"zh CN", "enUS"},
    };
    for (const Case& c : cases) {
        WriteFile(m_folder + "/Launcher.db", c.content);
        SetupSettings settings;
        settings.setDefaultServiceFolder();
        EXPECT_EQ(settings.getLocale(), c.locale) << c.content;
    }
    WriteFile(m_folder + "/Launcher.db", "deDE");
    SetupSettings settings;
    settings.setDefaultServiceFolder();
    EXPECT_EQ(settings.getGameKey(), "ald_dede");
    EXPECT_EQ(settings.getPerGameSetupFolder(), DefaultServiceFolder() + "/Setup/ald_dede");
    EXPECT_EQ(settings.getPatchUrl(), "http://deDE.patch.korvanta.net:1119/patch");
    // A locale given from outside survives a new derivation.
    settings.setLocale("koKR");
    // Launcher.db still says deDE, so a derivation that let the file win would give ald_dede here.
    settings.deriveFolders();
    EXPECT_EQ(settings.getGameKey(), "ald_kokr");
}

TEST_F(SetupSettingsTest, TheTomesLauncherDbWhenNoneLiesBesideTheProgram) {
    struct Case {
        const char* content;
        const char* locale;
    };
    for (const Case& c : {Case{"esES\r\n", "esES"}, Case{"es/ES", "enUS"}}) {
        // Both rows write their tome to the same path, so the cache is emptied first; otherwise
        // the second row could be answered with the first row's esES.
        ResetTomeCacheForTesting();
        ArchiveFixtureWriter tome;
        // The string supplies the length, so the bytes put into the tome end with the text and
        // carry no terminating zero.
        std::string text = c.content;
        tome.AddFile("Launcher.db", std::vector<uint8_t>(text.begin(), text.end()));
        tome.WriteFile(m_folder + "/Installer Tome 1.VSA");
        SetupSettings settings;
        settings.setDefaultServiceFolder();
        EXPECT_EQ(settings.getLocale(), c.locale) << c.content;
    }
    // A tome that is no archive gives the default.
    ResetTomeCacheForTesting();
    WriteFile(m_folder + "/Installer Tome 1.VSA", "not an archive");
    SetupSettings settings;
    settings.setDefaultServiceFolder();
    EXPECT_EQ(settings.getLocale(), "enUS");
}

TEST_F(SetupSettingsTest, TomeKindAndInstallKind) {
    struct Case {
        std::string tomePath;      // "" none given
        std::string besideBundle;  // a tome file next to the bundle
        int32_t installKind;
        int32_t tomeKind;
    };
    const std::string inside = m_bundle + "/Contents/Resources/Installer Tome 1.VSA";
    // A tome outside the bundle makes a disk install; one in the bundle's resources, or none,
    // makes a web install. The ending alone sets the tome kind, in either case of letters: .VSAE
    // and .vsae are both encrypted. The files hold just "x" and the /Volumes paths are not created
    // here, so neither kind depends on a readable archive.
    const Case cases[] = {
        {"", "", kWebInstall, kPlainTome},
        {"", "Installer Tome 1.VSA", kDiskInstall, kPlainTome},
        {"", "Installer Tome 1.VSAE", kDiskInstall, kEncryptedTome},
        {inside, "", kWebInstall, kPlainTome},
        {"/Volumes/Disk/installer tome 1.vsae", "", kDiskInstall, kEncryptedTome},
        {"/Volumes/Disk/Other.VSA", "", kDiskInstall, kPlainTome},
    };
    for (const Case& c : cases) {
        // Clears what the row before left beside the bundle. Removing a file that is not there is
        // no error, so the first row passes through as well.
        std::filesystem::remove(m_folder + "/Installer Tome 1.VSA");
        std::filesystem::remove(m_folder + "/Installer Tome 1.VSAE");
        if (!c.besideBundle.empty())
            WriteFile(m_folder + "/" + c.besideBundle, "x");
        SetupSettings settings;
        // An empty path counts as none given, which leaves the settings to find the tome beside
        // the bundle, as the second and third rows expect.
        settings.setTomePath(c.tomePath);
        settings.setDefaultServiceFolder();
        EXPECT_EQ(settings.getInstallKind(), c.installKind) << c.tomePath << c.besideBundle;
        EXPECT_EQ(settings.getTomeKind(), c.tomeKind) << c.tomePath << c.besideBundle;
    }
    // With no tome anywhere, the resource path is the answer anyway.
    ResetTomeCacheForTesting();
    std::filesystem::remove(m_folder + "/Installer Tome 1.VSAE");
    SetupSettings settings;
    // This is asked without setDefaultServiceFolder(), and a path coming back does not mean that a
    // tome exists there.
    EXPECT_EQ(settings.getTomePath(), inside);
}

TEST_F(SetupSettingsTest, ThePerGameCopyAndItsBuild) {
    // These settings serve to learn where the per-game app belongs, so that a bundle with build
    // 777 can be put there.
    SetupSettings first;
    first.setDefaultServiceFolder();
    MakeBundle(first.getPerGameSetupApp(), 777);
    // The per-game copy runs from the per-game folder: its bundle folder is
    // that folder.
    UseBundle("sys/home/Shared/Tovrisk/Setup/ald_enus", "Aldermoor Setup", 777);
    // A second object is needed because the first one took its folders while the original bundle
    // was the running one.
    SetupSettings copy;
    copy.setDefaultServiceFolder();
    EXPECT_EQ(copy.getBundleFolder(), copy.getPerGameSetupFolder());
    EXPECT_EQ(copy.getPerGameSetupBuild(), 777);
    // Both getters end at the same bundle now, so the program's own build and the per-game build
    // must agree.
    EXPECT_EQ(copy.getOwnBuildNumber(), 777);
}

TEST_F(SetupSettingsTest, TheIgrLogFolderIsNewAndPrivate) {
    SetupSettings settings;
    settings.setDefaultServiceFolder();
    std::string folder = settings.getLogFolder(true);
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(settings.getLogFolder(true), folder);  // cached
    struct stat st {};
    // lstat does not follow a link, so a symbolic link to a directory would fail the S_ISDIR
    // check.
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask leaves only the permission bits; 0700 lets the owner in and shuts out group and
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix; the rest of the name is left open because it differs between folders.
    EXPECT_EQ(std::filesystem::path(folder).filename().string().rfind("ald_enus_", 0), 0u);
    SetupSettings other;
    other.setDefaultServiceFolder();
    // The same game key in a second object gives another folder, so the cached path belongs to one
    // object and is not shared across the process.
    EXPECT_NE(other.getLogFolder(true), folder);
}

}  // namespace
}  // namespace KvTest
