// What depends on the first game, "Aldermoor": its edition and the names
// derived from it, the patch-service URL, where the game is installed and
// which locale an existing installation uses. Free functions over a few
// process-wide values that one thread at a time uses.
#pragma once

#include <string>
#include <vector>

namespace Bootstrapper {

class SetupLog;

namespace GameInstall {

constexpr int kLocaleCount = 18;
constexpr const char* kNoLocale = "xxXX";

enum Edition : int { kRetail = 0, kBeta = 1, kPublicTest = 2 };

// The code of an index of the game's locale table, "xxXX" outside it.
const char* LocaleCodeAt(int index);
// The first index whose code equals the code without regard to case; -1.
int LocaleIndexOf(const char* code);
bool IsLocaleIndexAllowed(int index);

const char* GetSetupWindowTitleKey();
const char* GetLauncherWindowTitleKey();
const char* GetExtraLaunchArgument();

// Sets the edition from a program name (case-sensitive); non-zero when it
// is not retail.
int DetectEdition(const char* name);
int GetEdition();
std::string GetSetupAppName();
std::string GetProductCode();
std::string GetGameKeyBase();
// "http://<first label><kPatchHostRest>:1119/patch".
std::string BuildPatchUrl(const char* locale);
constexpr const char* kPatchHostRest = ".patch.korvanta.net";
constexpr const char* kChinaTestLabel = "cn-test";
constexpr const char* kTestLabel = "test";

// The game folder two levels above the one holding the program's bundle,
// else the one the preferences registry names; "" when neither holds
// "Aldermoor.app".
std::string GetInstallPath();
void SetGameFolder(const std::string& folder);
// The game folder joined with "QVT", fixed at its first use.
std::string GetConfigFolder();
// A code of the locale table, or "xxXX".
std::string GetGameLocale(const std::string& gameFolder, SetupLog* log);

// Steps of the locale scan.
std::string ReadLocaleFromRunOnceFiles();
std::string ReadLocaleFromConfigFiles();
// True whenever the file was read whole; the locale is set on a match.
bool ParseLocaleSetting(const std::string& path, std::string* locale);
void MoveFileNameToBack(std::vector<std::string>& list, const char* name);
bool HasLocaleData(int index);
int FirstLocaleWithData();
int DetectLocaleIndex();

}  // namespace GameInstall
}  // namespace Bootstrapper
