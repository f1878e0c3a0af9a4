// The reporter configuration: filled by the application at start-up, copied
// into the one process-wide copy when exception handling is installed.
#include <atomic>
#include <cstring>

#include "core/CoreTesting.h"
#include "core/crash/FatalError.h"
#include "core/crash/FatalErrorState.h"
#include "core/file/File.h"
#include "core/file/FileInfo.h"
#include "core/path/Path.h"
#include "core/string/Copy.h"
#include "platform/CrashSignals.h"
#include "platform/UserDefaults.h"

namespace Korvanta::Debug {
namespace {

CrashReporterConfiguration g_configuration;
// Claimed by the first InstallExceptionHandling that gets a configuration, and given back only by
// ResetFatalErrorStateForTesting.
std::atomic<bool> g_handlingInstalled{false};

constexpr const char kReporterHost[] = "Aldermoor.app";
constexpr const char kReporterBundle[] = "Error Reporter.app";

void ExceptionHandler(const Platform::CrashEvent& event) {
    HandleMachException(event);
}

}  // namespace

// For a = 2023 and b = 3 the steps give 1923, then 192303, then 19230311. Only the last two digits
// of a and the last digit of b count. The result ends in 1, so InstallReleaseCrashReporter leaves
// it unchanged.
int32_t ComputeProjectNumber(int32_t a, int32_t b) {
    return ((1900 + a % 100) * 100 + b % 10) * 100 + 11;
}

void ConfigureCrashReporter(CrashReporterConfiguration* config, const char* productName,
                            int32_t projectNumber, int32_t buildNumber) {
    // Clearing everything first leaves the reporter path and the build kind empty. A caller that
    // wants a build kind must therefore set it after this call, as InstallCrashReporter does.
    std::memset(config, 0, sizeof(*config));
    String::Copy(config->m_productName, productName, sizeof(config->m_productName));
    config->m_projectNumber = projectNumber;
    config->m_buildNumber = buildNumber;
    GetBundlePaths(nullptr, 0, nullptr, 0, config->m_bundleFolder, sizeof(config->m_bundleFolder));
    // Without a bundle folder there is nowhere to look for the reporter, so its path stays empty
    // while the name and numbers are kept.
    if (config->m_bundleFolder[0] == '\0') {
        return;
    }
    char resources[1024];
    Path::Join(resources, sizeof(resources), config->m_bundleFolder, kReporterHost);
    Path::Join(resources, sizeof(resources), resources, "Contents/Resources");
    const char* const names[] = {kReporterBundle};
    FindFirstBundle(config->m_reporterPath, names, 1, resources);
}

// The caller's buffer must be as large as m_reporterPath, because no size is passed. A candidate
// counts only when its executable path resolves and exists on disk; otherwise the next name is
// tried, and the result is empty when none fits.
void FindFirstBundle(char* reporterPath, const char* const* names, size_t count, const char* folder) {
    constexpr size_t kPathSize = sizeof(CrashReporterConfiguration::m_reporterPath);
    reporterPath[0] = '\0';
    for (size_t i = 0; i < count; ++i) {
        char bundle[kPathSize];
        char executable[kPathSize];
        Path::Join(bundle, sizeof(bundle), folder, names[i]);
        if (GetExecutablePath(executable, sizeof(executable), bundle) &&
            File::GetPathType(executable) != File::kPathMissing) {
            String::Copy(reporterPath, executable, kPathSize);
            return;
        }
    }
}

void InstallExceptionHandling(const CrashReporterConfiguration* config) {
    bool expected = false;
    // The null test comes first so that a call without a configuration does not use up the one
    // installation.
    if (config == nullptr || !g_handlingInstalled.compare_exchange_strong(expected, true)) {
        return;
    }
    // InstallCrashReporter fills the shared copy in place and passes it here, so there is nothing
    // to copy then.
    if (config != &g_configuration) {
        g_configuration = *config;
    }
    // The configuration and the process facts are in place before the port is installed, since a
    // fault can be handed over from that moment on. The port's answer is not used: the header
    // callback and the default handlers are set even when the port is disabled.
    SnapshotProcessFacts();
    InstallExceptionPort();
    SetReportHeaderCallback(WriteProjectHeader);
    AddDefaultFatalHandlers();
}

// Only the reporter path is taken over; the names, numbers and bundle folder already held stay as
// they are.
void SetReporterConfiguration(const CrashReporterConfiguration* config) {
    if (config != nullptr && config != &g_configuration) {
        String::Copy(g_configuration.m_reporterPath, config->m_reporterPath,
                     sizeof(g_configuration.m_reporterPath));
    }
}

// A later call still rewrites the shared configuration, although InstallExceptionHandling then
// returns without installing anything again.
void InstallCrashReporter(const char* productName, const char* buildKind, int32_t projectNumber,
                          int32_t buildNumber) {
    ConfigureCrashReporter(&g_configuration, productName, projectNumber, buildNumber);
    String::Copy(g_configuration.m_buildKind, buildKind, sizeof(g_configuration.m_buildKind));
    InstallExceptionHandling(&g_configuration);
}

void InstallReleaseCrashReporter(const char* productName, int32_t projectNumber, int32_t buildNumber) {
    // The last digit is replaced by 1: 19230314 becomes 19230311.
    InstallCrashReporter(productName, "Release", projectNumber / 10 * 10 + 1, buildNumber);
}

const CrashReporterConfiguration& ProcessCrashConfiguration() {
    return g_configuration;
}

// Answers false when the user default turns the handler off; otherwise the platform's own answer
// is passed on.
bool InstallExceptionPort() {
    if (Platform::GetUserDefaultBool(kDisableExceptionHandlerKey)) {
        return false;
    }
    return Platform::InstallCrashSignals(ExceptionHandler);
}

void ResetFatalErrorStateForTesting() {
    std::memset(&g_configuration, 0, sizeof(g_configuration));
    // Giving the claim back lets the next InstallExceptionHandling run in full again.
    g_handlingInstalled.store(false);
    Internal::ResetHandlersForTesting();
    Internal::ResetReportFileForTesting();
    Internal::ResetRecordForTesting();
    Internal::ForgetProcessFactsForTesting();
}

namespace Internal {

// The same object that ProcessCrashConfiguration shows read-only, so a change made through it is
// seen there at once.
CrashReporterConfiguration& MutableConfiguration() {
    return g_configuration;
}

}  // namespace Internal

}  // namespace Korvanta::Debug
