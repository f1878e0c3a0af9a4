// Fixtures shared by the versioning tests: a registry of install folders the
// locators read instead of the preferences registry, and small file writers.
#pragma once

#include <fstream>
#include <map>
#include <string>
#include <tuple>

#include "versioning/blueprints/RegistryAlias.h"

namespace KvTest {

// Install folders by (key path, value name, scope), in place of the
// registry's for the life of the object.
class FakeRegistry {
public:
    FakeRegistry() : m_previous(Version::SetRegistryAliasReader(Read)) { Values().clear(); }
    ~FakeRegistry() {
        Version::SetRegistryAliasReader(m_previous);
        Values().clear();
    }
    FakeRegistry(const FakeRegistry&) = delete;
    FakeRegistry& operator=(const FakeRegistry&) = delete;

    void Set(const std::string& key, const std::string& value, uint32_t scope, const std::string& path) {
        Values()[{key, value, scope}] = path;
    }

private:
    using Key = std::tuple<std::string, std::string, uint32_t>;
    static std::map<Key, std::string>& Values() {
        static std::map<Key, std::string> values;
        return values;
    }
    static bool Read(const std::string& key, const std::string& value, uint32_t scope, std::string* path) {
        auto it = Values().find({key, value, scope});
        if (it == Values().end()) {
            return false;
        }
        *path = it->second;
        return true;
    }

    Version::RegistryAliasReader m_previous;
};

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string ComponentXml(const std::string& product, const std::string& name,
                                const std::string& version) {
    return "<components><component><product>" + product + "</product><name>" + name + "</name><version>" +
           version + "</version></component></components>";
}

}  // namespace KvTest
