// The range read's callback: the transport callback plus what is needed to
// trust the answer (status and Content-Range) and a completion wait with a
// bound, after which the transfer is told to stop.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "streaming/transport/TransportHttpCallback.h"

namespace Korvanta::Streaming::Transport {

class RangeReadCallback : public TransportHttpCallback {
public:
    RangeReadCallback(size_t reserve, std::string* target) : TransportHttpCallback(reserve, target) {}

    void OnStatusCode(int32_t status) override;
    void OnContentRange(const char* value) override;
    bool ShouldStop() override;
    // Nothing more is taken once abandoned: a direct target may be gone.
    bool OnData(const uint8_t* data, int32_t length) override;
    void OnFinished(URL::DownloadResult result) override;

    // Clears what one attempt leaves behind.
    void StartAttempt();
    // Waits for OnFinished at most ms; false when it did not come.
    bool WaitFinished(uint32_t ms);
    // Makes the transfer stop at its next chance (until the next attempt).
    void Abandon();
    // The bytes taken so far, while the transfer may still run.
    int64_t ReceivedSoFar() const;

    // Whether the answer holds the bytes asked for: 206 with a Content-Range
    // that starts at the range's first byte, or 200 for a range that starts
    // at byte 0 (a server that ignores ranges sends the whole resource).
    bool AnswerMatchesRange(int64_t first) const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_finished = false;
    bool m_abandoned = false;
    int32_t m_answerStatus = 0;
    std::string m_contentRange;
};

}  // namespace Korvanta::Streaming::Transport
