// Every folder, file name and per-run value the setup derives from its own
// location, the command line, the installer tome and the first game: the
// service folder with its "Setup", "Agent", "Client" and "Log" folders, the
// per-game setup copy, the tome, the patch URL, the locale and the game key.
#pragma once

#include <cstdint>
#include <string>

#include "setup/SetupLogSettings.h"

namespace Bootstrapper {

constexpr int32_t kWebInstall = 1;
constexpr int32_t kDiskInstall = 2;
constexpr int32_t kPlainTome = 1;
constexpr int32_t kEncryptedTome = 2;
constexpr const char* kDefaultLocale = "enUS";

class SetupSettings : public SetupLogSettings {
public:
    SetupSettings();
    ~SetupSettings() override = default;

    void setServiceFolder(const std::string& folder);
    void setSetupFolder(const std::string& folder);
    void setAgentFolder(const std::string& folder);
    // Backslashes become slashes.
    void setClientFolder(const std::string& folder);
    void setProcessPath(const std::string& path);
    void setLocale(const std::string& locale);
    void setPatchUrl(const std::string& url);
    void setTomePath(const std::string& path) { tomePath = path; }
    void setIgrFolder(const std::string& folder) { igrFolder = folder; }
    void setGameInstallPath(const std::string& path) { gameInstallPath = path; }
    // The given-flags of the options that set a folder.
    void markServiceFolderGiven() { serviceFolderGiven = true; }
    void markSetupFolderGiven() { setupFolderGiven = true; }
    void markAgentFolderGiven() { agentFolderGiven = true; }
    void markClientFolderGiven() { clientFolderGiven = true; }

    // The shared user data folder + "Tovrisk" unless given, then
    // deriveFolders.
    void setDefaultServiceFolder();
    void deriveFolders();
    void derivePerGamePaths();
    void buildGameKey();
    void detectTomeKind();
    // For an elevated copy: given setup, Agent and Client folders that do not
    // lie inside the service folder are forgotten and derived again.
    void confineFoldersToServiceFolder();

    std::string getLocale() override;
    std::string getGameKey() override;
    std::string getBundlePath() override { return bundlePath; }
    int32_t getOwnBuildNumber() override;
    std::string getLogFolder(bool igr);
    std::string findTomeArchive();
    std::string getTomePath();
    std::string getParentFolderPath();
    std::string getLauncherDbPath();
    std::string getSetupArchivePath();
    std::string getAgentAppPath();
    std::string getClientAppPath();
    bool hasAgentApp();
    bool hasClientApp();
    std::string getAppBaseName();

    bool isServiceFolderGiven() const { return serviceFolderGiven; }
    bool isLocaleGiven() const { return localeGiven; }
    int32_t getInstallKind() const { return installKind; }
    int32_t getTomeKind() const { return tomeKind; }
    const std::string& getBundleFolder() const { return bundleFolder; }
    const std::string& getBundleName() const { return bundleName; }
    const std::string& getServiceFolder() const { return serviceFolder; }
    const std::string& getSetupFolder() const { return setupFolder; }
    const std::string& getPerGameSetupFolder() const { return perGameSetupFolder; }
    const std::string& getAgentFolder() const { return agentFolder; }
    const std::string& getClientFolder() const { return clientFolder; }
    const std::string& getParentProgramPath() const { return parentProgramPath; }
    const std::string& getParentProgramName() const { return parentProgramName; }
    const std::string& getPatchUrl() const { return patchUrl; }
    const std::string& getGivenTomePath() const { return tomePath; }
    const std::string& getIgrFolder() const { return igrFolder; }
    const std::string& getGameInstallPath() const { return gameInstallPath; }
    int32_t getPerGameSetupBuild() const { return perGameSetupBuild; }
    const std::string& getPerGameSetupApp() const { return perGameSetupApp; }
    const std::string& getOverlayArchivePath() const { return overlayArchivePath; }
    const std::string& getPerGameSetupArchivePath() const { return perGameSetupArchivePath; }

private:
    std::string readLauncherDbLocale();

    bool serviceFolderGiven = false;
    bool setupFolderGiven = false;
    bool agentFolderGiven = false;
    bool clientFolderGiven = false;
    bool patchUrlGiven = false;
    bool localeGiven = false;
    int32_t installKind = 0;
    int32_t tomeKind = 0;
    std::string bundlePath;
    std::string bundleFolder;
    std::string bundleName;
    std::string serviceFolder;
    std::string setupFolder;
    std::string perGameSetupFolder;
    std::string agentFolder;
    std::string clientFolder;
    std::string parentProgramPath;
    std::string parentProgramName;
    std::string parentFolder;
    std::string patchUrl;
    std::string tomePath;
    std::string igrFolder;
    std::string gameInstallPath;
    int32_t perGameSetupBuild = 0;
    std::string perGameSetupApp;
    std::string overlayArchivePath;
    std::string perGameSetupArchivePath;
    std::string locale;
    std::string logFolder;
    std::string gameKey;
    std::string agentAppPath;
    std::string clientAppPath;
};

// The main bundle's "Contents/Resources" folder joined with the name.
std::string GetBundleResourcePath(const char* name);
bool FileExistsInFolder(const std::string& folder, const char* name);
// The fourth number of the bundle's version; 0 when unreadable.
int32_t ReadBuildNumber(const std::string& path);
int32_t GetOwnBuildNumber();
// A locale text looks like a locale: two lower-case then two upper-case
// ASCII letters.
bool LooksLikeLocale(const std::string& text);

}  // namespace Bootstrapper
