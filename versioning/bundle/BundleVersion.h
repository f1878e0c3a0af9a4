// Bundle versions: the four numbers a bundle's Info.plist states (the
// maker's "KorvantaFileVersion" first, the standard "CFBundleVersion"
// second), the formatting calls, and the reader of a game bundle's record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "versioning/model/ComponentRecord.h"
#include "versioning/model/FileVersion.h"

namespace Version {

bool ReadBundleFileVersion(const char* path, int32_t numbers[4]);
bool GetBundleFileVersion(const char* path, int32_t numbers[4]);
bool ReadBundleVersion(const std::string& path, FileVersion* version);
bool GetBundleVersion(const char* path, FileVersion& version);
bool GetBundleVersionNumbers(const char* path, int32_t* numbers);
bool FormatBundleFileVersion(const char* path, char* buffer, size_t size);
bool FormatBundleVersion(const char* path, char* buffer, size_t size);
bool FormatBundleBuildNumber(const char* path, char* buffer, size_t size);

bool ReadGameBundleComponents(const std::string& path, std::vector<ComponentRecord>* records);

}  // namespace Version
