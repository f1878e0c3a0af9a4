// A temporary folder that a test owns for its lifetime and removes, with
// everything in it, when it goes out of scope. It lies under the system's
// temporary folder, so a child dropped to an ordinary user can reach it
// wherever the checkout lies.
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

    // The folder every TempDir is made in: $KV_TEST_TMPDIR when it names a
    // folder every user can pass through, else the system's temporary folder.
    static std::filesystem::path Root();

private:
    std::filesystem::path m_path;
};

}  // namespace KvTest
