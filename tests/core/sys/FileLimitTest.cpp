// Raising the open-file limit: the chosen soft limit as a table, and the
// real limits of a forked child.
#include "core/sys/FileLimit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

namespace Korvanta::Process {
namespace {

TEST(ProcessFileLimit, ChosenSoftLimit) {
    struct Case {
        uint64_t soft, hard, expected;
    };
    const Case cases[] = {
        {256, 4096, 4096},
        {1024, 10240, 10240},
        {1024, 10241, 10240},
        {1024, 524288, 10240},
        {1024, uint64_t{1} << 32, 10240},
        {1024, UINT64_MAX, 10240},  // unlimited
        {100, 100, 100},
        {20000, 65536, 20000},  // already above the ceiling: kept
        {UINT64_MAX, UINT64_MAX, UINT64_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseFileSoftLimit(c.soft, c.hard), c.expected) << c.soft << " / " << c.hard;
    }
}

// Sets the limits in a child, raises them there and answers the child's
// exit code: 0 when the soft limit became `expected` and the hard one stayed.
int RaiseInChild(rlim_t soft, rlim_t hard, rlim_t expected) {
    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit set {soft, hard};
        if (setrlimit(RLIMIT_NOFILE, &set) != 0) {
            _exit(10);
        }
        if (!RaiseFileLimit()) {
            _exit(11);
        }
        struct rlimit now {};
        getrlimit(RLIMIT_NOFILE, &now);
        _exit(now.rlim_cur == expected && now.rlim_max == hard ? 0 : 12);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProcessFileLimit, RaisesTheRealLimit) {
    EXPECT_EQ(RaiseInChild(256, 4096, 4096), 0);
    EXPECT_EQ(RaiseInChild(1024, 20000, 10240), 0);
    EXPECT_EQ(RaiseInChild(15000, 20000, 15000), 0);
    EXPECT_EQ(RaiseInChild(512, 512, 512), 0);
}

}  // namespace
}  // namespace Korvanta::Process
