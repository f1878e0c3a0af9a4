// Korvanta::File places: the main bundle and the folder that holds it, the
// desktop's special folders, the settings folders, and new temporary
// folders and files.
#pragma once

#include <cstdint>
#include <string>

namespace Korvanta::File {

constexpr int32_t kPlacePathSize = 1024;

// The main bundle's path. False for a null buffer, size <= 0, no known path,
// or a path longer than the buffer (error code 8): a cut path would name
// another place.
bool GetMainBundlePath(char* buffer, int32_t size);
// The folder that holds the main bundle, with a trailing separator; false
// as above when it does not fit.
bool GetMainBundleDirectory(char* buffer, int32_t size);

// The special folders; these three are created when missing and need
// buffers of at least kPlacePathSize bytes.
bool GetTemporaryItemsFolder(char* buffer, int32_t size);
bool GetUserLibraryFolder(char* buffer /* kPlacePathSize bytes */);
bool GetSharedDataFolder(char* buffer, int32_t size);
// "<users folder>/Shared/Korvanta"; "" when the users folder is unknown.
std::string GetSharedMakerFolder();
// The user's preferences folder; "" when it is unknown.
std::string GetUserPreferencesFolder();

// The user's preferences folder when perUser is set, else the shared maker folder.
std::string GetSettingsFolder(bool perUser);
// The settings folder is a directory the process may read.
bool IsSettingsFolderReadable(bool perUser);
// Repairs the permissions of the settings folder when something stands
// there, else creates it with its missing parents.
bool PrepareSettingsFolder(bool perUser);

// Makes "<temporary items>/Korvanta/<name or Temp>_XXXXXXXX" (eight random
// upper-case hexadecimal digits), trying up to three names, and copies its
// path into the destination (when given; cut to size).
bool CreateTempDirectory(const char* name, char* destination, int32_t size);
// Creates a new empty file "<directory>/<prefix>XXXXXXXX" with a unique name
// (mode 0600) and leaves its path in pathBuffer (kPlacePathSize bytes). False
// when the path would be longer than 1022 characters.
bool CreateTempFile(const char* directory, const char* prefix, char* pathBuffer);

}  // namespace Korvanta::File
