// Where the locators read install folders from: path values of the
// preferences registry's emulation, by key, value name and scope. Tests may
// put a reader of their own in its place.
#pragma once

#include <cstdint>
#include <string>

namespace Version {

constexpr uint32_t kRegistryScopeCurrentUser = 1;
constexpr uint32_t kRegistryScopeLocalMachine = 4;

using RegistryAliasReader = bool (*)(const std::string& keyPath, const std::string& valueName, uint32_t scope,
                                     std::string* path);

bool ReadRegistryAliasPath(const std::string& keyPath, const std::string& valueName, uint32_t scope,
                           std::string* path);
// Replaces the reader (null: the registry's own); answers the one it replaced.
RegistryAliasReader SetRegistryAliasReader(RegistryAliasReader reader);

}  // namespace Version
