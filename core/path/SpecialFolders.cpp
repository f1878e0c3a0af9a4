// The desktop's special folders as the core names them, and the settings
// folders built on them.
#include <string>

#include "core/file/File.h"
#include "core/path/Permissions.h"
#include "core/path/Places.h"
#include "platform/SpecialFolders.h"

namespace Korvanta::File {
namespace {

// Asks the platform for special folders and builds the settings folder from them. Every lookup
// goes through Find, which refuses buffers below kPlacePathSize; the three buffer getters ask for
// creation, the string lookups do not. GetSettingsFolder picks the per-user or the shared place,
// and both the readability test and the preparation start from its answer, giving false when it is
// empty.
bool Find(Platform::SpecialFolder folder, bool create, char* buffer, int32_t size) {
    if (!buffer || size < kPlacePathSize) {
        return false;
    }
    return Platform::FindSpecialFolder(folder, create, buffer, static_cast<size_t>(size));
}

std::string FindString(Platform::SpecialFolder folder) {
    char buffer[kPlacePathSize];
    return Find(folder, false, buffer, sizeof(buffer)) ? std::string(buffer) : std::string();
}

}  // namespace

bool GetTemporaryItemsFolder(char* buffer, int32_t size) {
    return Find(Platform::SpecialFolder::TemporaryItems, true, buffer, size);
}

bool GetUserLibraryFolder(char* buffer) {
    return Find(Platform::SpecialFolder::UserLibrary, true, buffer, kPlacePathSize);
}

bool GetSharedDataFolder(char* buffer, int32_t size) {
    return Find(Platform::SpecialFolder::SharedData, true, buffer, size);
}

std::string GetSharedMakerFolder() {
    std::string users = FindString(Platform::SpecialFolder::Users);
    // sizeof counts the terminator, so the suffix weighs 17: a users folder of up to 1008
    // characters passes, for a result of at most 1024 characters.
    if (users.empty() || users.size() + sizeof("/Shared/Korvanta") > kPlacePathSize + 1) {
        return "";
    }
    return users + "/Shared/Korvanta";
}

std::string GetUserPreferencesFolder() {
    return FindString(Platform::SpecialFolder::Preferences);
}

std::string GetSettingsFolder(bool perUser) {
    return perUser ? GetUserPreferencesFolder() : GetSharedMakerFolder();
}

bool IsSettingsFolderReadable(bool perUser) {
    std::string folder = GetSettingsFolder(perUser);
    return !folder.empty() && IsDirectory(folder.c_str()) && CheckAccess(folder.c_str(), kAccessRead);
}

bool PrepareSettingsFolder(bool perUser) {
    std::string folder = GetSettingsFolder(perUser);
    if (folder.empty()) {
        return false;
    }
    // Whatever already stands there is repaired and not recreated. RepairPermissions answers true
    // at once when the owner's rights are complete, without looking below the folder.
    if (GetPathType(folder.c_str()) != kPathMissing) {
        return RepairPermissions(folder.c_str());
    }
    return CreateDirectory(folder.c_str(), true, true);
}

}  // namespace Korvanta::File
