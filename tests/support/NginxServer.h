// nginx on 127.0.0.1 serving a folder the test made, for tests that want a
// real HTTP server with ranges. It runs as an ordinary child process with
// its configuration, logs and pid file in a temporary folder of its own,
// on a free port the kernel chose; the destructor stops it.
#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/TempDir.h"

namespace KvTest {

class NginxServer {
public:
    // Serves the files below root; Start must succeed before Url is used.
    explicit NginxServer(std::string root);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // False (with the reason in Error()) when nginx could not be started.
    bool Start();
    // Before Start: each response goes out at most this fast (nginx's
    // limit_rate, e.g. "20m" bytes a second), for a slow server.
    void SetLimitRate(std::string rate) { m_limitRate = std::move(rate); }
    void Stop();

    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by the path.
    std::string Url(const std::string& path = "/") const;
    // The tail of nginx's error log, for failure messages.
    std::string Error() const;

private:
    bool StartOnce();

    std::string m_root;
    TempDir m_state;
    int m_port = -1;
    pid_t m_pid = -1;
    std::string m_error;
    std::string m_limitRate;
};

}  // namespace KvTest
