// The launch manager: start-up from the command line and the option file,
// the run mode, the restart of the setup and the migration's preparation.
#include "setup/LaunchManager.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/file/File.h"
#include "core/path/Path.h"
#include "core/path/Places.h"
#include "core/process/Process.h"
#include "core/string/Compare.h"
#include "setup/CrashRegistration.h"
#include "setup/DownloadUrlSender.h"
#include "setup/GameInstall.h"
#include "setup/LocalizedStringTable.h"
#include "setup/PlatformWords.h"

namespace Bootstrapper {
namespace {

// Turns the program's arguments into settings, flags and a run mode, and hands the same options on
// to a restarted copy. All options are gathered in one map first; applyOptions then reads that map
// and may run more than once. The command line goes in before the option file, whose entries never
// replace what is there. Folder limits, run mode and text locale come last because they build on
// the applied options or settings. prepareMigration later changes the locale and the IGR folder of
// these settings.
OptionKind KindOfKey(const std::string& key) {
    for (int kind = kOptionAgentDir; kind <= kOptionLang; ++kind) {
        const char* name = OptionTable[kind];
        // Only as many characters as the table name has are compared, so a longer key matches too:
        // "--DEBUGX" gives kOptionDebug.
        if (Korvanta::String::EqualNoCaseN(key.c_str(), name, strlen(name)))
            return static_cast<OptionKind>(kind);
    }
    return kOptionInvalid;
}

}  // namespace

LaunchManager::LaunchManager() : m_settings(std::make_unique<SetupSettings>()), m_log(std::make_unique<SetupLog>()) {}

LaunchManager* LaunchManager::create() {
    Korvanta::Process::ArgumentList list;
    std::vector<std::string> arguments;
    for (int i = 0; i < list.Count(); ++i) arguments.emplace_back(list[i]);
    return create(arguments);
}

LaunchManager* LaunchManager::create(const std::vector<std::string>& arguments) {
    // The object starts with a count of 1, which belongs to the caller; release() gives it back
    // and deletes the manager at 0.
    auto* manager = new LaunchManager();
    manager->initialize(arguments);
    return manager;
}

void LaunchManager::release() {
    if (--refCount == 0)
        delete this;
}

// Both are needed: anyone can type "--elevated", and administrator rights alone do not show that
// this copy was started by another one.
bool LaunchManager::isPrivilegedCopy() const { return elevated && IsRunningAsAdmin(); }

void LaunchManager::initialize(const std::vector<std::string>& arguments) {
    parseArguments(arguments);
    applyOptions();
    // The first applyOptions has to run before this test, since it is what sets spawned. A copy
    // given "--spawned" or "--processpath" does not read the option file.
    if (!spawned) {
        m_settings->setDefaultServiceFolder();
        loadDebugOptions(m_settings->getBundlePath());
        // The second pass picks up the option file's entries; those of the command line are simply
        // set to the same values again.
        applyOptions();
    }
    m_settings->setDefaultServiceFolder();
    // Must follow the last applyOptions, which would otherwise set the given folders again after
    // they were confined.
    if (isPrivilegedCopy())
        m_settings->confineFoldersToServiceFolder();
    detectMode();
    Tracker::InstallDownloadUrlSender();
    m_log->initStats(m_settings.get());
    SelectUiLocale(m_language.empty() ? m_settings->getLocale().c_str() : m_language.c_str());
    RegisterCrashReporterAtStart(*m_settings);
}

void LaunchManager::parseArguments(const std::vector<std::string>& arguments) {
    // The packed form is exactly one argument after the program. A lone "--elevated" lacks the
    // second "--" and takes the ordinary path below.
    if (arguments.size() == 2 && arguments[1].starts_with("--elevated --")) {
        SplitElevatedArguments(arguments[1], m_options);
        return;
    }
    // Starts at 1 because element 0 is the program. A repeated key keeps its last value:
    // "--lang=deDE --lang=frFR" leaves "frFR".
    for (size_t i = 1; i < arguments.size(); ++i) ParseOption(arguments[i], m_options, true);
}

void LaunchManager::loadDebugOptions(const std::string& programPath) {
    ParseDebugOptions(ReadDebugOptionFile(programPath), m_options);
}

void LaunchManager::applyOptions() {
    SetupSettings& s = *m_settings;
    // The map runs in byte order, not in the order typed. "--Lang" and "--lang" are two entries of
    // one kind, and the lower-case one comes later and wins. Flags are only ever switched on here,
    // so even "--debug=0" sets debug.
    for (const auto& [key, value] : m_options) {
        switch (KindOfKey(key)) {
        case kOptionAgentDir:
            s.setAgentFolder(value);
            s.markAgentFolderGiven();
            break;
        case kOptionTvrkDir:
            s.setServiceFolder(value);
            s.markServiceFolderGiven();
            break;
        case kOptionClientDir:
            s.setClientFolder(value);
            s.markClientFolderGiven();
            break;
        case kOptionDebug: debug = true; break;
        case kOptionPatchUrl: s.setPatchUrl(value); break;
        case kOptionSetupDir:
            s.setSetupFolder(value);
            s.markSetupFolderGiven();
            break;
        case kOptionSpawned: spawned = true; break;
        case kOptionTomePath: s.setTomePath(value); break;
        case kOptionProcessPath:
            s.setProcessPath(value);
            spawned = true;
            break;
        case kOptionElevated: elevated = true; break;
        // atoi gives 0 for text that is no number, which is the same as no error given.
        case kOptionError: m_errorCode = atoi(value.c_str()); break;
        case kOptionMfilUrl: m_mfilUrl = value; break;
        case kOptionLatestVersion: m_latestVersion = atoi(value.c_str()); break;
        case kOptionFixPermissions: fixPermissions = true; break;
        case kOptionIgr: s.setIgrFolder(value); break;
        case kOptionForceUpdate: forceUpdate = true; break;
        case kOptionTransport: m_transport = atoi(value.c_str()); break;
        case kOptionLang: m_language = value; break;
        default: break;  // "--agenturl", "--migrate" and unknown keys only travel on
        }
    }
    // Tested after the loop, when elevated is known wherever its key stood in the map.
    if (isPrivilegedCopy()) {
        m_mfilUrl.clear();
        m_latestVersion = 0;
        // The entries leave the map as well, so a later respawn does not pass them on and a later
        // applyOptions does not bring them back.
        for (auto entry = m_options.begin(); entry != m_options.end();) {
            OptionKind kind = KindOfKey(entry->first);
            // erase returns the next entry; stepping on from an erased iterator would be invalid.
            entry = kind == kOptionMfilUrl || kind == kOptionLatestVersion ? m_options.erase(entry) : ++entry;
        }
    }
}

void LaunchManager::detectMode() {
    std::string name = m_settings->getAppBaseName();
    Korvanta::String::ToLower(name.data());
    // Without "setup" in the name the other words do not count. Case is already gone, and both
    // words need a blank before them: "Game Setup IGR" gives kRunIgr, "GameSetupIGR" gives
    // kRunSetup.
    if (name.find("setup") == std::string::npos)
        m_runMode = kRunNormal;
    else if (name.find(" migration") != std::string::npos)
        m_runMode = kRunMigration;
    else if (name.find(" igr") != std::string::npos)
        m_runMode = kRunIgr;
    else
        m_runMode = kRunSetup;
}

void LaunchManager::setOption(OptionKind kind, const std::string& value, bool enabled) {
    if (enabled && kind > kOptionInvalid && kind < kOptionCount)
        m_options.emplace(OptionTable[kind], value);
}

void LaunchManager::removeOption(OptionKind kind) {
    // Takes the exact table name, unlike KindOfKey, so an entry typed as "--IGR" stays.
    if (kind > kOptionInvalid && kind < kOptionCount)
        m_options.erase(OptionTable[kind]);
}

bool LaunchManager::isIgrWithoutPath() { return m_runMode == kRunIgr && m_settings->getIgrFolder().empty(); }

std::string LaunchManager::getLogFolder() { return m_settings->getLogFolder(m_runMode == kRunIgr); }

std::string LaunchManager::getLanguage() { return m_language.empty() ? m_settings->getLocale() : m_language; }

void LaunchManager::adoptServiceFolder(const std::string& folder) {
    m_settings->setServiceFolder(folder);
    // The other folders depend on the service folder, so they are derived only after it is set.
    m_settings->deriveFolders();
}

void LaunchManager::useFirstGameInstallPath() {
    std::string path = GameInstall::GetInstallPath();
    // When no such folder exists, the game install path stays as it was.
    if (!path.empty() && Korvanta::File::IsDirectory(path.c_str()))
        m_settings->setGameInstallPath(path);
}

// One argument per option: the new copy never splits a packed string, so no
// value can smuggle options into it.
bool LaunchManager::respawn(const std::string& program, bool elevate) {
    // The option is added whatever elevate says, and it stays in this manager's own map.
    setOption(kOptionElevated, "");
    std::vector<std::string> arguments = BuildRespawnArguments(m_options);
    // This joined text is for the log alone; the launch gets the separate arguments.
    std::string shown;
    for (const std::string& argument : arguments) shown += (shown.empty() ? "" : " ") + argument;
    m_log->printf("Spawning elevated Setup with argument string: \n%s", shown.c_str());
    Korvanta::Process::LaunchOptions options;
    options.m_arguments = arguments;
    options.m_elevationMode = elevate ? Korvanta::Process::kElevate : Korvanta::Process::kNeverElevate;
    return Korvanta::Process::Launch(program.c_str(), options, nullptr);
}

bool LaunchManager::prepareMigration() {
    // False means "carry on", both for other run modes and for a prepared migration; true is kept
    // for a migration that finds no folder.
    if (m_runMode != kRunMigration)
        return false;
    std::string legacy = m_settings->getIgrFolder();
    // A given IGR folder comes first. Otherwise the first game's folder is used and recorded as
    // the IGR folder.
    if (legacy.empty()) {
        legacy = GameInstall::GetInstallPath();
        if (legacy.empty())
            return true;
        m_settings->setIgrFolder(legacy);
    }
    std::string locale = GameInstall::GetGameLocale(legacy, m_log.get());
    // With an unknown locale the settings keep theirs and no "Launcher.db" is written, yet the
    // migration still goes ahead.
    if (locale.find(GameInstall::kNoLocale) == std::string::npos) {
        m_settings->setLocale(locale);
        m_settings->setDefaultServiceFolder();
        // The settings' locale has just changed, so the texts are chosen again; a "--lang" value
        // still wins.
        SelectUiLocale(m_language.empty() ? m_settings->getLocale().c_str() : m_language.c_str());
        char path[1024];
        Korvanta::Path::Join(path, sizeof(path), legacy.c_str(), "Launcher.db");
        // The legacy folder may be anybody's: never write through a link.
        int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            // The file holds just the code, such as "deDE", with no line break or terminator.
            ssize_t written = write(fd, locale.data(), locale.size());
            (void)written;  // a failed write is ignored
            close(fd);
        }
    }
    return false;
}

}  // namespace Bootstrapper
