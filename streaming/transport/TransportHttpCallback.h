// Korvanta::Streaming::Transport::TransportHttpCallback: fetches one byte
// range of one file part into a byte string the caller owns; the request
// is stopped as soon as the range is full.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "streaming/Streaming.h"
#include "streaming/transport/CompletionSignal.h"

namespace Korvanta::Streaming::Transport {

class TransportHttpCallback : public URL::DownloadCallback {
public:
    // Reserves reserve bytes in the target and empties it.
    TransportHttpCallback(size_t reserve, std::string* target);
    ~TransportHttpCallback() override = default;

    bool WantsBody() override { return true; }
    void OnStatusCode(int32_t status) override { m_status.store(status, std::memory_order_release); }
    uint32_t GetTimeoutMs() override { return m_timeoutMs; }
    URL::ByteRange GetRange() override { return {m_first, m_last}; }
    bool ShouldStop() override { return m_complete.load(std::memory_order_acquire); }
    bool IsSynchronous() override;
    void WaitForCompletion() override { m_completion.Wait(); }
    URL::CookiePair GetCookie() override;
    bool OnData(const uint8_t* data, int32_t length) override;
    void OnFinished(URL::DownloadResult result) override;

    virtual void SetRange(int64_t first, int64_t last);
    virtual void SetCookie(const char* name, const char* value);
    virtual void SetTimeoutMs(uint32_t ms) { m_timeoutMs = ms; }

    // What the reader clears before each attempt: the target, the received
    // count and the complete and success flags; range, time-out, cookie,
    // result and status stay.
    void Reset();
    // The bytes go straight to bytes + their place in the range instead of
    // the target string (room for the whole range; none: the target again),
    // and as well to mirror when given, while they are still in the cache.
    void SetDirectTarget(uint8_t* bytes, uint8_t* mirror = nullptr) {
        m_direct = bytes;
        m_mirror = mirror;
    }

    int64_t Received() const { return m_received; }
    bool Complete() const { return m_complete.load(std::memory_order_acquire); }
    bool Succeeded() const { return m_success.load(std::memory_order_acquire); }
    URL::DownloadResult Result() const { return m_result.load(std::memory_order_acquire); }
    int32_t Status() const { return m_status.load(std::memory_order_acquire); }

private:
    std::string* m_target;  // owned by the caller
    uint8_t* m_direct = nullptr;
    uint8_t* m_mirror = nullptr;
    std::string m_cookieName;
    std::string m_cookieValue;
    int64_t m_received = 0;
    int64_t m_first = 0;
    int64_t m_last = 0;
    uint32_t m_timeoutMs;
    CompletionSignal m_completion;
    std::atomic<bool> m_complete{false};
    std::atomic<URL::DownloadResult> m_result{URL::DownloadResult::Success};
    std::atomic<bool> m_success{false};
    std::atomic<int32_t> m_status{0};
};

}  // namespace Korvanta::Streaming::Transport
