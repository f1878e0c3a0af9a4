// The launch tests' world.
#include "tests/setup/LaunchTestSupport.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/crash/FatalError.h"
#include "platform/Bundle.h"
#include "platform/PlatformTesting.h"
#include "platform/SpecialFolders.h"
#include "setup/GameInstall.h"
#include "setup/PlatformWords.h"
#include "setup/SetupSettings.h"
#include "setup/SetupTesting.h"

namespace KvTest {
namespace {

// Gives each launch test its own folder tree and makes the process believe it runs from a bundle
// there. SetUp saves the process-wide values, redirects them and clears the caches; TearDown
// undoes this, so tests do not affect each other. UseBundle can be called again within a test to
// switch to another program name or folder.
void IgnoreInstall(const Korvanta::Debug::CrashReporterConfiguration*) {}

}  // namespace

void WriteFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string MakeBundle(const std::string& path, int build) {
    // The stem drops ".app": "Games/Korvanta Setup.app" gets the program "Contents/MacOS/Korvanta
    // Setup". UseBundle builds the same path, so the two have to agree.
    std::string name = std::filesystem::path(path).stem().string();
    WriteFile(path + "/Contents/MacOS/" + name, "#!/bin/sh\n");
    if (build >= 0)
        WriteFile(path + "/Contents/Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                  "<key>KorvantaFileVersion</key><string>1.0.0." +
                      std::to_string(build) + "</string>\n</dict>\n</plist>\n");
    return path;
}

void LaunchWorld::SetUp() {
    m_reporterPath = Korvanta::Debug::ProcessCrashConfiguration().m_reporterPath;
    Korvanta::Platform::SetFolderRootForTesting((m_root.Path() / "sys").c_str());
    // The setter hands back the previous value, which TearDown needs to restore it. The next line
    // works the same way.
    m_admin = Bootstrapper::SetAdminOverrideForTesting(false);
    m_install = Bootstrapper::SetCrashInstallForTesting(IgnoreInstall);
    Bootstrapper::GameInstall::ResetForTesting();
    Bootstrapper::ResetTomeCacheForTesting();
    UseBundle("Games", "Korvanta Setup");
}

void LaunchWorld::TearDown() {
    Korvanta::Platform::SetExecutablePathForTesting(nullptr);
    Korvanta::Platform::SetFolderRootForTesting(nullptr);
    Bootstrapper::SetAdminOverrideForTesting(m_admin);
    Bootstrapper::SetCrashInstallForTesting(m_install);
    // Cleared again so that nothing remembered from this test's temporary root reaches the next
    // one.
    Bootstrapper::GameInstall::ResetForTesting();
    Bootstrapper::ResetTomeCacheForTesting();
    // Starts zeroed, and the reporter path is the one field filled in; snprintf cuts it to the
    // buffer and keeps the terminator.
    Korvanta::Debug::CrashReporterConfiguration before{};
    snprintf(before.m_reporterPath, sizeof(before.m_reporterPath), "%s", m_reporterPath.c_str());
    Korvanta::Debug::SetReporterConfiguration(&before);
}

void LaunchWorld::UseBundle(const std::string& folder, const std::string& name, int build) {
    m_folder = m_root / folder;
    m_bundle = MakeBundle(m_folder + "/" + name + ".app", build);
    std::string executable = m_bundle + "/Contents/MacOS/" + name;
    Korvanta::Platform::SetExecutablePathForTesting(executable.c_str());
}

std::string LaunchWorld::DefaultServiceFolder() const {
    // Has to follow the "sys" root that SetUp sets for the special folders.
    return m_root / "sys/home/Shared/Tovrisk";
}

}  // namespace KvTest
