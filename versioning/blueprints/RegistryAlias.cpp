// The registry alias reader and its replaceable slot.
#include "versioning/blueprints/RegistryAlias.h"

#include <atomic>

#include "core/prefs/Registry.h"

namespace Version {
namespace {

// Looks up an install folder by key, value name and scope, using the reader in an atomic slot or,
// while that slot is null, the preferences registry.
bool ReadFromRegistry(const std::string& keyPath, const std::string& valueName, uint32_t scope,
                      std::string* path) {
    char buffer[1025];
    if (!Korvanta::Registry::GetAliasPath(keyPath.c_str(), valueName.c_str(), scope, buffer, sizeof buffer)) {
        return false;
    }
    *path = buffer;
    return true;
}

std::atomic<RegistryAliasReader> g_reader{nullptr};

}  // namespace

bool ReadRegistryAliasPath(const std::string& keyPath, const std::string& valueName, uint32_t scope,
                           std::string* path) {
    // Loaded once, so the null test and the call use the same reader even if another thread swaps
    // it in between.
    RegistryAliasReader reader = g_reader.load();
    return (reader != nullptr ? reader : ReadFromRegistry)(keyPath, valueName, scope, path);
}

RegistryAliasReader SetRegistryAliasReader(RegistryAliasReader reader) {
    // Null comes back when the registry's own reader was in use; passing that null in again
    // restores it.
    return g_reader.exchange(reader);
}

}  // namespace Version
