// The setup program's process-wide launch context: reads the command line
// and the ".DEBUG" option file, applies the options to itself and to the
// settings, derives the run mode from the program's name, and starts the
// next copy of the setup with the collected options. Owns the settings and
// the log.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "setup/LaunchContext.h"
#include "setup/LaunchOptions.h"
#include "setup/SetupLog.h"
#include "setup/SetupSettings.h"

namespace Bootstrapper {

class LaunchManager final : public LaunchContext {
public:
    // Made and initialised from the process's own arguments.
    static LaunchManager* create();
    // The same from a given argument list (the program first).
    static LaunchManager* create(const std::vector<std::string>& arguments);

    void retain() override { ++refCount; }
    void release() override;

    void initialize(const std::vector<std::string>& arguments);
    void parseArguments(const std::vector<std::string>& arguments);
    void applyOptions();
    void loadDebugOptions(const std::string& programPath);
    void detectMode();

    // Adds the option unless the map holds its exact key already.
    void setOption(OptionKind kind, const std::string& value, bool enabled = true);
    void removeOption(OptionKind kind);
    bool respawn(const std::string& program, bool elevate);
    bool prepareMigration() override;
    std::string getLanguage();

    // LaunchContext
    SetupLog& log() override { return *m_log; }
    int32_t runMode() override { return m_runMode; }
    bool isDebug() override { return debug; }
    bool isSpawned() override { return spawned; }
    bool isElevated() override { return elevated; }
    bool isForceUpdate() override { return forceUpdate; }
    int32_t errorCode() override { return m_errorCode; }
    std::string mfilUrl() override { return m_mfilUrl; }
    bool isIgrWithoutPath() override;
    std::string getServiceFolder() override { return m_settings->getServiceFolder(); }
    bool isServiceFolderGiven() override { return m_settings->isServiceFolderGiven(); }
    std::string getParentFolderPath() override { return m_settings->getParentFolderPath(); }
    void adoptServiceFolder(const std::string& folder) override;
    std::string getAgentFolder() override { return m_settings->getAgentFolder(); }
    std::string getClientAppPath() override { return m_settings->getClientAppPath(); }
    std::string getLogFolder() override;
    void useFirstGameInstallPath() override;

    SetupSettings& settings() { return *m_settings; }
    const OptionMap& options() const { return m_options; }
    bool isFixPermissions() const { return fixPermissions; }
    int32_t getLatestVersion() const { return m_latestVersion; }
    int32_t getTransport() const { return m_transport; }
    const std::string& language() const { return m_language; }

private:
    LaunchManager();
    ~LaunchManager() = default;
    // A copy that crossed into administrator rights takes no option that
    // chooses what it downloads or runs, and no target folder outside the
    // service folder.
    bool isPrivilegedCopy() const;

    bool debug = false;
    bool spawned = false;
    bool elevated = false;
    bool fixPermissions = false;
    bool forceUpdate = false;
    int32_t m_errorCode = 0;
    std::string m_mfilUrl;
    int32_t m_latestVersion = 0;
    int32_t m_transport = 0;
    std::string m_language;
    OptionMap m_options;
    std::unique_ptr<SetupSettings> m_settings;
    std::unique_ptr<SetupLog> m_log;
    int32_t m_runMode = kRunNormal;
    int32_t refCount = 1;
};

}  // namespace Bootstrapper
