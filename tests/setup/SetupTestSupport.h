// Shared pieces of the setup tests: guards that put the process-wide
// reporter, locale and file stack back, a scripted launch manager, a local
// tracker peer that records the announces it gets, and the blocking libcurl
// sender that reaches it.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "setup/AnnounceSender.h"
#include "setup/LaunchContext.h"
#include "setup/SetupLog.h"
#include "setup/SetupLogSettings.h"

namespace KvTest {

// Starts and ends with a reporter that knows nothing and sends nothing.
class ReporterReset {
public:
    explicit ReporterReset(uint32_t seed = 7);
    ~ReporterReset();
};

// Puts the text table's locale back as it was.
class LocaleGuard {
public:
    LocaleGuard();
    ~LocaleGuard();

private:
    std::string m_locale;
};

// Answers GetFreeSpace with a scripted number of bytes while it lives.
class FreeSpaceLayer {
public:
    explicit FreeSpaceLayer(uint64_t bytes);
    ~FreeSpaceLayer();
    void Set(uint64_t bytes);
};

// Fixed values for the log's banner and the statistics.
class FixedLogSettings : public Bootstrapper::SetupLogSettings {
public:
    int32_t getOwnBuildNumber() override { return build; }
    std::string getBundlePath() override { return bundlePath; }
    std::string getGameKey() override { return gameKey; }
    std::string getLocale() override { return locale; }

    int32_t build = 1234;
    std::string bundlePath = "/Applications/Korvanta Setup.app";
    std::string gameKey = "ald";
    std::string locale = "enUS";
};

// A launch manager whose options and folders the test sets.
class FakeLaunch : public Bootstrapper::LaunchContext {
public:
    void retain() override { ++refs; }
    void release() override { --refs; }
    Bootstrapper::SetupLog& log() override { return setupLog; }
    int32_t runMode() override { return mode; }
    bool isDebug() override { return debug; }
    bool isSpawned() override { return spawned; }
    bool isElevated() override { return elevated; }
    bool isForceUpdate() override { return forceUpdate; }
    int32_t errorCode() override { return error; }
    std::string mfilUrl() override { return mfil; }
    bool isIgrWithoutPath() override { return igrWithoutPath; }
    bool prepareMigration() override { return nothingToMigrate; }
    std::string getServiceFolder() override { return serviceFolder; }
    bool isServiceFolderGiven() override { return serviceFolderGiven; }
    std::string getParentFolderPath() override { return parentFolder; }
    void adoptServiceFolder(const std::string& folder) override { serviceFolder = folder; }
    std::string getAgentFolder() override { return serviceFolder + "/Agent"; }
    std::string getClientAppPath() override { return serviceFolder + "/Client/Korvanta Launcher.app"; }
    std::string getLogFolder() override { return logFolder; }
    void useFirstGameInstallPath() override {}

    // The log folder becomes "<root>/Log", made and with the log opened in it.
    void OpenLogBelow(const std::string& root);
    // The lines of the open log file.
    std::vector<std::string> LogLines() const;

    Bootstrapper::SetupLog setupLog;
    int refs = 1;
    int32_t mode = Bootstrapper::kRunNormal;
    bool debug = true;  // keeps the core's log channels as they are
    bool spawned = false, elevated = false, forceUpdate = false;
    int32_t error = 0;
    std::string mfil;
    bool igrWithoutPath = false, nothingToMigrate = false;
    std::string serviceFolder, parentFolder, logFolder;
    bool serviceFolderGiven = true;
};

// A tracker on 127.0.0.1 that answers every announce and keeps its target.
class TrackerPeer {
public:
    TrackerPeer();
    ~TrackerPeer();
    // "http://127.0.0.1:<port>/announce"
    std::string AnnounceUrl() const;
    std::vector<std::string> Targets() const;

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_lock;
    std::vector<std::string> m_targets;
};

// A plain blocking GET through libcurl's easy interface.
class CurlSender : public Bootstrapper::Tracker::AnnounceSender {
public:
    void send(const std::string& url, uint32_t timeoutMs) override;
};

// Records the URLs it is given and sends nothing.
class RecordingSender : public Bootstrapper::Tracker::AnnounceSender {
public:
    void send(const std::string& url, uint32_t timeoutMs) override;
    std::vector<std::string> Urls() const;

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_urls;
};

}  // namespace KvTest
