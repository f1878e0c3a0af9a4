// The registry alias reader and its replaceable slot.
#include "versioning/blueprints/RegistryAlias.h"

#include <atomic>

namespace Version {
namespace {

bool ReadFromRegistry(const std::string&, const std::string&, uint32_t, std::string*) {
    return false;
}

std::atomic<RegistryAliasReader> g_reader{nullptr};

}  // namespace

bool ReadRegistryAliasPath(const std::string& keyPath, const std::string& valueName, uint32_t scope,
                           std::string* path) {
    RegistryAliasReader reader = g_reader.load();
    return (reader != nullptr ? reader : ReadFromRegistry)(keyPath, valueName, scope, path);
}

RegistryAliasReader SetRegistryAliasReader(RegistryAliasReader reader) {
    return g_reader.exchange(reader);
}

}  // namespace Version
