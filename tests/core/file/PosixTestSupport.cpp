// The disk-layer test helpers.
#include "tests/core/file/PosixTestSupport.h"

#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace KvTest {

// Sets up and inspects files with plain library and system calls instead of the File functions
// under test, so that a fault there cannot hide itself. The error helpers work on the calling
// thread's state.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int ModeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

void ClearErrors() {
    Korvanta::File::SetLastError(0);
    Korvanta::File::SetLastSystemError(0);
    Korvanta::File::SetErrorChain(nullptr);
}

// A record without a message also gives an empty string.
std::string LastMessage() {
    Korvanta::File::ErrorRecord* chain = Korvanta::File::GetErrorChain();
    return chain && chain->m_message ? chain->m_message : "";
}

SmallVolume::SmallVolume(const char* options) : m_mountPoint(m_dir / "volume"), m_mounted(false) {
    mkdir(m_mountPoint.c_str(), 0755);
    // Mounting usually needs privileges, so a failure is only recorded and tests can ask before
    // relying on the volume.
    m_mounted = mount("tmpfs", m_mountPoint.c_str(), "tmpfs", 0, options) == 0;
}

SmallVolume::~SmallVolume() {
    if (m_mounted) {
        // A lazy unmount succeeds even while files are open there, and it runs before m_dir is
        // destroyed.
        umount2(m_mountPoint.c_str(), MNT_DETACH);
    }
}

}  // namespace KvTest
