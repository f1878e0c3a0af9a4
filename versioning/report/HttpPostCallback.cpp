// The POST callback's body and completion.
#include "versioning/report/HttpPostCallback.h"

// Holds a POST body and gathers the answer in memory: OnData appends each chunk, and OnFinished
// stores the result before it signals, so a thread released by WaitForCompletion reads the final
// result.
HttpPostCallback::HttpPostCallback(const std::string& postData, size_t responseCapacity)
    : m_postData(postData) {
    m_completed.Create();
    m_response.reserve(responseCapacity);
}

bool HttpPostCallback::OnData(const uint8_t* data, int32_t length) {
    if (length > 0) {
        // The stored length never exceeds the limit, so this subtraction cannot wrap, whereas a
        // sum might.
        if (size_t(length) > kMaxResponseLength - m_response.size()) {
            return false;
        }
        m_response.append(reinterpret_cast<const char*>(data), size_t(length));
        m_received += length;
    }
    return true;
}

void HttpPostCallback::OnFinished(Korvanta::URL::DownloadResult result) {
    m_result = result;
    m_completed.Signal();
}

// Drops a failed attempt's partial answer so that the next attempt starts with the full limit.
void HttpPostCallback::ResetResponse() {
    m_response.clear();
    m_received = 0;
}
