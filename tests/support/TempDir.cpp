// Temporary folders under the system's temporary folder ($KV_TEST_TMPDIR
// may move them, but only to a folder other users can reach: tests drop to
// an ordinary user inside them).
#include "tests/support/TempDir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace KvTest {
namespace {

// Every existing folder from the root down to path lets others pass.
bool OthersCanReach(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) {
        return false;
    }
    for (std::filesystem::path at = absolute; !at.empty(); at = at.parent_path()) {
        struct stat st {};
        if (stat(at.c_str(), &st) == 0 && (!S_ISDIR(st.st_mode) || (st.st_mode & S_IXOTH) == 0)) {
            return false;
        }
        if (at == at.parent_path()) {
            break;
        }
    }
    return true;
}

}  // namespace

std::filesystem::path TempDir::Root() {
    const char* chosen = std::getenv("KV_TEST_TMPDIR");
    if (chosen && *chosen && OthersCanReach(chosen)) {
        return chosen;
    }
    std::error_code ec;
    std::filesystem::path system = std::filesystem::temp_directory_path(ec);
    return !ec && OthersCanReach(system) ? system : std::filesystem::path("/tmp");
}

TempDir::TempDir() {
    std::filesystem::path base = Root();
    std::filesystem::create_directories(base);
    std::string templ = (base / "kvtest-XXXXXX").string();
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        throw std::runtime_error("mkdtemp failed for " + templ);
    }
    m_path = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

}  // namespace KvTest
