// Re-running one test in a new process: /proc/self/exe with a filter naming
// only that test and a marker in the environment.
#include "tests/support/FreshProcess.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/AsUser.h"

namespace KvTest {
namespace {

constexpr const char* kMarker = "KV_TEST_FRESH_PROCESS";

}  // namespace

bool InFreshProcess() {
    const char* value = std::getenv(kMarker);
    return value && std::string(value) == "1";
}

int RerunInFreshProcess() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!test) {
        return 255;
    }
    std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        return 255;
    }
    if (child == 0) {
        setenv(kMarker, "1", 1);
        char program[] = "/proc/self/exe";
        char* argv[] = {program, filter.data(), nullptr};
        execv(program, argv);
        _exit(255);
    }
    return WaitForExitStatus(child);
}

}  // namespace KvTest
