// Reading and formatting bundle versions from the bundle's information
// dictionary.
#include "versioning/bundle/BundleVersion.h"

#include <cstdio>
#include <map>

#include "core/file/File.h"
#include "core/string/Copy.h"
#include "core/string/Printf.h"
#include "platform/InfoPlist.h"

namespace Version {

// Reads four version numbers from a bundle's information dictionary and offers them as plain
// numbers, a FileVersion, text or a component record. The other calls all end in
// ReadBundleFileVersion, which zeroes its output first and prefers the maker's key to the standard
// one. They differ in their guards and in what the caller's output holds after a failed read.
bool ReadBundleFileVersion(const char* path, int32_t numbers[4]) {
    for (int i = 0; i < 4; ++i) {
        numbers[i] = 0;
    }
    if (path == nullptr) {
        return false;
    }
    // The disk layer's reading of the path, so that a bundle in a folder
    // whose name holds a backslash is still found.
    char forward[1024];
    Korvanta::String::Copy(forward, sizeof forward, path);
    Korvanta::File::ConvertBackslashes(forward);
    std::map<std::string, std::string> info;
    if (!Korvanta::Platform::ReadBundleInfoDictionary(forward, &info)) {
        return false;
    }
    auto own = info.find("KorvantaFileVersion");
    // All four numbers must parse for this key to count; "1.2.3" gives only three, so the standard
    // key is tried next.
    if (own != info.end() && std::sscanf(own->second.c_str(), "%d.%d.%d.%d", &numbers[0], &numbers[1],
                                         &numbers[2], &numbers[3]) == 4) {
        return true;
    }
    auto standard = info.find("CFBundleVersion");
    if (standard == info.end()) {
        return false;
    }
    // One number is enough here. Without the maker's key, "7" gives 7, 0, 0, 0 and "1.4.2" gives
    // 1, 4, 2, 0, the rest coming from the zeroing at the top.
    return std::sscanf(standard->second.c_str(), "%d.%d.%d.%d", &numbers[0], &numbers[1], &numbers[2],
                       &numbers[3]) >= 1;
}

bool GetBundleFileVersion(const char* path, int32_t numbers[4]) {
    if (path == nullptr || path[0] == '\0') {
        return false;
    }
    return ReadBundleFileVersion(path, numbers);
}

bool ReadBundleVersion(const std::string& path, FileVersion* version) {
    if (version == nullptr || path.empty()) {
        return false;
    }
    int32_t numbers[4];
    if (!ReadBundleFileVersion(path.c_str(), numbers)) {
        return false;
    }
    *version = FileVersion(numbers[0], numbers[1], numbers[2], numbers[3]);
    return true;
}

bool GetBundleVersion(const char* path, FileVersion& version) {
    return path != nullptr && ReadBundleVersion(path, &version);
}

bool GetBundleVersionNumbers(const char* path, int32_t* numbers) {
    FileVersion version;
    // Reading into a local version keeps the caller's array untouched on failure, whereas
    // ReadBundleFileVersion zeroes it.
    if (!GetBundleVersion(path, version)) {
        return false;
    }
    version.CopyTo(numbers);
    return true;
}

bool FormatBundleFileVersion(const char* path, char* buffer, size_t size) {
    if (path == nullptr || path[0] == '\0' || buffer == nullptr || size <= 23) {
        return false;
    }
    int32_t n[4];
    const bool read = ReadBundleFileVersion(path, n);
    Korvanta::String::SNPrintf(buffer, size, "%d.%d.%d.%d", n[0], n[1], n[2], n[3]);
    return read;
}

bool FormatBundleVersion(const char* path, char* buffer, size_t size) {
    int32_t n[4];
    // The buffer is checked before the bundle is read, and on false nothing has been written to
    // it.
    if (buffer == nullptr || size <= 22 || !GetBundleVersionNumbers(path, n)) {
        return false;
    }
    Korvanta::String::SNPrintf(buffer, size, "%d.%d.%d.%d", n[0], n[1], n[2], n[3]);
    return true;
}

bool FormatBundleBuildNumber(const char* path, char* buffer, size_t size) {
    int32_t n[4];
    if (path == nullptr || path[0] == '\0' || buffer == nullptr || size <= 5 ||
        !GetBundleVersionNumbers(path, n)) {
        return false;
    }
    Korvanta::String::SNPrintf(buffer, size, "%d", n[3]);
    return true;
}

bool ReadGameBundleComponents(const std::string& path, std::vector<ComponentRecord>* records) {
    records->clear();
    int32_t n[4];
    if (!ReadBundleFileVersion(path.c_str(), n)) {
        return false;
    }
    char version[1024];
    Korvanta::String::SPrintf1024(version, "%d", n[3]);
    records->emplace_back(FourCharCode(n[0] != 0 ? "Ald" : "AldT"), FourCharCode("Game"), path, version);
    return true;
}

}  // namespace Version
