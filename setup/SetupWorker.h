// SetupWorker: the file and version work of the stage machine — the own and
// per-game builds, the patch-service question, the setup archive with the
// Agent and the Client, their archived and installed versions, their
// extraction and verification, the replacement setup, and ".agent.db".
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "archive/ArcFile.h"
#include "setup/SetupLog.h"
#include "setup/SetupSettings.h"
#include "setup/UiController.h"

namespace Bootstrapper {

class LaunchManager;

class SetupWorker {
public:
    // What the worker takes from the launch manager.
    struct Options {
        std::string mfilUrl;    // "--mfilurl"
        int32_t latestVersion;  // "--latestversion", 0 when not given
        int32_t runMode;
    };

    SetupWorker(UiController* gui, LaunchManager& launchManager);
    SetupWorker(UiController* gui, const Options& options, SetupSettings* settings, SetupLog* log);
    ~SetupWorker();
    SetupWorker(const SetupWorker&) = delete;
    SetupWorker& operator=(const SetupWorker&) = delete;

    bool isUpdateAvailable() const;
    bool needsNewerSetup() const;
    void queryLatestVersion();
    int32_t getInstalledAgentVersion();
    int32_t getInstalledClientVersion();
    bool isClientInstalled();
    bool agentNeedsUpdate();
    bool clientNeedsUpdate();
    int32_t getArchivedVersion(const char* folder, const char* namePrefix);
    int32_t getOwnBuild() const { return ownBuild; }
    int32_t getPerGameSetupBuild() const { return perGameSetupBuild; }

    ArchiveHandle openSetupArchive();
    int32_t readArchivedVersion(ArchiveHandle handle, const char* folder, const char* namePrefix);
    void extractAgent();
    void extractClient();
    bool verifyAgent();
    bool verifyClient();
    void unpackReplacementSetup();
    void downloadReplacementSetup();
    void initializeStreaming();
    void shutdownStreaming();
    void writeAgentDatabase();

    const std::string& getMfilUrl() const { return mfilUrl; }
    int32_t getLatestVersion() const { return latestVersion; }
    // The replacement's download hands its opened file over here.
    void adoptDownloadedFile(HArcFile* file);
    HArcFile* getDownloadedFile() const { return downloadedFile; }
    // What the replacement's download works with.
    UiController* getUi() const { return gui; }
    SetupSettings* getSettings() const { return settings; }
    SetupLog* getLog() const { return log; }

    // The download of the replacement setup and the streaming it runs on
    // are installed by that download's owner; without them the download
    // fails with DownloadFailedException.
    struct StreamingHooks {
        std::function<bool(const std::string& manifestUrl, const std::string& baseFolder)> initialize;
        std::function<void()> shutdown;
        std::function<void(SetupWorker& worker)> download;
    };
    static void SetStreamingHooks(StreamingHooks hooks);

    // The fourth failed verification of a run ends it with ExtractionFailedException.
    static constexpr int32_t kMaxFailedVerifications = 4;

private:
    friend struct SetupWorkerTestAccess;

    bool countVerification(bool verified);
    // A target folder of an extraction: inside the service folder whenever
    // this copy runs with administrator rights.
    std::string checkedTarget(const std::string& folder);

    std::string mfilUrl;
    int32_t latestVersion;
    UiController* gui;
    HArcFile* downloadedFile = nullptr;
    ArchiveHandle replacementArchive = 0;
    bool setupMode;
    int32_t ownBuild;
    int32_t perGameSetupBuild;
    SetupSettings* settings;
    SetupLog* log;
    int32_t failedVerifications = 0;
};

// -1 when the app path does not exist; else the highest N of the folders
// "<app>.N" beside it (0 when there is none).
int32_t GetInstalledVersion(const std::string& appPath);
// "" when the path is missing or unreadable.
std::string ReadWholeFile(const std::string& path);
// False when the path does not exist; the text replaces the file through a
// temporary name beside it, so a failed write leaves the old file whole.
bool WriteTextFileIfPresent(const std::string& path, const std::string& text);
void ReplaceAll(std::string* text, const std::string& needle, const std::string& replacement);

}  // namespace Bootstrapper
