// Every test program works in a temporary folder of its own, made before the
// first test and removed at exit: whatever a test writes by a relative path,
// and every log in its default place, lands there, never in the source or
// build tree, wherever the program is started from.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "core/CoreTesting.h"
#include "core/log/Log.h"
#include "tests/support/TempDir.h"

namespace KvTest {
namespace {

// A child's copy of the folder record, kept (and so not freed or removed)
// when the child exits.
TempDir* g_parentsFolder = nullptr;

class ProgramWorkingDirectory {
public:
    ProgramWorkingDirectory() : m_owner(getpid()), m_dir(new TempDir) {
        std::error_code ec;
        m_saved = std::filesystem::current_path(ec);
        // Children dropped to an ordinary user may pass through, not write.
        chmod(m_dir->Path().c_str(), 0755);
        // Logs default to the folder that holds the program, in the build tree.
        Korvanta::Log::SetDefaultDirectoryForTesting((m_dir->Path().string() + "/").c_str());
        if (chdir(m_dir->Path().c_str()) != 0) {
            m_saved.clear();
        }
    }
    // A forked child that exits normally runs this too: only the program
    // that made the folder removes it.
    ~ProgramWorkingDirectory() {
        if (getpid() != m_owner) {
            g_parentsFolder = m_dir.release();
            return;
        }
        std::error_code ec;
        if (!m_saved.empty()) {
            std::filesystem::current_path(m_saved, ec);
        }
    }
    ProgramWorkingDirectory(const ProgramWorkingDirectory&) = delete;
    ProgramWorkingDirectory& operator=(const ProgramWorkingDirectory&) = delete;

private:
    pid_t m_owner;
    std::unique_ptr<TempDir> m_dir;
    std::filesystem::path m_saved;
};

ProgramWorkingDirectory g_programWorkingDirectory;

}  // namespace
}  // namespace KvTest
