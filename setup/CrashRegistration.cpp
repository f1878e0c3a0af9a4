// Registering the setup with the core's crash reporting.
#include "setup/CrashRegistration.h"

#include <cstring>

#include "core/crash/FatalError.h"
#include "core/path/Places.h"
#include "setup/SetupSettings.h"
#include "setup/SetupTesting.h"
#include "versioning/Versioning.h"

namespace Bootstrapper {
namespace {

// Fills a crash reporter configuration with product, version and build number, adds the reporter
// application found in the Agent folder, and hands the result to the core. A hook held in
// g_install can take the place of the real installation; it is consulted only when installing, not
// when the stored configuration is replaced.
CrashInstallFunction g_install = nullptr;

}  // namespace

void FindErrorReporterApp(const std::string& agentFolder,
                          Korvanta::Debug::CrashReporterConfiguration* config) {
    static const char* const kReporters[] = {"Error Reporter.app", "Error Reporter D.app"};
    // Sized by the target field, so the memcpy below fills exactly that field.
    char found[sizeof(config->m_reporterPath)];
    Korvanta::Debug::FindFirstBundle(found, kReporters, 2, agentFolder.c_str());
    if (found[0])
        memcpy(config->m_reporterPath, found, sizeof(found));
}

int32_t GetCrashProductVersion() {
    return Korvanta::Debug::ComputeProjectNumber(15, 0);
}

void RegisterCrashReporter(SetupSettings& settings, bool install) {
    char bundle[Korvanta::File::kPlacePathSize];
    Version::FileVersion version;
    // The version read here is only a gate; the configuration gets its numbers from
    // GetCrashProductVersion and GetOwnBuildNumber.
    if (!Korvanta::File::GetMainBundlePath(bundle, sizeof(bundle)) ||
        !Version::GetBundleVersion(bundle, version) || !version.IsValid())
        return;
    Korvanta::Debug::CrashReporterConfiguration config;
    Korvanta::Debug::ConfigureCrashReporter(&config, "Korvanta Setup", GetCrashProductVersion(),
                                            GetOwnBuildNumber());
    FindErrorReporterApp(settings.getAgentFolder(), &config);
    if (!install)
        Korvanta::Debug::SetReporterConfiguration(&config);
    else if (g_install)
        g_install(&config);
    else
        Korvanta::Debug::InstallExceptionHandling(&config);
}

void RegisterCrashReporterAtStart(SetupSettings& settings) {
    RegisterCrashReporter(settings, true);
}

// Returns the previous hook so that a caller can put it back; null brings back the core's own
// installation.
CrashInstallFunction SetCrashInstallForTesting(CrashInstallFunction install) {
    CrashInstallFunction before = g_install;
    g_install = install;
    return before;
}

}  // namespace Bootstrapper
