// Finds, beside an application bundle NAME.app, the numbered folders
// NAME.N that hold another NAME.app, and answers the highest N and its
// bundle's path.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Bootstrapper {

class VersionDirScan {
public:
    VersionDirScan() : m_result(std::make_unique<Result>()) {}
    ~VersionDirScan() = default;
    VersionDirScan(const VersionDirScan&) = delete;
    VersionDirScan& operator=(const VersionDirScan&) = delete;
    static std::unique_ptr<VersionDirScan> Create() { return std::make_unique<VersionDirScan>(); }

    // Scans the folder of the application path; null does nothing.
    void scan(const char* appPath);
    bool found() const { return m_result->version >= 0; }
    int32_t getVersion() const { return m_result->version; }
    const std::string& getPath() const { return m_result->path; }
    const std::string& getName() const { return m_name; }

    struct Result {
        int32_t version = -1;
        std::string path;
    };

private:
    std::string m_name;
    std::unique_ptr<Result> m_result;
};

// The version that the entry name carries after "<name>." (an empty number
// is 0); -1 when it is not such a name. The name is matched as a literal.
int32_t ParseVersionSuffix(const std::string& name, const char* entryName);

}  // namespace Bootstrapper
