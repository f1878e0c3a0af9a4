// A small world for the launch manager's and the settings' tests: a
// temporary root holding the special folders and a setup bundle that the
// process takes for its own, with every process-wide thing they touch put
// back at the end.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "setup/CrashRegistration.h"
#include "setup/SetupTesting.h"
#include "tests/setup/SetupTestSupport.h"
#include "tests/support/TempDir.h"

namespace KvTest {

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
// A bundle folder with an Info.plist stating the version "1.0.0.<build>"
// (no Info.plist when build is negative).
std::string MakeBundle(const std::string& path, int build);

class LaunchWorld : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Makes the process run from "<root>/<folder>/<name>.app".
    void UseBundle(const std::string& folder, const std::string& name, int build = 4321);
    // "<special-folder root>/home/Shared/Tovrisk".
    std::string DefaultServiceFolder() const;

    TempDir m_root;
    std::string m_bundle;  // the bundle's path
    std::string m_folder;  // the folder that holds it

private:
    LocaleGuard m_locale;
    ReporterReset m_reporter;
    std::optional<bool> m_admin;
    Bootstrapper::CrashInstallFunction m_install = nullptr;
    std::string m_reporterPath;
};

}  // namespace KvTest
