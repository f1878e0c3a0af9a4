// The versioning library's calls and types for the code above it: the
// four-character codes, file versions and component records, the component
// manager, the bundle version calls and the patch-service query. Code
// outside the versioning library includes only this; the blueprints and
// the query's kept answers stay opaque here.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/lock/Mutex.h"

namespace Version {

class FourCharCode {
public:
    FourCharCode() = default;
    FourCharCode(char a, char b, char c, char d) : m_chars{a, b, c, d, '\0'} {}
    // The first four characters; NULs where the text is shorter.
    FourCharCode(const char* text);
    FourCharCode(const std::string& text) : FourCharCode(text.c_str()) {}

    // First character in the most significant byte, each taken as a signed byte.
    uint32_t ToInt() const;
    bool operator==(const FourCharCode& other) const { return ToInt() == other.ToInt(); }
    bool operator!=(const FourCharCode& other) const { return !(*this == other); }
    bool operator<(const FourCharCode& other) const { return ToInt() < other.ToInt(); }
    // A text of at most four characters that begins with the code's characters.
    bool Equals(const char* text) const;
    // The characters with every NUL left out.
    std::string ToString() const;
    const char* Chars() const { return m_chars.data(); }

private:
    std::array<char, 5> m_chars{};
};

class FileVersion {
public:
    FileVersion() = default;
    FileVersion(int32_t a, int32_t b, int32_t c, int32_t d) : m_parts{a, b, c, d} {}

    static const FileVersion Invalid;

    bool IsValid() const;
    void Fill(int32_t n) { m_parts.fill(n); }
    int32_t Get(size_t i) const { return m_parts.at(i); }
    int32_t& At(size_t i) { return m_parts.at(i); }
    void CopyTo(int32_t* out) const;

    // -1, 0 or 1: the first part that differs decides.
    int Compare(const FileVersion& other) const;
    bool operator==(const FileVersion& other) const { return Compare(other) == 0; }
    bool operator!=(const FileVersion& other) const { return Compare(other) != 0; }
    bool operator<(const FileVersion& other) const { return Compare(other) < 0; }
    bool operator<=(const FileVersion& other) const { return Compare(other) <= 0; }
    bool operator>(const FileVersion& other) const { return Compare(other) > 0; }
    bool operator>=(const FileVersion& other) const { return Compare(other) >= 0; }

    // Exactly four numbers of 0 or more, else Invalid.
    static FileVersion FromString(const char* text);
    std::string ToString() const;

private:
    std::array<int32_t, 4> m_parts{-1, -1, -1, -1};
};

struct ComponentRecord {
    ComponentRecord() = default;
    ComponentRecord(FourCharCode program, FourCharCode component, std::string path, std::string version)
        : m_program(program),
          m_component(component),
          m_path(std::move(path)),
          m_version(std::move(version)) {}

    bool operator<(const ComponentRecord& other) const {
        if (m_program != other.m_program) {
            return m_program < other.m_program;
        }
        return m_component < other.m_component;
    }

    FourCharCode m_program;
    FourCharCode m_component;
    std::string m_path;  // for a component in an archive, with its '#' part
    std::string m_version;
};

// One line of the POST's log.
using PatchServiceLog = std::function<void(const char* line)>;

// How the POST waits between attempts: a pause (with a replaceable sleep)
// that a cancel check ends.
struct PostOptions {
    uint32_t m_pauseMs = 500;
    std::function<bool()> m_cancelled;
    std::function<void(uint32_t milliseconds)> m_sleep;
};

class ComponentBlueprint;

class ComponentManager {
public:
    // The first call makes the instance with its product id; later calls
    // answer it and ignore theirs.
    static ComponentManager* GetInstance(uint32_t productId);
    static void DestroyInstance();

    explicit ComponentManager(uint32_t productId);
    ~ComponentManager();
    ComponentManager(const ComponentManager&) = delete;
    ComponentManager& operator=(const ComponentManager&) = delete;

    void RebuildBlueprints();
    bool AddBlueprint(const ComponentBlueprint& blueprint);
    const char* GetProgramCode() const;
    uint32_t ProductId() const { return m_productId; }
    int32_t GetLastPostStatus() const { return m_lastPostStatus.load(); }

    bool FindComponent(const ComponentBlueprint& blueprint, std::unique_ptr<ComponentRecord>* out);
    bool FindProgramComponent(const FourCharCode& program, const FourCharCode& component,
                              std::unique_ptr<ComponentRecord>* out);
    bool ComponentExists(const FourCharCode& program, const FourCharCode& component);
    bool FindComponents(const std::vector<ComponentBlueprint>& blueprints, std::vector<ComponentRecord>* out);
    bool FindAllComponents(std::vector<ComponentRecord>* out);
    size_t BlueprintCount();
    ComponentBlueprint BlueprintAt(size_t i);

    // The version report for the records, posted to the patch service with
    // up to 10 attempts; the answer maps each record the service named to
    // its text. Defined with the patch-service query.
    bool PostToPatchService(const char* url, const std::vector<ComponentRecord>& records,
                            std::map<ComponentRecord, std::string>* answer, const PatchServiceLog& log,
                            const PostOptions& options = {});
    void SetLastPostStatus(int32_t status) { m_lastPostStatus.store(status); }

private:
    Korvanta::Lock::RecursiveMutex m_lock;
    uint32_t m_productId;
    std::atomic<int32_t> m_lastPostStatus{0};
    std::vector<ComponentBlueprint> m_blueprints;
};

// Bundle versions: the four numbers a bundle's Info.plist states (the
// maker's "KorvantaFileVersion" first, the standard "CFBundleVersion"
// second), and the formatting calls.
bool ReadBundleFileVersion(const char* path, int32_t numbers[4]);
bool GetBundleFileVersion(const char* path, int32_t numbers[4]);
bool ReadBundleVersion(const std::string& path, FileVersion* version);
bool GetBundleVersion(const char* path, FileVersion& version);
bool GetBundleVersionNumbers(const char* path, int32_t* numbers);
bool FormatBundleFileVersion(const char* path, char* buffer, size_t size);
bool FormatBundleVersion(const char* path, char* buffer, size_t size);
bool FormatBundleBuildNumber(const char* path, char* buffer, size_t size);

// One query of the patch service for a list of component records, and the
// lookups of its answers (each a list of texts).
class PatchServiceQuery {
public:
    struct Impl;

    PatchServiceQuery(ComponentManager* manager, const char* programCode);
    ~PatchServiceQuery();
    PatchServiceQuery(const PatchServiceQuery&) = delete;
    PatchServiceQuery& operator=(const PatchServiceQuery&) = delete;

    // Posts the records and keeps each answer split at ';'; false when the POST failed.
    bool Run(const std::vector<ComponentRecord>& records, const char* url, const PatchServiceLog& log,
             const PostOptions& options = {});
    int32_t GetLastStatus() const;
    const std::list<std::string>* Find(const FourCharCode& program, const FourCharCode& component,
                                       const char* version) const;
    bool GetValues(const FourCharCode& program, const FourCharCode& component, const char* version,
                   std::list<std::string>* out) const;
    bool GetVersionLine(const FourCharCode& program, const FourCharCode& component, const char* version,
                        std::string* out) const;
    const Impl& Details() const;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace Version
