// The manifest download's callback: the whole body in memory, bounded.
#include "streaming/transport/HttpCallback.h"

namespace System_Streaming {

// Gathers a whole response in memory, refusing any chunk that would pass the size cap. The
// transfer feeds OnData and ends with OnFinished, which stores the result and wakes
// WaitForCompletion.
HttpCallback::HttpCallback() {
    m_body.reserve(1024);
}

void HttpCallback::Reset() {
    ClearBody();
    m_result.store(Korvanta::URL::DownloadResult::Success, std::memory_order_release);
    m_timeoutMs = 60000;
}

void HttpCallback::ClearBody() {
    m_body.clear();
    m_total = 0;
}

bool HttpCallback::OnData(const uint8_t* data, int32_t length) {
    if (length <= 0) {
        return true;
    }
    // The body never exceeds the cap, so this subtraction cannot wrap, whereas adding length to
    // the size first would need its own overflow check.
    if (static_cast<size_t>(length) > Korvanta::URL::kMaxInMemoryBody - m_body.size()) {
        return false;
    }
    m_body.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    m_total += length;
    return true;
}

void HttpCallback::OnFinished(Korvanta::URL::DownloadResult result) {
    m_result.store(result, std::memory_order_release);
    m_completion.Signal();
}

}  // namespace System_Streaming
