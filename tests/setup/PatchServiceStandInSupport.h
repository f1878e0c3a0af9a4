// The sample patch-service stand-in run as a child program by the tests:
// started with its arguments, its URL read from the file it writes once it
// listens, stopped with SIGTERM at the end.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace KvTest {

class StandIn {
public:
    explicit StandIn(std::vector<std::string> arguments);
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    // The exit status, or -1 when it did not exit normally.
    int Stop();
    int Wait();
    // Waits (up to ten seconds) for the URL file the stand-in writes once it listens.
    std::string UrlFrom(const std::string& path);

private:
    pid_t m_pid = -1;
    int m_status = -1;
};

}  // namespace KvTest
