// Korvanta::URL::MultiServerCallback: one attempt of a server-list walk on
// one server. It measures the server, and forwards the events to the
// caller's callback only while it is the attempt the caller listens to.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/lock/Mutex.h"
#include "streaming/Streaming.h"

namespace Korvanta::URL {

class ServerList;

class MultiServerCallback : public DownloadCallback {
public:
    // Two references: the request in flight's and the walk's. Takes a
    // reference on the list. With mayHandOver (a server follows in the
    // walk), a failure before any 2xx answer is not the caller's: the
    // attempt hands the walk to the next server instead.
    MultiServerCallback(DownloadCallback* wrapped, const std::string& server, ServerList* list,
                        bool mayHandOver = false);

    // Waits up to ms for the first 2xx response or the end of the request.
    bool WaitForFirstResponse(uint32_t ms);
    // Detaches the attempt unless it has answered meanwhile; true when it
    // was detached. Taken under the forwarding lock, so once it answers
    // true no further event of this attempt reaches the caller.
    bool DetachUnlessAnswered();
    bool IsAttached() const { return m_attached.load(std::memory_order_acquire); }
    // Whether the attempt failed and left the caller to the next server.
    bool HandedOver();
    void Release();

    const char* GetIfModifiedSince() override;
    bool WantsBody() override;
    void OnLastModified(const char* value) override;
    void OnContentLength(int64_t length) override;
    void OnContentRange(const char* value) override;
    void OnResponseOk() override;
    void OnStatusCode(int32_t status) override;
    uint32_t GetTimeoutMs() override;
    ByteRange GetRange() override;
    const char* GetAuthorization() override;
    const HeaderMap* GetHeaders() override;
    bool ShouldStop() override;
    bool IsSynchronous() override { return false; }
    void WaitForCompletion() override;
    const char* GetPostData() override;
    const char* GetContentType() override;
    const char* GetMethod() override;
    bool ReservedFlag() override;
    CookiePair GetCookie() override;
    bool DisableCookieHandling() override;
    bool OnData(const uint8_t* data, int32_t length) override;
    void OnFinished(DownloadResult result) override;

private:
    ~MultiServerCallback() override;
    uint64_t Elapsed() const;
    void SignalFirstResponse();

    DownloadCallback* m_wrapped;  // not owned
    // The first 2xx answer, waited for by the walk: made for every attempt,
    // so a flag and a condition rather than a named semaphore, and the
    // wait ends the moment it comes.
    std::mutex m_firstResponseMutex;
    std::condition_variable m_firstResponseChanged;
    bool m_firstResponse = false;
    std::atomic<bool> m_attached{true};
    std::atomic<int32_t> m_count{2};
    std::string m_server;
    ServerList* m_list;
    uint64_t m_start;
    std::atomic<uint64_t> m_bytes{0};
    // Held while an event is forwarded and while the walk detaches.
    Lock::RecursiveMutex m_forwardLock;
    bool m_answered = false;  // under m_forwardLock
    const bool m_mayHandOver;
    // Under m_forwardLock: a 2xx answer reached the caller; a status kept
    // back until the attempt is known not to hand over; the hand-over.
    bool m_okForwarded = false;
    int32_t m_heldStatus = 0;
    bool m_handedOver = false;
};

}  // namespace Korvanta::URL
