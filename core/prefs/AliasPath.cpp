// Paths kept in the registry as alias records, so that they still lead to
// their target after it was renamed.
#include "core/prefs/Registry.h"
#include "core/string/Copy.h"
#include "platform/AliasRecord.h"

namespace Korvanta::Registry {

bool GetAliasPath(const char* key, const char* name, uint32_t flags, char* buffer, size_t size) {
    uint32_t length = 0;
    if (!GetBinary(key, name, flags, nullptr, 0, &length) || length == 0)
        return false;
    std::vector<uint8_t> record(length);
    if (!GetBinary(key, name, flags, record.data(), length, &length))
        return false;
    std::string path;
    if (!Platform::ResolveAliasRecord(record.data(), length, &path))
        return false;
    String::Copy(buffer, path.c_str(), size);
    return true;
}

bool SetAliasPath(const char* key, const char* name, uint32_t flags, const char* path) {
    std::vector<uint8_t> record;
    if (!Platform::MakeAliasRecord(path, &record))
        return false;
    return SetBinary(key, name, flags, record.data(), static_cast<uint32_t>(record.size()));
}

}  // namespace Korvanta::Registry
