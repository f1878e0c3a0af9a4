// Locating paths for the three locator kinds, registry keys, and the
// dispatch from a reader type to its reader.
#include "versioning/blueprints/ComponentLocator.h"

#include <algorithm>

#include "core/file/File.h"
#include "core/path/JoinPaths.h"
#include "core/path/Places.h"
#include "versioning/blueprints/RegistryAlias.h"
#include "versioning/bundle/BundleVersion.h"
#include "versioning/readers/ComponentReaders.h"

namespace Version {

// Turns a locator into component records in two steps: Locate yields a path, then ReadComponents
// picks a reader by type and runs it on that path. Registry locators get their folder from
// RegistryKey::ReadPath, which goes through the replaceable alias reader, while process locators
// start from the main bundle's folder. Key paths pass through SetKey on construction and
// assignment, so lookups see backslashes only.
RegistryKey::RegistryKey(uint32_t root, const std::string& keyPath, std::string valueName)
    : m_root(root), m_valueName(std::move(valueName)) {
    SetKey(keyPath);
}

RegistryKey::RegistryKey(const RegistryKey& other) : m_root(other.m_root), m_valueName(other.m_valueName) {
    SetKey(other.m_keyPath);
}

RegistryKey& RegistryKey::operator=(const RegistryKey& other) {
    m_root = other.m_root;
    m_valueName = other.m_valueName;
    SetKey(other.m_keyPath);
    return *this;
}

void RegistryKey::SetKey(const std::string& keyPath) {
    m_keyPath = keyPath;
    std::replace(m_keyPath.begin(), m_keyPath.end(), '/', '\\');
}

// Passing this check does not mean the key can be read: roots 0, 3 and 4 pass too, but ReadPath
// answers only for 1 and 2.
bool RegistryKey::IsValid() const {
    return m_root <= 4 && !m_keyPath.empty() && !m_valueName.empty();
}

bool RegistryKey::ReadPath(std::string* path) const {
    path->clear();
    // Root and scope numbers are separate sets: current user is 1 in both, but local machine is
    // root 2 and scope 4, so the root cannot be handed on as it is.
    uint32_t scope = 0;
    if (m_root == kRegistryRootCurrentUser) {
        scope = kRegistryScopeCurrentUser;
    } else if (m_root == kRegistryRootLocalMachine) {
        scope = kRegistryScopeLocalMachine;
    } else {
        return false;
    }
    std::string found;
    if (!ReadRegistryAliasPath(m_keyPath, m_valueName, scope, &found)) {
        return false;
    }
    *path = found.substr(0, 1024);
    return true;
}

bool ComponentLocator::Locate(std::string*) const {
    return false;
}

std::unique_ptr<ComponentLocator> ComponentLocator::Clone() const {
    // The copy constructor is protected and out of reach for std::make_unique, hence the plain
    // new.
    return std::unique_ptr<ComponentLocator>(new ComponentLocator(*this));
}

bool ComponentLocator::ReadComponents(std::vector<ComponentRecord>* records) const {
    records->clear();
    std::string path;
    if (!Locate(&path)) {
        return false;
    }
    // Types 3 and 5 must be handled here, because ReadComponentsOfType does not know them and
    // would empty the list and answer false.
    switch (m_reader) {
        case kReaderNone:
        case kReaderInvalid:
            return false;
        case kReaderGameBundle:
            return ReadGameBundleComponents(path, records);
        case 3:
            return ReadComponentsType3Stub(path, records);
        default:
            return ReadComponentsOfType(path, m_reader, records);
    }
}

bool ProcessPathLocator::Locate(std::string* path) const {
    char folder[1024];
    if (!Korvanta::File::GetMainBundleDirectory(folder, sizeof folder)) {
        return false;
    }
    *path = JoinPaths(folder, m_relativePath);
    // A file or a folder will do; only a missing path is refused, and it is cleared so that the
    // caller gets no path along with false.
    if (Korvanta::File::GetPathType(path->c_str()) != Korvanta::File::kPathMissing) {
        return true;
    }
    path->clear();
    return false;
}

std::unique_ptr<ComponentLocator> ProcessPathLocator::Clone() const {
    return std::make_unique<ProcessPathLocator>(*this);
}

bool AbsolutePathLocator::Locate(std::string* path) const {
    *path = m_path;
    // Answers true without checking that anything exists at the path.
    return true;
}

std::unique_ptr<ComponentLocator> AbsolutePathLocator::Clone() const {
    return std::make_unique<AbsolutePathLocator>(*this);
}

bool RegistryPathLocator::Locate(std::string* path) const {
    std::string folder;
    path->clear();
    if (m_key.ReadPath(&folder)) {
        *path = JoinPaths(folder, m_relativePath);
        if (!path->empty()) {
            return true;
        }
    }
    // kNoAlternateRoot is 6, so a locator built without an alternate stops here.
    if (m_alternateRoot > 5) {
        return false;
    }
    // Same key path and value name, other root: a key under local machine (2) with alternate 1 is
    // looked up again for the current user. If that fails too, path is still empty and the answer
    // is false.
    const RegistryKey alternate(m_alternateRoot, m_key.KeyPath(), m_key.ValueName());
    if (alternate.ReadPath(&folder)) {
        *path = JoinPaths(folder, m_relativePath);
    }
    return !path->empty();
}

std::unique_ptr<ComponentLocator> RegistryPathLocator::Clone() const {
    return std::make_unique<RegistryPathLocator>(*this);
}

bool ReadComponentsOfType(const std::string& path, ReaderType reader, std::vector<ComponentRecord>* records) {
    switch (reader) {
        case 2:
        case 7:
            return ReadComponentsStub(path, records);
        case kReaderBundleManifest:
        case kReaderBundleManifestAlt:
            return ReadBundleManifestComponents(path, records);
        case kReaderArchive:
            return ReadArchiveComponents(path, records);
        case kReaderExecutableSection:
            return ReadExecutableSectionComponents(path, records);
        case kReaderManifestFile:
            return ReadManifestFileComponents(path, records);
        default:
            records->clear();
            return false;
    }
}

}  // namespace Version
