// Hand-written pipe peers for the tests: a dispatcher that records what it
// gets, and raw socket helpers with bounded waits.
#pragma once

#include "core/pipe/NamedPipe.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace KvTest {

class RecordingDispatcher : public Korvanta::NamedPipe::Dispatcher {
public:
    explicit RecordingDispatcher(std::string name) : m_name(std::move(name)) {}
    void OnData(const uint8_t* data, size_t count, bool last) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_chunks.push_back({std::string(reinterpret_cast<const char*>(data), count), last});
        // A round ends with its last chunk: KeepRunning is also asked while
        // a loop waits, so it cannot count rounds itself.
        if (last && m_roundsLeft > 0)
            --m_roundsLeft;
    }
    void GetRequest(std::string& out) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        out = m_nextMessage;
        ++m_requests;
    }
    bool KeepRunning() override {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_roundsLeft != 0;
    }
    std::string GetPipeName() override { return m_name; }
    void Log(const char* format, ...) override {
        char text[512];
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof(text), format, args);
        va_end(args);
        std::lock_guard<std::mutex> hold(m_mutex);
        m_logs.push_back(text);
    }
    void Stop() {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_roundsLeft = 0;
    }

    std::mutex m_mutex;
    std::string m_name;
    std::string m_nextMessage;
    int m_roundsLeft = -1;  // replies still to receive; -1: forever
    int m_requests = 0;
    std::vector<std::pair<std::string, bool>> m_chunks;
    std::vector<std::string> m_logs;
};

inline int ConnectUnix(const std::string& path) {
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
            return s;
        usleep(10000);
    }
    close(s);
    return -1;
}

// Reads exactly count bytes within a bounded time; false on time-out or close.
inline bool ReadBounded(int s, void* data, size_t count, int timeoutMs = 5000) {
    auto* at = static_cast<uint8_t*>(data);
    size_t done = 0;
    while (done < count) {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        ssize_t n = read(s, at + done, count - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

inline void SendFrame(int s, const std::string& payload) {
    uint32_t length = static_cast<uint32_t>(payload.size());
    ASSERT_EQ(send(s, &length, 4, MSG_NOSIGNAL), 4);
    if (!payload.empty()) {
        ASSERT_EQ(send(s, payload.data(), payload.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(payload.size()));
    }
}

}  // namespace KvTest
