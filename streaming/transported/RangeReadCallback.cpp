// Status and Content-Range checks and the bounded wait of range reads.
#include "streaming/transported/RangeReadCallback.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>

namespace Korvanta::Streaming::Transport {

// Adds a bounded wait, abandonment and answer checks to the range download. StartAttempt clears
// the state before each transfer, the transfer's callbacks fill it in, and the waiting side uses
// WaitFinished, Abandon and ReceivedSoFar. One mutex guards the fields added here and also covers
// the byte copying.
void RangeReadCallback::OnStatusCode(int32_t status) {
    TransportHttpCallback::OnStatusCode(status);
    std::lock_guard<std::mutex> hold(m_lock);
    m_answerStatus = status;
}

void RangeReadCallback::OnContentRange(const char* value) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_contentRange = value != nullptr ? value : "";
}

bool RangeReadCallback::ShouldStop() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_abandoned) {
            return true;
        }
    }
    return TransportHttpCallback::ShouldStop();
}

bool RangeReadCallback::OnData(const uint8_t* data, int32_t length) {
    // Held through the copy, so once Abandon returns no copy is under way and no later chunk is
    // written until StartAttempt clears the flag.
    std::lock_guard<std::mutex> hold(m_lock);
    return !m_abandoned && TransportHttpCallback::OnData(data, length);
}

void RangeReadCallback::OnFinished(URL::DownloadResult result) {
    // The base stores the result and success first, so a waiter woken by m_finished can read them.
    TransportHttpCallback::OnFinished(result);
    std::lock_guard<std::mutex> hold(m_lock);
    m_finished = true;
    m_changed.notify_all();
}

void RangeReadCallback::StartAttempt() {
    // Reset changes the received count outside m_lock, so the previous transfer must have ended
    // before this is called.
    Reset();
    std::lock_guard<std::mutex> hold(m_lock);
    m_finished = false;
    m_abandoned = false;
    m_answerStatus = 0;
    m_contentRange.clear();
}

bool RangeReadCallback::WaitFinished(uint32_t ms) {
    std::unique_lock<std::mutex> hold(m_lock);
    // The predicate covers a finish that came before the wait; m_finished stays set, so repeated
    // waits return at once.
    return m_changed.wait_for(hold, std::chrono::milliseconds(ms), [this] { return m_finished; });
}

void RangeReadCallback::Abandon() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_abandoned = true;
}

int64_t RangeReadCallback::ReceivedSoFar() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return Received();
}

bool RangeReadCallback::AnswerMatchesRange(int64_t first) const {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_answerStatus == 200) {
        return first == 0;
    }
    if (m_answerStatus != 206) {
        return false;
    }
    long long start = -1;
    long long end = -1;
    int used = 0;
    if (std::sscanf(m_contentRange.c_str(), " bytes %lld-%lld%n", &start, &end, &used) != 2 || used <= 0) {
        return false;
    }
    // The end is not compared with the requested one, so an answer shorter than asked passes here.
    return start == first && end >= start;
}

}  // namespace Korvanta::Streaming::Transport
