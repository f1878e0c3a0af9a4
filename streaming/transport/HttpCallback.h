// System_Streaming::HttpCallback: fetches a whole small resource (a
// manifest) into a body of its own, synchronously, with a cancel flag that
// any thread may set.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "streaming/Streaming.h"
#include "streaming/transport/CompletionSignal.h"

namespace System_Streaming {

class HttpCallback : public Korvanta::URL::DownloadCallback {
public:
    HttpCallback();
    ~HttpCallback() override = default;

    bool WantsBody() override { return true; }
    uint32_t GetTimeoutMs() override { return m_timeoutMs; }
    bool ShouldStop() override { return m_cancel.load(std::memory_order_acquire); }
    bool IsSynchronous() override { return true; }
    void WaitForCompletion() override { m_completion.Wait(); }
    // Refuses a chunk that would take the body past the in-memory cap.
    bool OnData(const uint8_t* data, int32_t length) override;
    void OnFinished(Korvanta::URL::DownloadResult result) override;

    virtual void SetTimeoutMs(uint32_t ms) { m_timeoutMs = ms; }

    // Empties the body and puts total, result and time-out back (the cancel
    // flag stays).
    void Reset();
    // Empties the body and total only: result and time-out carry over to
    // the next attempt.
    void ClearBody();
    void SetCancel(bool cancel) { m_cancel.store(cancel, std::memory_order_release); }
    bool Cancelled() const { return m_cancel.load(std::memory_order_acquire); }

    const std::string& Body() const { return m_body; }
    int32_t Total() const { return m_total; }
    Korvanta::URL::DownloadResult Result() const { return m_result.load(std::memory_order_acquire); }

private:
    std::string m_body;
    int32_t m_total = 0;
    std::atomic<Korvanta::URL::DownloadResult> m_result{Korvanta::URL::DownloadResult::Success};
    uint32_t m_timeoutMs = 60000;
    Korvanta::Streaming::Transport::CompletionSignal m_completion;
    std::atomic<bool> m_cancel{false};
};

}  // namespace System_Streaming
