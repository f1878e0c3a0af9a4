// Component locators: where to look for a component (a registry value's
// install folder plus a relative path, the running program's folder plus a
// relative path, or a fixed path) and which reader turns what is found
// there into component records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "versioning/Versioning.h"


namespace Version {

// A locator's reader; see ReadComponentsOfType.
using ReaderType = uint32_t;
constexpr ReaderType kReaderNone = 0;
constexpr ReaderType kReaderInvalid = 1;
constexpr ReaderType kReaderBundleManifest = 4;
constexpr ReaderType kReaderGameBundle = 5;
constexpr ReaderType kReaderArchive = 6;
constexpr ReaderType kReaderBundleManifestAlt = 8;
constexpr ReaderType kReaderExecutableSection = 9;
constexpr ReaderType kReaderManifestFile = 10;

constexpr uint32_t kRegistryRootCurrentUser = 1;
constexpr uint32_t kRegistryRootLocalMachine = 2;
constexpr uint32_t kNoAlternateRoot = 6;

class RegistryKey {
public:
    RegistryKey(uint32_t root, const std::string& keyPath, std::string valueName);
    RegistryKey(const RegistryKey& other);
    RegistryKey& operator=(const RegistryKey& other);

    // Stores the key path with every '/' turned into a backslash.
    void SetKey(const std::string& keyPath);
    bool IsValid() const;
    // The install folder the value names; false (path emptied) for another
    // root or a value that cannot be read.
    bool ReadPath(std::string* path) const;

    uint32_t Root() const { return m_root; }
    const std::string& KeyPath() const { return m_keyPath; }
    const std::string& ValueName() const { return m_valueName; }

private:
    uint32_t m_root;
    std::string m_keyPath;
    std::string m_valueName;
};

class ComponentLocator {
public:
    explicit ComponentLocator(ReaderType reader = kReaderNone) : m_reader(reader) {}
    virtual ~ComponentLocator() = default;
    ComponentLocator& operator=(const ComponentLocator& other) {
        m_reader = other.m_reader;
        return *this;
    }

    virtual bool Locate(std::string* path) const;
    virtual std::unique_ptr<ComponentLocator> Clone() const;
    bool IsValid() const { return m_reader != kReaderInvalid; }
    // Empties the list, locates, and runs the reader on the located path.
    bool ReadComponents(std::vector<ComponentRecord>* records) const;
    ReaderType Reader() const { return m_reader; }

protected:
    ComponentLocator(const ComponentLocator&) = default;

private:
    ReaderType m_reader;
};

// A path relative to the folder that holds the running program's bundle.
class ProcessPathLocator : public ComponentLocator {
public:
    ProcessPathLocator(std::string relativePath, ReaderType reader)
        : ComponentLocator(reader), m_relativePath(std::move(relativePath)) {}
    bool Locate(std::string* path) const override;
    std::unique_ptr<ComponentLocator> Clone() const override;

private:
    std::string m_relativePath;
};

class AbsolutePathLocator : public ComponentLocator {
public:
    AbsolutePathLocator(std::string path, ReaderType reader)
        : ComponentLocator(reader), m_path(std::move(path)) {}
    bool Locate(std::string* path) const override;
    std::unique_ptr<ComponentLocator> Clone() const override;

private:
    std::string m_path;
};

// A path relative to the install folder a registry value names, tried in
// the alternate root (5 or less) when the own key gives nothing.
class RegistryPathLocator : public ComponentLocator {
public:
    RegistryPathLocator(const RegistryKey& key, uint32_t alternateRoot, std::string relativePath,
                        ReaderType reader)
        : ComponentLocator(reader),
          m_key(key),
          m_alternateRoot(alternateRoot),
          m_relativePath(std::move(relativePath)) {}
    RegistryPathLocator(const RegistryKey& key, std::string relativePath, ReaderType reader)
        : RegistryPathLocator(key, kNoAlternateRoot, std::move(relativePath), reader) {}
    bool Locate(std::string* path) const override;
    std::unique_ptr<ComponentLocator> Clone() const override;

private:
    RegistryKey m_key;
    uint32_t m_alternateRoot;
    std::string m_relativePath;
};

// Runs the reader of a type on a path without locating; the types with no
// reader empty the records and answer false.
bool ReadComponentsOfType(const std::string& path, ReaderType reader, std::vector<ComponentRecord>* records);

}  // namespace Version
