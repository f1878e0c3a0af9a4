// Platform words, the administrator test and the special-folder lookups.
#include "setup/PlatformWords.h"

#include <unistd.h>

#include <atomic>

#include "platform/SpecialFolders.h"
#include "setup/SetupTesting.h"

namespace Bootstrapper {
namespace {

// -1 none, 0 not an administrator, 1 an administrator.
std::atomic<int> g_adminOverride{-1};

}  // namespace

const char* GetPlatformName() {
    return "Mac";
}
const char* GetAppExtension() {
    return "app";
}
const char* GetOsName() {
    return "OSX";
}
const char* GetPpcPlatformName() {
    return "PPC-OSX";
}
const char* GetPpcArchName() {
    return "PPC";
}
bool PlatformSupportsElevation() {
    return true;
}
bool PlatformReportsFailedElevation() {
    return true;
}
bool PlatformSkipsImageOptionsRestart() {
    return true;
}

bool IsRunningAsAdmin() {
    int forced = g_adminOverride.load();
    if (forced >= 0)
        return forced == 1;
    return geteuid() == 0;
}

bool IsNotAdmin() {
    return !IsRunningAsAdmin();
}
bool IsAdmin() {
    return IsRunningAsAdmin();
}

std::optional<bool> SetAdminOverrideForTesting(std::optional<bool> value) {
    int before = g_adminOverride.exchange(value ? (*value ? 1 : 0) : -1);
    if (before < 0)
        return std::nullopt;
    return before == 1;
}

SpecialFolderSpec GetSpecialFolderSpec(int kind) {
    switch (kind) {
        case 1:
            return {true, false, "", false};
        case 2:
            return {true, false, "desk", false};
        case 3:
            return {true, true, "docs", true};
        case 4:
            return {true, true, "pref", true};
        case 5:
            return {true, true, "sdat", true};
        case 6:
            return {true, false, "font", true};
        default:
            return {};
    }
}

std::string GetSpecialFolderPath(int kind) {
    using Korvanta::Platform::SpecialFolder;
    if (kind == 1)
        return "/Applications/";
    SpecialFolder folder;
    switch (kind) {
        // The special-folder table here has no desktop, documents or fonts
        // folders: those kinds are not found.
        case 4:
            folder = SpecialFolder::Preferences;
            break;
        case 5:
            folder = SpecialFolder::SharedData;
            break;
        default:
            return "";
    }
    // The lookup never creates, as the desktop's lookup here does not.
    char buffer[1024];
    if (!Korvanta::Platform::FindSpecialFolder(folder, false, buffer, sizeof(buffer)))
        return "";
    return buffer;
}

}  // namespace Bootstrapper
