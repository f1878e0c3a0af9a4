// The first game's install information and the locale scan of an existing
// installation (its run-once and configuration files, else its data folders).
#include "setup/GameInstall.h"

// Names the game by edition and finds where it is installed and in which locale. DetectEdition
// sets g_edition, retail until then, from which the application name, product code, key base,
// patch URL and install path lookup are derived. GetGameLocale stores the game folder and log in
// globals and lets DetectLocaleIndex try the run-once files, then a configuration file, then the
// data folders. These globals have no lock, so calls must not overlap. The macro below has to come
// before pcre2.h, which needs it to map its generic names to the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/file/File.h"
#include "core/path/JoinPaths.h"
#include "core/path/Places.h"
#include "core/prefs/Registry.h"
#include "core/string/Compare.h"
#include "core/string/MatchWildcard.h"
#include "setup/SetupLog.h"
#include "setup/SetupTesting.h"

namespace Bootstrapper::GameInstall {
namespace {

// The position is the locale's index: IsLocaleIndexAllowed refuses itIT, jaJP and plPL by number,
// and FirstLocaleWithData prefers earlier entries, so a reordering changes both.
const char* const kLocales[kLocaleCount] = {"enUS", "deDE", "enGB", "esES", "esMX", "enSG",
                                            "frFR", "itIT", "jaJP", "koKR", "plPL", "ptBR",
                                            "ptPT", "ruRU", "zhCN", "zhTW", "enCN", "enTW"};

int g_edition = kRetail;
std::string g_gameFolder;
SetupLog* g_log = nullptr;
std::string g_configFolder;

void Log(const char* format, const char* value) {
    if (g_log)
        g_log->printf(format, value);
}

bool Exists(const std::string& path) {
    return Korvanta::File::GetPathType(path.c_str()) != Korvanta::File::kPathMissing;
}

// Trailing slashes go first: "/a/b/" gives "/a", "/a" gives "/", and a name without a slash gives
// an empty string.
std::string FolderOf(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

// Makes case and the two separators equal, so "RUNONCE-GRV.qvt" matches "RunOnce_GRV.qvt".
char Fold(char c) {
    return c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool SameRunOnceName(const std::string& a, const char* b) {
    size_t n = strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (Fold(a[i]) != Fold(b[i]))
            return false;
    return true;
}

struct FileList {
    const char* mask;
    std::vector<std::string> names;
};

bool CollectMatching(const Korvanta::File::DirEntry* entry) {
    auto* list = static_cast<FileList*>(entry->m_context);
    if (!entry->m_isDirectory && Korvanta::String::MatchWildcard(entry->m_name, list->mask))
        list->names.emplace_back(entry->m_name);
    return true;
}

std::vector<std::string> ListConfigFiles(const char* mask) {
    FileList list{mask, {}};
    Korvanta::File::ProcessDirFast(GetConfigFolder().c_str(), &list, CollectMatching, true);
    return list.names;
}

}  // namespace

const char* LocaleCodeAt(int index) {
    return index >= 0 && index < kLocaleCount ? kLocales[index] : kNoLocale;
}

// Ignores case; null or an unknown code gives -1, which LocaleCodeAt turns into kNoLocale.
int LocaleIndexOf(const char* code) {
    for (int i = 0; i < kLocaleCount; ++i)
        if (code && Korvanta::String::EqualNoCase(kLocales[i], code))
            return i;
    return -1;
}

bool IsLocaleIndexAllowed(int index) {
    return index != 7 && index != 8 && index != 10;
}

const char* GetSetupWindowTitleKey() {
    return "WindowTitle_ALDSetup";
}
const char* GetLauncherWindowTitleKey() {
    return "WindowTitle_ALDLauncher";
}
const char* GetExtraLaunchArgument() {
    return "";
}

int DetectEdition(const char* name) {
    std::string text = name ? name : "";
    // Case counts, and "Beta" is tested first, so a name with "Public Beta Test" is a beta.
    if (text.find("Beta") != std::string::npos)
        g_edition = kBeta;
    else if (text.find("Public") != std::string::npos && text.find("Test") != std::string::npos)
        g_edition = kPublicTest;
    else
        g_edition = kRetail;
    return g_edition;
}

int GetEdition() {
    return g_edition;
}

std::string GetSetupAppName() {
    // Indexed by the edition, like the tables and the "RBT" letters below, so the edition
    // constants must count retail, beta, public test from 0.
    static const char* const kWords[] = {"Setup", "Beta Setup", "Public Test Setup"};
    return std::string("Aldermoor ") + kWords[g_edition] + ".app";
}

std::string GetProductCode() {
    return std::string("QZN") + "RBT"[g_edition];
}

std::string GetGameKeyBase() {
    static const char* const kSuffixes[] = {"", "_beta", "_ptr"};
    return std::string("ald") + kSuffixes[g_edition];
}

std::string BuildPatchUrl(const char* locale) {
    std::string label = locale ? locale : "";
    // Retail uses the locale itself as the first host label; the test editions share one label,
    // with another for zhCN and enCN.
    if (g_edition != kRetail) {
        using Korvanta::String::EqualNoCase;
        label = EqualNoCase(label.c_str(), "zhCN") || EqualNoCase(label.c_str(), "enCN") ? kChinaTestLabel
                                                                                         : kTestLabel;
    }
    return "http://" + label + kPatchHostRest + ":1119/patch";
}

std::string GetInstallPath() {
    char directory[Korvanta::File::kPlacePathSize];
    if (Korvanta::File::GetMainBundleDirectory(directory, sizeof(directory))) {
        // Two levels above the bundle's directory: "/g/x/y" leads to "/g".
        std::string candidate = FolderOf(FolderOf(directory));
        if (!candidate.empty() && Exists(JoinPaths(candidate, "Aldermoor.app")))
            return candidate;
    }
    static const char* const kKeys[] = {"Aldermoor", "Aldermoor\\Beta", "Aldermoor\\PTR"};
    char stored[1025] = {};
    // The stored path has to pass the same Aldermoor.app test, so an entry whose folder is gone is
    // passed over.
    if (Korvanta::Registry::GetAliasPath(kKeys[g_edition], "InstallPath", 4, stored, sizeof(stored)) &&
        stored[0] && Exists(JoinPaths(stored, "Aldermoor.app")))
        return stored;
    return "";
}

void SetGameFolder(const std::string& folder) {
    g_gameFolder = folder;
}

std::string GetConfigFolder() {
    if (g_configFolder.empty())
        g_configFolder = JoinPaths(g_gameFolder, "QVT");
    return g_configFolder;
}

std::string GetGameLocale(const std::string& gameFolder, SetupLog* log) {
    g_log = log;
    SetGameFolder(gameFolder);
    int index = DetectLocaleIndex();
    // Drops the log so that no later call can write through the caller's pointer.
    g_log = nullptr;
    return LocaleCodeAt(index);
}

// The result tells whether the file could be read, not whether it names a locale: without an entry
// it is true and *locale stays as it was, which ReadLocaleFromRunOnceFiles relies on.
bool ParseLocaleSetting(const std::string& path, std::string* locale) {
    Korvanta::File::FileHandle* file = nullptr;
    if (!Korvanta::File::Open(path.c_str(), Korvanta::File::kOpenRead, &file))
        return false;
    Korvanta::File::FileInfo info{};
    bool read = false;
    std::string text;
    // An empty file counts as unreadable; the upper limit keeps the size within the uint32_t
    // passed to ReadExact.
    if (Korvanta::File::GetFileInfo(file, &info) && info.m_size > 0 && info.m_size < (1u << 30)) {
        text.resize(static_cast<size_t>(info.m_size));
        read = Korvanta::File::ReadExact(file, text.data(), 0, static_cast<uint32_t>(text.size()), 0);
    }
    Korvanta::File::Close(file);
    if (!read)
        return false;
    int error = 0;
    PCRE2_SIZE offset = 0;
    // Caseless matching also covers the bracketed ranges, so "dede" is captured as written;
    // LocaleIndexOf ignores case too.
    pcre2_code* pattern =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>("SET\\s+locale\\s+\"([a-z]{2}[A-Z]{2})\""),
                      PCRE2_ZERO_TERMINATED, PCRE2_CASELESS, &error, &offset, nullptr);
    if (!pattern)
        return true;
    pcre2_match_data* match = pcre2_match_data_create_from_pattern(pattern, nullptr);
    // The text ends at its first zero byte, as the file's reader sees it.
    size_t length = strnlen(text.c_str(), text.size());
    if (pcre2_match(pattern, reinterpret_cast<PCRE2_SPTR>(text.c_str()), length, 0, 0, match, nullptr) >= 2) {
        // Pair 1 holds the first group's start and end: for SET locale "deDE" at offset 0 they are
        // 12 and 16, four characters.
        PCRE2_SIZE* groups = pcre2_get_ovector_pointer(match);
        *locale = text.substr(groups[2], groups[3] - groups[2]);
    }
    pcre2_match_data_free(match);
    pcre2_code_free(pattern);
    return true;
}

void MoveFileNameToBack(std::vector<std::string>& list, const char* name) {
    auto found = std::find_if(list.begin(), list.end(),
                              [name](const std::string& entry) { return SameRunOnceName(entry, name); });
    if (found == list.end())
        return;
    // Copied first, because erase invalidates the iterator and shifts the entries.
    std::string moved = *found;
    list.erase(found);
    list.push_back(moved);
}

std::string ReadLocaleFromRunOnceFiles() {
    std::vector<std::string> names = ListConfigFiles("RunOnce*.qvt");
    if (names.size() >= 2) {
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            return Korvanta::String::CompareNoCase(a.c_str(), b.c_str()) < 0;
        });
        // Each known name goes behind the one before, so the last one present is read last:
        // "RunOnce.qvt", "RunOnce_A.qvt" and "RunOnce_SLT.qvt" end up as A, plain, SLT.
        for (const char* known :
             {"RunOnce.qvt", "RunOnce_Launcher.qvt", "RunOnce_GRV.qvt", "RunOnce_SLT.qvt"})
            MoveFileNameToBack(names, known);
    }
    std::string locale;
    // No early exit: a later file's entry overwrites an earlier one, so the last file with an
    // entry decides.
    for (const std::string& name : names) {
        std::string path = JoinPaths(GetConfigFolder(), name);
        if (!ParseLocaleSetting(path, &locale))
            Log("Failed to read locale from Config file %s.\n", path.c_str());
    }
    return locale;
}

std::string ReadLocaleFromConfigFiles() {
    std::vector<std::string> names = ListConfigFiles("Config*.qvt");
    if (names.empty())
        return "";
    // The walk stops at the first matching file in the directory's order.
    std::string path = JoinPaths(GetConfigFolder(), names.front());
    std::string locale;
    if (!ParseLocaleSetting(path, &locale)) {
        Log("Failed to read locale from Config file %s.\n", path.c_str());
        return "";
    }
    if (locale.empty())
        Log("Config file %s has no \"SET locale\" entry\n", path.c_str());
    return locale;
}

bool HasLocaleData(int index) {
    return Korvanta::File::IsDirectory(
        JoinPaths(JoinPaths(g_gameFolder, "Data"), LocaleCodeAt(index)).c_str());
}

int FirstLocaleWithData() {
    for (int i = 0; i < kLocaleCount; ++i)
        if (HasLocaleData(i))
            return i;
    return -1;
}

int DetectLocaleIndex() {
    std::string locale = ReadLocaleFromRunOnceFiles();
    if (locale.empty())
        locale = ReadLocaleFromConfigFiles();
    // A locale that was read but is not in kLocales gives -1; the data folders are not tried then.
    if (!locale.empty())
        return LocaleIndexOf(locale.c_str());
    return FirstLocaleWithData();
}

void ResetForTesting() {
    g_edition = kRetail;
    g_gameFolder.clear();
    g_configFolder.clear();
    g_log = nullptr;
}

}  // namespace Bootstrapper::GameInstall
