// The setup worker over a service folder in a temporary folder: installed
// and archived versions, the setup archive beside the program or inside the
// tome, extraction and verification of the Agent and Client trees, the
// replacement setup, the version question and ".agent.db".
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "setup/BootstrapperException.h"
#include "setup/PlatformWords.h"
#include "setup/SetupTesting.h"
#include "setup/SetupWorker.h"
#include "tests/setup/ExtractTestSupport.h"
#include "tests/support/TempDir.h"

namespace KvTest {
namespace {

namespace fs = std::filesystem;
using Bootstrapper::SetupWorker;

// Both numbered Agent folders are needed to show that versions compare as numbers: 12 beats 7,
// although as text "7" sorts after "12". The locale mark stands twice in ".agent.db" so that a
// replacement stopping at the first hit would show.
const std::vector<TreeEntry> kTree = {
    {"Agent\\Agent.7\\Agent.app\\Contents\\Info.plist", "seven"},
    {"Agent\\Agent.12\\Agent.app\\Contents\\Info.plist", "twelve"},
    {"Agent\\Agent.app\\Contents\\MacOS\\Agent", "agent binary"},
    {"Client\\Korvanta Launcher.app\\Contents\\MacOS\\Launcher", "client"},
    {"Client\\Korvanta Launcher.31\\x", "31"},
    {"Client\\.agent.db", "locale=<locale>\nagain=<locale>\n"},
};

// Keeps what the setter returned and hands it back on destruction, so guards nest: a test can lay
// true over the fixture's false and have it undone when its body ends.
class AdminOverride {
public:
    explicit AdminOverride(bool admin) : m_before(Bootstrapper::SetAdminOverrideForTesting(admin)) {}
    ~AdminOverride() { Bootstrapper::SetAdminOverrideForTesting(m_before); }

private:
    std::optional<bool> m_before;
};

class SetupWorkerTest : public ::testing::Test {
protected:
    // The service folder exists but is empty, and the Agent and Client folders are only named, so
    // each test starts with nothing installed. The program folder has to exist before the tome is
    // written into it.
    void SetUp() override {
        m_service = m_dir / "Tovrisk";
        fs::create_directories(m_service);
        m_settings.setServiceFolder(m_service);
        m_settings.setAgentFolder(m_service + "/Agent");
        m_settings.setClientFolder(m_service + "/Client");
        m_program = m_dir / "Installer";
        fs::create_directories(m_program);
        m_settings.setProcessPath(m_program + "/Korvanta Setup.app");
        m_settings.setTomePath(m_program + "/Installer Tome 1.VSA");
        m_settings.setLocale("deDE");
        WriteInstallerWithNestedSetup(m_program + "/Installer Tome 1.VSA", kTree);
    }

    // A latest of 0 means that no version was given. The worker gets a pointer to the settings,
    // and tests rely on changes made after this call reaching it.
    SetupWorker Worker(int32_t latest = 0) {
        return SetupWorker(&m_ui, SetupWorker::Options{"http://given/mfil", latest, 0}, &m_settings, nullptr);
    }

    TempDir m_dir;
    FakeUi m_ui;
    Bootstrapper::SetupSettings m_settings;
    std::string m_service, m_program;
    // Fixed to false so that results do not depend on the account running the tests; an
    // administrator is held to stricter folder rules.
    AdminOverride m_admin{false};
};

TEST_F(SetupWorkerTest, VersionsInstalledAndArchived) {
    SetupWorker worker = Worker();
    // No installed Agent answers -1, while an archive without a version answers 0 further down.
    EXPECT_EQ(worker.getInstalledAgentVersion(), -1);
    EXPECT_FALSE(worker.isClientInstalled());
    // The highest of Agent.7 and Agent.12, whatever the order.
    EXPECT_EQ(worker.getArchivedVersion("Agent", "Agent."), 12);
    // The prefix is in lower case while the packed folder is "Korvanta Launcher.31", so the match
    // has to ignore case.
    EXPECT_EQ(worker.getArchivedVersion("Client", "korvanta launcher."), 31);
    EXPECT_TRUE(worker.agentNeedsUpdate());

    fs::create_directories(m_service + "/Agent/Agent.app");
    // The installed version is read from the folder name. At 12 against an archived 12 no update
    // is due.
    fs::create_directories(m_service + "/Agent/Agent.12/Agent.app");
    EXPECT_EQ(worker.getInstalledAgentVersion(), 12);
    EXPECT_FALSE(worker.agentNeedsUpdate());

    // A setup archive beside the program wins over the one in the tome.
    WriteBytes(m_program + "/SetupOSX.vsa", InstallerArchiveBytes({{"Agent\\Agent.40\\a", "a"}}));
    EXPECT_EQ(worker.getArchivedVersion("Agent", "Agent."), 40);
    m_settings.setTomePath(m_dir / "missing.VSA");
    // With the tome path pointing nowhere and the archive beside the program gone, no source is
    // left: opening answers 0 and so does the version, without a throw.
    fs::remove(m_program + "/SetupOSX.vsa");
    EXPECT_EQ(worker.openSetupArchive(), 0u);
    EXPECT_EQ(worker.getArchivedVersion("Agent", "Agent."), 0);
    m_ui.cancelAfter = 0;
    // The tome is readable again, so the 0 below can come only from the cancel.
    m_settings.setTomePath(m_program + "/Installer Tome 1.VSA");
    EXPECT_EQ(worker.getArchivedVersion("Agent", "Agent."), 0) << "a cancel answers 0";
}

TEST_F(SetupWorkerTest, BuildComparisons) {
    SetupWorker worker = Worker();
    // With no latest version given, 100 against 120 asks for a newer setup but reports no update;
    // the two questions are answered independently.
    SetBuildsForTesting(worker, 100, 120);
    EXPECT_FALSE(worker.isUpdateAvailable());
    EXPECT_TRUE(worker.needsNewerSetup());
    SetupWorker later = Worker(130);
    SetBuildsForTesting(later, 100, 120);
    EXPECT_TRUE(later.isUpdateAvailable());
    // Equal builds are no update (130 against a latest of 130), and a second number of 0 demands
    // no newer setup.
    SetBuildsForTesting(later, 130, 0);
    EXPECT_FALSE(later.isUpdateAvailable());
    EXPECT_FALSE(later.needsNewerSetup());
}

TEST_F(SetupWorkerTest, TheVersionQueryRunsOnlyWithoutAGivenVersion) {
    int asked = 0;
    Bootstrapper::SetVersionQueryForTesting(
        [&](const std::string&, std::string* url, int32_t* latest, Bootstrapper::SetupLog*) {
            ++asked;
            *url = "http://answered/mfil";
            *latest = 77;
        });
    SetupWorker given = Worker(55);
    given.queryLatestVersion();
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(given.getMfilUrl(), "http://given/mfil");
    // This worker was given a URL but no version, so it asks, and the answer replaces the given
    // URL as well.
    SetupWorker asking = Worker(0);
    asking.queryLatestVersion();
    EXPECT_EQ(asked, 1) << "--mfilurl alone does not skip the question";
    EXPECT_EQ(asking.getMfilUrl(), "http://answered/mfil");
    EXPECT_EQ(asking.getLatestVersion(), 77);
    // The hook outlives the workers and refers to the local counter, so it must be removed before
    // the test returns.
    Bootstrapper::SetVersionQueryForTesting(nullptr);
}

TEST_F(SetupWorkerTest, ExtractsAndVerifiesBothTreesAndFillsTheLocale) {
    SetupWorker worker = Worker();
    worker.extractAgent();
    worker.extractClient();
    EXPECT_EQ(ReadText(m_service + "/Agent/Agent.app/Contents/MacOS/Agent"), "agent binary");
    EXPECT_TRUE(worker.verifyAgent());
    EXPECT_TRUE(worker.verifyClient());
    EXPECT_EQ(worker.getInstalledAgentVersion(), 12);
    worker.writeAgentDatabase();
    EXPECT_EQ(ReadText(m_service + "/Client/.agent.db"), "locale=deDE\nagain=deDE\n");
    EXPECT_FALSE(fs::exists(m_service + "/Client/.agent.db.temp"));
    // An empty database is treated like a missing one: both throw instead of leaving a file
    // without a locale.
    WriteText(m_service + "/Client/.agent.db", "");
    EXPECT_THROW(worker.writeAgentDatabase(), Bootstrapper::ExtractionFailedException);
    fs::remove(m_service + "/Client/.agent.db");
    EXPECT_THROW(worker.writeAgentDatabase(), Bootstrapper::ExtractionFailedException);
    // Failures are counted over both trees together: two here for the Client, then two for the
    // Agent, of which the last throws instead of answering false.
    EXPECT_FALSE(worker.verifyClient());
    EXPECT_FALSE(worker.verifyClient());
    // The fourth failure of the run ends it.
    fs::remove(m_service + "/Agent/Agent.app/Contents/MacOS/Agent");
    EXPECT_FALSE(worker.verifyAgent());
    EXPECT_THROW(worker.verifyAgent(), Bootstrapper::ExtractionFailedException);
    EXPECT_EQ(m_ui.progress.front(), (std::pair<int32_t, float>{3, 0.0f}));
    EXPECT_EQ(m_ui.progress.back(), (std::pair<int32_t, float>{5, 1.0f}));
}

TEST_F(SetupWorkerTest, WithoutASetupArchiveExtractionFails) {
    // Without any archive there is nothing to compare with, so verification throws too, where a
    // mismatch would answer false.
    m_settings.setTomePath(m_dir / "missing.VSA");
    SetupWorker worker = Worker();
    EXPECT_THROW(worker.extractAgent(), Bootstrapper::ExtractionFailedException);
    EXPECT_THROW(worker.verifyClient(), Bootstrapper::ExtractionFailedException);
}

TEST_F(SetupWorkerTest, AnAdministratorExtractsOnlyInsideTheServiceFolder) {
    AdminOverride admin(true);
    m_settings.setAgentFolder(m_dir / "Elsewhere/Agent");
    SetupWorker worker = Worker();
    EXPECT_THROW(worker.extractAgent(), Bootstrapper::ExtractionFailedException);
    EXPECT_FALSE(fs::exists(m_dir / "Elsewhere"));
    // The text begins with the service folder but leads to a sibling, whose name again starts with
    // "Tovrisk". Neither a raw nor a resolved prefix comparison that ignores folder boundaries
    // would refuse it.
    m_settings.setAgentFolder(m_service + "/../Tovrisk2/Agent");
    EXPECT_THROW(worker.extractAgent(), Bootstrapper::ExtractionFailedException);
    // The Client folder still lies inside, so the same worker extracts it after two refusals.
    worker.extractClient();
    EXPECT_TRUE(worker.verifyClient());
}

TEST_F(SetupWorkerTest, TheReplacementSetupUnpacksIntoThePerGameFolder) {
    SetupWorker worker = Worker();
    EXPECT_THROW(worker.unpackReplacementSetup(), Bootstrapper::OpenFileException);
    const std::string download = m_dir / "download.vsa";
    WriteBytes(download, InstallerArchiveBytes({{"Korvanta Setup.app\\Contents\\Info.plist", "new setup"}}));
    HArcFile* file = nullptr;
    ASSERT_NE(ArcFileOpenFile(0, download.c_str(), 9, &file), kOpenedNothing);
    worker.adoptDownloadedFile(file);
    // No per-game folder known yet: nothing may land below the root.
    EXPECT_THROW(worker.unpackReplacementSetup(), Bootstrapper::ExtractionFailedException);
    // An empty folder joined with the bundle name would give exactly this path in the file system
    // root.
    EXPECT_FALSE(fs::exists("/Korvanta Setup.app.temp"));
    m_settings.setSetupFolder(m_service + "/Setup");
    m_settings.derivePerGamePaths();
    ASSERT_FALSE(m_settings.getPerGameSetupFolder().empty());
    // The first handle was handed to the worker, so the archive is opened again.
    file = nullptr;
    ASSERT_NE(ArcFileOpenFile(0, download.c_str(), 9, &file), kOpenedNothing);
    worker.adoptDownloadedFile(file);
    worker.unpackReplacementSetup();
    EXPECT_EQ(ReadText(m_settings.getPerGameSetupFolder() + "/Korvanta Setup.app/Contents/Info.plist"),
              "new setup");
    EXPECT_EQ(m_ui.progress.back(), (std::pair<int32_t, float>{2, 1.0f}));
    // Without streaming the download fails.
    EXPECT_THROW(worker.downloadReplacementSetup(), Bootstrapper::DownloadFailedException);
}

TEST(SetupWorkerText, ReplaceAll) {
    // The replacement contains the searched text, so the scan must continue behind what it
    // inserted or it would never end. Three X become six.
    std::string text = "aXbXX";
    Bootstrapper::ReplaceAll(&text, "X", "XX");
    EXPECT_EQ(text, "aXXbXXXX");
    EXPECT_EQ(Bootstrapper::ReadWholeFile("/nonexistent/file"), "");
    EXPECT_FALSE(Bootstrapper::WriteTextFileIfPresent("/nonexistent/file", "x"));
}

}  // namespace
}  // namespace KvTest
