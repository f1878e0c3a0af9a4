// A scripted HTTP server on 127.0.0.1 on a port the kernel chose, for tests
// of anything that speaks HTTP and for the sample's stand-in Agent: register
// handlers, Start, use Url(); the destructor stops it. One request per
// connection, so stopping never waits on an idle keep-alive connection. It
// throws when no loopback port can be bound.
#pragma once

#include <httplib.h>

#include <string>
#include <thread>

#include "testbed/net/LoopbackPort.h"

namespace KvTest {

class LoopbackHttpServer {
public:
    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // Handlers are registered here before Start.
    httplib::Server& Routes() { return m_server; }
    // Serves on a thread of its own; returns once it accepts connections.
    void Start();
    void Stop();

    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by the path.
    std::string Url(const std::string& path = "/") const;

private:
    httplib::Server m_server;
    int m_port = -1;
    std::thread m_thread;
};

}  // namespace KvTest
