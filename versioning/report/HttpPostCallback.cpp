// The POST callback's body and completion.
#include "versioning/report/HttpPostCallback.h"

HttpPostCallback::HttpPostCallback(const std::string& postData, size_t responseCapacity)
    : m_postData(postData) {
    m_completed.Create();
    m_response.reserve(responseCapacity);
}

bool HttpPostCallback::OnData(const uint8_t* data, int32_t length) {
    if (length > 0) {
        // The answer is small text; one larger than the in-memory cap is cut off.
        if (m_response.size() + size_t(length) > Korvanta::URL::kMaxInMemoryBody) {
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

void HttpPostCallback::ResetResponse() {
    m_response.clear();
    m_received = 0;
}
