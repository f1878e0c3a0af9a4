// A bare TCP responder on 127.0.0.1 for servers no real HTTP server would
// be: it reads one request, writes the scripted bytes (in pieces, with an
// optional pause between them) and closes, for every connection.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace KvTest {

class RawHttpResponder {
public:
    explicit RawHttpResponder(std::vector<std::string> pieces, int pauseMs = 0);
    ~RawHttpResponder();
    RawHttpResponder(const RawHttpResponder&) = delete;
    RawHttpResponder& operator=(const RawHttpResponder&) = delete;

    std::string Url(const std::string& path = "/") const;
    // The text of the last request received (up to its blank line).
    std::string LastRequest();

private:
    void Serve();

    std::vector<std::string> m_pieces;
    int m_pauseMs;
    int m_listener = -1;
    int m_port = -1;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::string m_lastRequest;
    std::thread m_thread;
};

}  // namespace KvTest
