// The sample bundle's Agent started as the bundle starts it, through its
// script in "Agent.app": it serves until SIGTERM and notes its process id in
// the Agent folder without following a link planted there.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/TempDir.h"

// Starts a copy of the agent script with a symlink planted at its pid file path, polls until that
// link is gone, then checks the file that replaced it, the untouched link target and a clean exit
// on SIGTERM.
extern char** environ;

namespace KvTest {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SampleAgent, NotesItsProcessIdWithoutFollowingAPlantedLink) {
    TempDir folder;
    const fs::path programs = folder.Path() / "Agent.app/Contents/MacOS";
    fs::create_directories(programs);
    fs::copy_file(KV_SAMPLE_AGENT_SCRIPT, programs / "Agent");
    fs::permissions(programs / "Agent", fs::perms(0755));
    fs::create_symlink(KV_SAMPLE_AGENT, programs / "SampleAgent");
    const fs::path target = folder.Path() / "target";
    std::ofstream(target) << "keep";
    const fs::path pidFile = folder.Path() / "Agent.pid";
    fs::create_symlink(target, pidFile);

    const std::string script = (programs / "Agent").string();
    char* arguments[] = {const_cast<char*>(script.c_str()), nullptr};
    pid_t agent = 0;
    ASSERT_EQ(posix_spawn(&agent, script.c_str(), nullptr, nullptr, arguments, environ), 0);
    // Up to 2000 polls of 5 ms give the agent about ten seconds to replace the link.
    for (int i = 0; i < 2000 && fs::is_symlink(pidFile); ++i) {
        usleep(5000);
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(pidFile)));
    // The noted id must be that of the spawned process itself, so the script has to turn into the
    // agent, not run it as a child.
    EXPECT_EQ(ReadAll(pidFile), std::to_string(agent) + "\n");
    EXPECT_EQ(ReadAll(target), "keep");
    struct stat info {};
    ASSERT_EQ(lstat(pidFile.c_str(), &info), 0);
    // Octal 022 is the write bit for group and others: mode 0644 passes, 0664 leaves 020 and
    // fails.
    EXPECT_EQ(info.st_mode & 022, 0u);

    kill(agent, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(agent, &status, 0), agent);
    // Death by an unhandled SIGTERM would make WIFEXITED false, so the agent must catch the signal
    // and exit with 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace KvTest
