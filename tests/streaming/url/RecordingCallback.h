// A download callback for tests: its answers are plain fields set by the
// test, and it records every event it hears, in order, until OnFinished.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "streaming/Streaming.h"


namespace KvTest {

// Answers DownloadURL's questions from public fields and records the events it is told of, so a
// test can compare them after the end. The fields are read without a lock and must be set before
// the request starts. The recorded state is guarded by m_lock, since events may come from another
// thread. WaitFinished blocks until OnFinished has been called, and the getters then return
// copies.
class RecordingCallback : public Korvanta::URL::DownloadCallback {
public:
    using Result = Korvanta::URL::DownloadResult;

    // Answers.
    bool synchronous = false;
    bool wantsBody = true;
    const char* postData = nullptr;
    const char* method = nullptr;  // null: the default rule
    const char* contentType = nullptr;
    const char* ifModifiedSince = nullptr;
    const char* authorization = nullptr;
    Korvanta::URL::ByteRange range{-1, -1};
    Korvanta::URL::CookiePair cookie{nullptr, nullptr};
    bool disableCookies = false;
    uint32_t timeoutMs = 60000;
    // While false, GetHeaders returns null even if headers has entries.
    bool useHeaders = false;
    Korvanta::URL::HeaderMap headers;
    // With -1 it never stops; 0 would stop before the first chunk.
    int stopAfterChunks = -1;  // ShouldStop answers true once this many chunks came
    bool refuseData = false;
    size_t maxBodyLength = Korvanta::URL::kMaxInMemoryBody;

    const char* GetIfModifiedSince() override { return ifModifiedSince; }
    bool WantsBody() override { return wantsBody; }
    void OnLastModified(const char* value) override { Record("last-modified " + std::string(value)); }
    void OnContentLength(int64_t length) override { Record("length " + std::to_string(length)); }
    void OnResponseOk() override { Record("ok"); }
    void OnStatusCode(int32_t status) override { Record("status " + std::to_string(status)); }
    uint32_t GetTimeoutMs() override { return timeoutMs; }
    Korvanta::URL::ByteRange GetRange() override { return range; }
    const char* GetAuthorization() override { return authorization; }
    const Korvanta::URL::HeaderMap* GetHeaders() override { return useHeaders ? &headers : nullptr; }
    bool ShouldStop() override {
        std::lock_guard<std::mutex> hold(m_lock);
        return stopAfterChunks >= 0 && m_chunks >= stopAfterChunks;
    }
    bool IsSynchronous() override { return synchronous; }
    size_t GetMaxBodyLength() override { return maxBodyLength; }
    // Drops the answer of WaitFinished, so it also returns when the bound passes without an end.
    void WaitForCompletion() override { WaitFinished(); }
    const char* GetPostData() override { return postData; }
    const char* GetContentType() override { return contentType; }
    const char* GetMethod() override { return method != nullptr ? method : DownloadCallback::GetMethod(); }
    Korvanta::URL::CookiePair GetCookie() override { return cookie; }
    bool DisableCookieHandling() override { return disableCookies; }

    // Counts and keeps the chunk before answering, so a refused chunk still shows in Body and in
    // ShouldStop.
    bool OnData(const uint8_t* data, int32_t length) override {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_chunks;
        m_body.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
        // Chunks in a row become one "data" event, because how the network splits a body varies
        // from run to run.
        if (m_events.empty() || m_events.back() != "data") {
            m_events.push_back("data");
        }
        return !refuseData;
    }

    void OnFinished(Result result) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_events.push_back("finished " + std::to_string(static_cast<int>(result)));
        m_result = result;
        // Counted and not just flagged, so that a test can notice a second end.
        ++m_finishedCount;
        m_changed.notify_all();
    }

    // Bounded, so a lost event fails the test instead of hanging it.
    bool WaitFinished(std::chrono::milliseconds bound = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> hold(m_lock);
        // The predicate is checked before sleeping, so an end that came before the call is not
        // missed.
        return m_changed.wait_for(hold, bound, [this] { return m_finishedCount > 0; });
    }

    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_events;
    }
    std::string Body() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_body;
    }
    // Failed is also the value before the end, so wait for the end before reading it.
    Result FinalResult() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_result;
    }
    int FinishedCount() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_finishedCount;
    }

private:
    // For events that do not hold m_lock yet. OnData and OnFinished add to m_events themselves, as
    // locking the mutex a second time on the same thread is undefined.
    void Record(std::string event) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_events.push_back(std::move(event));
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
    std::string m_body;
    int m_chunks = 0;
    int m_finishedCount = 0;
    Result m_result = Result::Failed;
};

}  // namespace KvTest
