// TransportSettings: the process-wide defaults every new range-read
// callback takes (time-out, synchronous flag, cookie), and the download
// rate text that opens the server status string.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace Korvanta::Streaming::Transport {

class TransportSettings {
public:
    // The process-wide record, made on first use.
    static TransportSettings& Get();

    uint32_t TimeoutMs() const { return m_timeoutMs.load(std::memory_order_acquire); }
    bool Synchronous() const { return m_synchronous.load(std::memory_order_acquire); }
    std::string CookieName() const;
    std::string CookieValue() const;

    void SetSynchronous(bool flag) { m_synchronous.store(flag, std::memory_order_release); }
    void SetTimeoutMs(uint32_t ms) { m_timeoutMs.store(ms, std::memory_order_release); }
    // A null part stays as it was.
    void SetCookie(const char* name, const char* value);

private:
    TransportSettings() = default;

    std::atomic<uint32_t> m_timeoutMs{10000};
    std::atomic<bool> m_synchronous{false};
    mutable std::mutex m_cookieLock;
    std::string m_cookieName;
    std::string m_cookieValue;
};

// "b," and the process-wide download rate in bytes per second.
std::string FormatDownloadRate();

}  // namespace Korvanta::Streaming::Transport
