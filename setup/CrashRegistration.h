// The setup program's registration with the core's crash reporting: the
// product "Korvanta Setup", and the reporter application that comes with
// the Agent in the settings' Agent folder.
#pragma once

#include <cstdint>
#include <string>

namespace Korvanta::Debug {
struct CrashReporterConfiguration;
}

namespace Bootstrapper {

class SetupSettings;

// Builds the configuration and installs the crash handlers with it
// (install) or only replaces the stored configuration. Nothing happens for
// a bundle without a valid version.
void RegisterCrashReporter(SetupSettings& settings, bool install);
void RegisterCrashReporterAtStart(SetupSettings& settings);
// Stores the first reporter bundle found in the Agent folder; a
// configuration keeps its reporter when none is there.
void FindErrorReporterApp(const std::string& agentFolder,
                          Korvanta::Debug::CrashReporterConfiguration* config);
int32_t GetCrashProductVersion();

}  // namespace Bootstrapper
