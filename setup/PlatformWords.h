// The setup program's platform answers: the words that name this platform
// in requests and paths, whether this process is an administrator, and the
// special folders it may ask for.
#pragma once

#include <optional>
#include <string>

namespace Bootstrapper {

const char* GetPlatformName();            // "Mac"
const char* GetAppExtension();            // "app"
const char* GetOsName();                  // "OSX"
const char* GetPpcPlatformName();         // "PPC-OSX"
const char* GetPpcArchName();             // "PPC"
bool PlatformSupportsElevation();         // true
bool PlatformReportsFailedElevation();    // true
bool PlatformSkipsImageOptionsRestart();  // true

// Administrator: the effective user is root, asked anew at every call.
bool IsRunningAsAdmin();
bool IsNotAdmin();
bool IsAdmin();

// Special-folder kinds 1 to 6: applications, desktop, documents,
// preferences, shared user data, fonts.
struct SpecialFolderSpec {
    bool known = false;
    bool userDomain = false;
    const char* folderType = "";  // the desktop's four-letter folder type
    bool create = false;
};
SpecialFolderSpec GetSpecialFolderSpec(int kind);
// Kind 1 is the fixed "/Applications/"; preferences and shared user data
// are found in the special-folder table; "" for the kinds that table does
// not have (desktop, documents, fonts), for unknown kinds and when the
// lookup fails.
std::string GetSpecialFolderPath(int kind);

}  // namespace Bootstrapper
