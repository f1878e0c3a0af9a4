// A temporary folder that a test owns for its lifetime and removes, with
// everything in it, when it goes out of scope.
#pragma once

#include <filesystem>
#include <string>

namespace KvTest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    // Joins a relative name onto the folder.
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

}  // namespace KvTest
