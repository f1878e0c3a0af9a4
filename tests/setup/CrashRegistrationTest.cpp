// The setup's crash-reporter registration: the reporter of the Agent
// folder, the installation at start and the later updates that install
// nothing, the reporter extracted with the Agent reaching the core's own
// registration, and a bundle without a version registering nothing.
#include "setup/CrashRegistration.h"

#include <gtest/gtest.h>

#include "core/crash/FatalError.h"
#include "setup/LaunchManager.h"
#include "setup/SetupSettings.h"
#include "setup/SetupTesting.h"
#include "setup/SetupWorker.h"
#include "tests/setup/ExtractTestSupport.h"
#include "tests/setup/LaunchTestSupport.h"
#include "tests/support/FreshProcess.h"

namespace KvTest {
namespace {

using namespace Bootstrapper;

// The install hook is a plain function without a context argument, so what it records has to be
// global. SetUp empties the list, or a test would count the installations of the one before.
std::vector<Korvanta::Debug::CrashReporterConfiguration> g_installed;

void RecordInstall(const Korvanta::Debug::CrashReporterConfiguration* config) {
    g_installed.push_back(*config);
}

class CrashRegistrationTest : public LaunchWorld {
protected:
    void SetUp() override {
        LaunchWorld::SetUp();
        g_installed.clear();
        // The hook must be in place before a test calls LaunchManager::create, which already
        // registers the reporter. The former hook is kept for TearDown.
        m_before = SetCrashInstallForTesting(RecordInstall);
    }
    void TearDown() override {
        SetCrashInstallForTesting(m_before);
        LaunchWorld::TearDown();
    }
    // Makes the bundle and returns the path of the program inside it, which is the path the
    // registration stores. Folder F and name R give F/R.app/Contents/MacOS/R.
    std::string Reporter(const std::string& agentFolder, const std::string& name) {
        MakeBundle(agentFolder + "/" + name + ".app", 1);
        return agentFolder + "/" + name + ".app/Contents/MacOS/" + name;
    }
    // Reads the core's own configuration and not the recorded installs, so an update that installs
    // nothing can still be seen.
    std::string StoredReporter() const { return Korvanta::Debug::ProcessCrashConfiguration().m_reporterPath; }

    CrashInstallFunction m_before = nullptr;
};

TEST_F(CrashRegistrationTest, TheAgentFoldersReporterInstalledOnceThenUpdated) {
    std::string agent = DefaultServiceFolder() + "/Agent";
    std::string first = Reporter(agent, "Error Reporter");
    // With both bundles in the folder, "Error Reporter" is chosen. Further down the D bundle
    // stands alone and is taken.
    Reporter(agent, "Error Reporter D");
    LaunchManager* manager =
        LaunchManager::create({m_bundle + "/Contents/MacOS/Korvanta Setup", "--spawned"});
    ASSERT_EQ(g_installed.size(), 1u);
    EXPECT_STREQ(g_installed[0].m_reporterPath, first.c_str());
    EXPECT_STREQ(g_installed[0].m_productName, "Korvanta Setup");
    EXPECT_EQ(g_installed[0].m_projectNumber, 19150011);
    EXPECT_EQ(g_installed[0].m_buildNumber, 4321);
    EXPECT_EQ(GetCrashProductVersion(), 19150011);

    // The Agent folder moves: an update stores the new reporter and
    // installs nothing.
    std::string moved = m_root / "Elsewhere/Agent";
    std::string other = Reporter(moved, "Error Reporter D");
    manager->settings().setAgentFolder(moved);
    // With false the new path is stored but the hook is not called, so the count of installs stays
    // at 1.
    RegisterCrashReporter(manager->settings(), false);
    EXPECT_EQ(g_installed.size(), 1u);
    EXPECT_EQ(StoredReporter(), other);

    // No reporter in the folder: the configured default stays.
    Korvanta::Debug::CrashReporterConfiguration config{};
    snprintf(config.m_reporterPath, sizeof(config.m_reporterPath), "%s", "/default/reporter");
    // The configuration is filled in place, and a folder without a reporter leaves the path as it
    // was.
    FindErrorReporterApp(m_root / "Empty", &config);
    EXPECT_STREQ(config.m_reporterPath, "/default/reporter");
    manager->release();
}

TEST_F(CrashRegistrationTest, TheReporterExtractedWithTheAgentReachesTheCore) {
    // The core installs its handlers once per process: this runs where
    // nothing installed them before.
    if (!InFreshProcess()) {
        // The first pass only starts the test again in a new process and expects it to end with 0.
        // The steps below run in that second process.
        EXPECT_EQ(RerunInFreshProcess(), 0);
        return;
    }
    // SetUp put the recorder in place for this test as well, and it would keep the real
    // installation from running.
    SetCrashInstallForTesting(nullptr);  // the core's own installation
    LaunchManager* manager =
        LaunchManager::create({m_bundle + "/Contents/MacOS/Korvanta Setup", "--spawned"});
    const std::string agent = manager->settings().getAgentFolder();
    const std::string reporter = agent + "/Error Reporter.app/Contents/MacOS/Error Reporter";
    EXPECT_NE(StoredReporter(), reporter) << "no reporter before the Agent is there";

    const std::string tome = m_root / "Installer Tome 1.VSA";
    WriteInstallerWithNestedSetup(tome,
                                  {{"Agent\\Agent.app\\Contents\\MacOS\\Agent", "agent"},
                                   {"Agent\\Error Reporter.app\\Contents\\MacOS\\Error Reporter", "r"}});
    manager->settings().setTomePath(tome);
    FakeUi ui;
    {
        // The worker is built on the manager, so the braces end it before the manager is released.
        SetupWorker worker(&ui, *manager);
        worker.extractAgent();
    }
    EXPECT_EQ(ReadFile(reporter), "r");
    // The test makes no registration call after the extraction, so extractAgent() itself must have
    // passed the new path on.
    EXPECT_EQ(StoredReporter(), reporter);
    manager->release();
}

TEST_F(CrashRegistrationTest, ABundleWithoutAVersionRegistersNothing) {
    UseBundle("NoVersion", "Korvanta Setup", -1);
    // The reporter is there, which leaves the missing version as the only reason to register
    // nothing.
    Reporter(DefaultServiceFolder() + "/Agent", "Error Reporter");
    // An earlier test in the same process may have left a path stored, so the check is for no
    // change and not for an empty path.
    std::string before = StoredReporter();
    LaunchManager* manager =
        LaunchManager::create({m_bundle + "/Contents/MacOS/Korvanta Setup", "--spawned"});
    EXPECT_TRUE(g_installed.empty());
    EXPECT_EQ(StoredReporter(), before);
    manager->release();
}

}  // namespace
}  // namespace KvTest
