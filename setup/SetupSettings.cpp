// The setup's settings: the folders derived from the service folder and
// the game key, the locale from "Launcher.db", and the installer tome.
#include "setup/SetupSettings.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>

#include "archive/ArcFile.h"
#include "core/file/File.h"
#include "core/memory/Memory.h"
#include "core/path/Path.h"
#include "core/path/Places.h"
#include "core/string/Compare.h"
#include "platform/SpecialFolders.h"
#include "setup/CrashRegistration.h"
#include "setup/GameInstall.h"
#include "setup/LaunchOptions.h"
#include "setup/PlatformWords.h"
#include "setup/SetupTesting.h"
#include "versioning/Versioning.h"

namespace Bootstrapper {
namespace {

// Works out where a run's folders, archives and programs lie and which tome and locale it uses.
// Setters record what was given from outside; deriveFolders then clears cached results and fills
// in the values not marked as given, going from the service folder to the setup folder to the
// per-game paths. Getters such as getLocale and getGameKey compute on first use and keep the
// answer until the next derivation. The found tome is kept apart, in a static shared by the whole
// process, and so survives a derivation.
constexpr const char* kPlainTomeName = "Installer Tome 1.VSA";
constexpr const char* kEncryptedTomeName = "Installer Tome 1.VSAE";

std::string g_foundTome;

std::string Join(const std::string& folder, const std::string& name) {
    char joined[2048];
    Korvanta::Path::Join(joined, sizeof(joined), folder.c_str(), name.c_str());
    return joined;
}

bool IsPlainFile(const std::string& path) {
    return Korvanta::File::IsPlainFile(path.c_str());
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    // An empty prefix counts as no match; otherwise an unknown bundle path would match every text.
    return !prefix.empty() && text.size() >= prefix.size() &&
           Korvanta::String::EqualNoCaseN(text.c_str(), prefix.c_str(), prefix.size());
}

// A folder lies inside another when its lexical path, without "." and ".."
// parts, begins with the other's followed by a separator.
bool LiesInside(const std::string& path, const std::string& folder) {
    // Paths with ".." parts are refused rather than resolved, since a prefix comparison says
    // nothing about where they lead.
    if (path.find("/../") != std::string::npos || path.ends_with("/..") || path.starts_with("../") ||
        path == "..")
        return false;
    std::string base = folder;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // The separator check keeps siblings out: for "/a/b", "/a/b/c" lies inside, while "/a/bc" and
    // "/a/b" itself do not.
    return path.size() > base.size() + 1 && path.compare(0, base.size(), base) == 0 &&
           path[base.size()] == '/';
}

// The whole plain file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string* content) {
    Korvanta::File::FileHandle* file = nullptr;
    if (!Korvanta::File::Open(path.c_str(), Korvanta::File::kOpenRead, &file))
        return false;
    Korvanta::File::FileInfo info{};
    uint64_t size = Korvanta::File::GetFileInfo(file, &info) ? info.m_size : 0;
    // Files of 4096 bytes or more are refused and leave the content empty, which bounds the
    // allocation and makes the narrowing to 32 bits below lossless.
    bool read = size < 4096;
    content->assign(static_cast<size_t>(read ? size : 0), '\0');
    if (read && size > 0)
        read = Korvanta::File::ReadExact(file, content->data(), 0, static_cast<uint32_t>(size), 0);
    Korvanta::File::Close(file);
    return read;
}

bool ReadTomeLauncherDb(const std::string& tome, std::string* content) {
    ArchiveHandle archive = 0;
    if (!ArcFileOpenArchive(tome.c_str(), 1, 2048, &archive))
        return false;
    void* buffer = nullptr;
    uint32_t size = 0;
    bool read = ArcFileLoadFile(archive, "Launcher.db", &buffer, &size, 1, 0);
    if (read)
        content->assign(static_cast<const char*>(buffer), size);
    // The content was copied above, so the loaded buffer can go before the archive is closed.
    Korvanta::Memory::Free(buffer);
    ArcFileCloseArchive(archive);
    return read;
}

}  // namespace

bool LooksLikeLocale(const std::string& text) {
    auto in = [](char c, char low, char high) { return c >= low && c <= high; };
    // Two lower-case letters and two upper-case ones: "enUS" passes, "en_US" and "ENUS" fail.
    // Plain character ranges keep the test independent of the C library's locale.
    return text.size() == 4 && in(text[0], 'a', 'z') && in(text[1], 'a', 'z') && in(text[2], 'A', 'Z') &&
           in(text[3], 'A', 'Z');
}

void ResetTomeCacheForTesting() {
    g_foundTome.clear();
}

std::string GetBundleResourcePath(const char* name) {
    char bundle[Korvanta::File::kPlacePathSize];
    if (!Korvanta::File::GetMainBundlePath(bundle, sizeof(bundle)))
        bundle[0] = '\0';
    return Join(Join(bundle, "Contents/Resources"), name);
}

bool FileExistsInFolder(const std::string& folder, const char* name) {
    return IsPlainFile(Join(folder, name));
}

int32_t ReadBuildNumber(const std::string& path) {
    Version::FileVersion version;
    // 0 stands for a version that cannot be read as well as for a negative component, so callers
    // need no separate failure case.
    if (!Version::GetBundleVersion(path.c_str(), version) || version.Get(3) < 0)
        return 0;
    return version.Get(3);
}

int32_t GetOwnBuildNumber() {
    char bundle[Korvanta::File::kPlacePathSize];
    return Korvanta::File::GetMainBundlePath(bundle, sizeof(bundle)) ? ReadBuildNumber(bundle) : 0;
}

SetupSettings::SetupSettings() {
    char bundle[1024];
    if (!Korvanta::File::GetMainBundlePath(bundle, sizeof(bundle)))
        bundle[0] = '\0';
    bundlePath = bundle;
    char folder[1024];
    char name[1024];
    Korvanta::Path::Split(bundle, folder, sizeof(folder), name, sizeof(name));
    bundleFolder = folder;
    // Trailing separators and blanks are dropped, so "/Apps/" becomes "/Apps"; the loop stops at
    // an empty string.
    while (!bundleFolder.empty() && std::string(" \t\\/").find(bundleFolder.back()) != std::string::npos)
        bundleFolder.pop_back();
    bundleName = name;
}

void SetupSettings::setServiceFolder(const std::string& folder) {
    serviceFolder = folder;
}
void SetupSettings::setSetupFolder(const std::string& folder) {
    setupFolder = folder;
}
void SetupSettings::setAgentFolder(const std::string& folder) {
    agentFolder = folder;
}

void SetupSettings::setClientFolder(const std::string& folder) {
    clientFolder = folder;
    // A folder named with a backslash that is there on the disk keeps it.
    Korvanta::File::ConvertBackslashes(clientFolder.data());
}

void SetupSettings::setProcessPath(const std::string& path) {
    parentProgramPath = path;
    char folder[2048];
    char name[2048];
    Korvanta::Path::Split(path.c_str(), folder, sizeof(folder), name, sizeof(name));
    parentFolder = folder;
    parentProgramName = name;
}

void SetupSettings::setLocale(const std::string& value) {
    // Neither the cached game key nor the per-game paths change here; they follow at the next
    // deriveFolders, which keeps the locale because of the flag.
    locale = value;
    localeGiven = true;
}

void SetupSettings::setPatchUrl(const std::string& url) {
    patchUrl = url;
    patchUrlGiven = true;
}

void SetupSettings::setDefaultServiceFolder() {
    Korvanta::Vessa::SetRepairOnDemandDisabled(true);
    // A service folder marked as given is left alone; the folders below it are derived in either
    // case.
    if (!serviceFolderGiven) {
        char shared[Korvanta::File::kPlacePathSize];
        if (!Korvanta::File::GetSharedDataFolder(shared, sizeof(shared)))
            shared[0] = '\0';
        serviceFolder = Join(shared, "Tovrisk");
    }
    deriveFolders();
}

void SetupSettings::deriveFolders() {
    // The cached results go first, because the getters return any non-empty value without looking
    // again. A locale that was given is the exception and stays.
    agentAppPath.clear();
    clientAppPath.clear();
    logFolder.clear();
    gameKey.clear();
    if (!localeGiven)
        locale.clear();
    RegisterCrashReporter(*this, false);
    GameInstall::DetectEdition(parentProgramName.empty() ? bundleName.c_str() : parentProgramName.c_str());
    if (!setupFolderGiven)
        setupFolder = Join(serviceFolder, "Setup");
    // Needs the setup folder settled just above. It also resolves the game key and with it the
    // locale, which may mean reading Launcher.db.
    derivePerGamePaths();
    if (!agentFolderGiven)
        agentFolder = Join(serviceFolder, "Agent");
    // Goes through the setter so that a derived path gets the same backslash conversion as a given
    // one.
    if (!clientFolderGiven)
        setClientFolder(Join(serviceFolder, "Client"));
    if (!patchUrlGiven)
        patchUrl = GameInstall::BuildPatchUrl(getLocale().c_str());
    detectTomeKind();
}

void SetupSettings::confineFoldersToServiceFolder() {
    bool changed = false;
    auto confine = [&](bool& given, const std::string& folder) {
        // Only folders given from outside are tested. Dropping the flag is what makes
        // deriveFolders put the default below the service folder in place of the refused one.
        if (given && !LiesInside(folder, serviceFolder)) {
            given = false;
            changed = true;
        }
    };
    confine(setupFolderGiven, setupFolder);
    confine(agentFolderGiven, agentFolder);
    confine(clientFolderGiven, clientFolder);
    // Derives again only after a refusal, since doing so clears the cached paths, the log folder
    // among them.
    if (changed)
        deriveFolders();
}

void SetupSettings::derivePerGamePaths() {
    std::string key = getGameKey();
    perGameSetupFolder = Join(setupFolder, key);
    perGameSetupApp = Join(perGameSetupFolder, GameInstall::GetSetupAppName());
    overlayArchivePath = Join(perGameSetupFolder, "overlay.vsa");
    perGameSetupArchivePath = Join(perGameSetupFolder, "SetupOSX.vsa");
    // 0 stands for no installed setup app as well as for one without a readable build number.
    perGameSetupBuild = Korvanta::File::GetPathType(perGameSetupApp.c_str()) != Korvanta::File::kPathMissing
                            ? ReadBuildNumber(perGameSetupApp)
                            : 0;
}

void SetupSettings::buildGameKey() {
    // Base and locale are joined, cut to 1023 characters and lower-cased: a base of abc with enUS
    // gives "abc_enus". The key names the per-game folder, so a changed locale also means another
    // folder.
    std::string key = GameInstall::GetGameKeyBase() + "_" + getLocale();
    if (key.size() > 1023)
        key.resize(1023);
    Korvanta::String::ToLower(key.data());
    gameKey = key;
}

std::string SetupSettings::getGameKey() {
    if (gameKey.empty())
        buildGameKey();
    return gameKey;
}

// The text feeds folder names, URLs and host names: only a trimmed text
// that looks like a locale counts.
std::string SetupSettings::readLauncherDbLocale() {
    std::string content;
    bool read = false;
    std::string file = getLauncherDbPath();
    // The file beside the program wins and the tome is read only when there is none. A file that
    // is present but holds no valid locale leads to the default, not to the tome.
    if (IsPlainFile(file)) {
        read = ReadWholeFile(file, &content);
    } else {
        read = ReadTomeLauncherDb(findTomeArchive(), &content);
    }
    content = Trim(content);
    return read && LooksLikeLocale(content) ? content : kDefaultLocale;
}

std::string SetupSettings::getLocale() {
    if (locale.empty())
        locale = readLauncherDbLocale();
    return locale;
}

int32_t SetupSettings::getOwnBuildNumber() {
    return Bootstrapper::GetOwnBuildNumber();
}

std::string SetupSettings::getLogFolder(bool igr) {
    // The first answer stands until the next derivation, so igr matters only on the first call.
    // Without this, each such call would create another temporary folder.
    if (!logFolder.empty())
        return logFolder;
    if (igr) {
        // A private folder of a fresh, unguessable name: nobody can plant
        // one in its place beforehand.
        char temporary[Korvanta::File::kPlacePathSize];
        if (!Korvanta::File::GetTemporaryItemsFolder(temporary, sizeof(temporary)))
            return "";
        std::string pattern = Join(temporary, getGameKey() + "_XXXXXX");
        // mkdtemp replaces the six X in place and creates the folder for the owner only, so
        // pattern then holds the real name. A failure is not cached and the next call tries again.
        if (!mkdtemp(pattern.data()))
            return "";
        logFolder = pattern;
    } else {
        logFolder = Join(perGameSetupFolder, "Log");
    }
    return logFolder;
}

std::string SetupSettings::findTomeArchive() {
    // The first answer is kept for the process, so tomePath has to be set before the first search
    // to take part in it.
    if (!g_foundTome.empty())
        return g_foundTome;
    // Tried in order: the path that was set, then the encrypted tome beside the bundle, then the
    // plain one. The first plain file found wins.
    for (const std::string& candidate :
         {tomePath, Join(bundleFolder, kEncryptedTomeName), Join(bundleFolder, kPlainTomeName)}) {
        if (!candidate.empty() && IsPlainFile(candidate)) {
            g_foundTome = candidate.substr(0, 2047);
            return g_foundTome;
        }
    }
    // The fallback inside the bundle is returned and cached without checking that it exists, so a
    // caller has to cope with an archive that does not open.
    g_foundTome = GetBundleResourcePath(kPlainTomeName).substr(0, 2047);
    return g_foundTome;
}

std::string SetupSettings::getTomePath() {
    return tomePath.empty() ? findTomeArchive() : tomePath;
}

void SetupSettings::detectTomeKind() {
    tomeKind = kPlainTome;
    installKind = kDiskInstall;
    if (!tomePath.empty()) {
        // A tome inside the running program marks a web install: with the program at
        // "/V/Setup.app", a tome at "/V/Setup.app/Contents/x" matches. The tome kind then stays
        // plain whatever its file name.
        if (StartsWithNoCase(tomePath, parentProgramPath.empty() ? bundlePath : parentProgramPath)) {
            installKind = kWebInstall;
            return;
        }
        if (Korvanta::String::EqualNoCase(Korvanta::Path::GetFileName(tomePath.c_str()), kEncryptedTomeName))
            tomeKind = kEncryptedTome;
        return;
    }
    // Without a set path the bundle's folder decides: an encrypted tome there wins over a plain
    // one, and finding neither makes it a web install.
    if (FileExistsInFolder(bundleFolder, kEncryptedTomeName))
        tomeKind = kEncryptedTome;
    else if (!FileExistsInFolder(bundleFolder, kPlainTomeName))
        installKind = kWebInstall;
}

std::string SetupSettings::getParentFolderPath() {
    // The folder recorded by setProcessPath takes precedence; the own bundle's directory serves
    // when no process path was set.
    if (!parentFolder.empty())
        return parentFolder.substr(0, 1023);
    char folder[Korvanta::File::kPlacePathSize];
    return Korvanta::File::GetMainBundleDirectory(folder, sizeof(folder)) ? folder : "";
}

std::string SetupSettings::getLauncherDbPath() {
    return Join(getParentFolderPath(), "Launcher.db");
}
std::string SetupSettings::getSetupArchivePath() {
    return Join(getParentFolderPath(), "SetupOSX.vsa");
}

std::string SetupSettings::getAgentAppPath() {
    if (agentAppPath.empty())
        agentAppPath = Join(Join(serviceFolder, "Agent"), std::string("Agent.") + GetAppExtension());
    return agentAppPath;
}

std::string SetupSettings::getClientAppPath() {
    if (clientAppPath.empty())
        clientAppPath =
            Join(Join(serviceFolder, "Client"), std::string("Korvanta Launcher.") + GetAppExtension());
    return clientAppPath;
}

bool SetupSettings::hasAgentApp() {
    // Any kind of path counts, because an app bundle is a folder and a plain-file test would miss
    // it.
    return Korvanta::File::GetPathType(getAgentAppPath().c_str()) != Korvanta::File::kPathMissing;
}

bool SetupSettings::hasClientApp() {
    return Korvanta::File::GetPathType(getClientAppPath().c_str()) != Korvanta::File::kPathMissing;
}

std::string SetupSettings::getAppBaseName() {
    std::string name = parentProgramName.empty() ? bundleName : parentProgramName;
    // Only the last extension is removed: "My.Setup.app" gives "My.Setup", and a name without a
    // dot is returned whole.
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace Bootstrapper
