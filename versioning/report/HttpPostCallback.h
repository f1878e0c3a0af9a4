// HttpPostCallback: the synchronous POST of a text body whose answer is kept
// in memory, used for the version report.
#pragma once

#include <cstdint>
#include <string>

#include "core/lock/Event.h"
#include "streaming/Streaming.h"

class HttpPostCallback : public Korvanta::URL::DownloadCallback {
public:
    // The service answers a few lines per component; a longer answer ends
    // the attempt as soon as it outgrows this, so a runaway peer costs
    // little per attempt.
    static constexpr size_t kMaxResponseLength = 64 * 1024;

    HttpPostCallback(const std::string& postData, size_t responseCapacity);
    ~HttpPostCallback() override = default;

    bool WantsBody() override { return true; }
    uint32_t GetTimeoutMs() override { return m_timeoutMs; }
    bool IsSynchronous() override { return true; }
    size_t GetMaxBodyLength() override { return kMaxResponseLength; }
    void WaitForCompletion() override { m_completed.Wait(); }
    const char* GetPostData() override { return m_postData.c_str(); }
    bool OnData(const uint8_t* data, int32_t length) override;
    void OnFinished(Korvanta::URL::DownloadResult result) override;
    void SetTimeoutMs(uint32_t milliseconds) { m_timeoutMs = milliseconds; }
    const char* GetDefaultContentType() { return "text/html"; }

    void ResetResponse();
    const std::string& Response() const { return m_response; }
    int32_t ReceivedBytes() const { return m_received; }
    Korvanta::URL::DownloadResult Result() const { return m_result; }

private:
    Korvanta::Lock::Event m_completed;
    std::string m_response;
    int32_t m_received = 0;
    Korvanta::URL::DownloadResult m_result = Korvanta::URL::DownloadResult::Success;
    uint32_t m_timeoutMs = 15000;
    std::string m_postData;
};
