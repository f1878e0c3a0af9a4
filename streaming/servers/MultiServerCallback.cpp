// The wrapper's slots: the questions of the request are asked on the walk's
// thread before it starts; the events come on the download thread and are
// forwarded under the forwarding lock, so a detached attempt is silent.
#include "streaming/servers/MultiServerCallback.h"

#include <chrono>
#include <mutex>

#include "core/lock/Atomic.h"
#include "core/time/Time.h"
#include "streaming/servers/ServerList.h"

namespace Korvanta::URL {

MultiServerCallback::MultiServerCallback(DownloadCallback* wrapped, const std::string& server,
                                         ServerList* list, bool mayHandOver)
    : m_wrapped(wrapped),
      m_server(server),
      m_list(list),
      m_start(Time::GetNanoseconds()),
      m_mayHandOver(mayHandOver) {
    // Held for the wrapper's whole life, since the events report to the list even after the
    // attempt is detached.
    m_list->AddRef();
}

bool MultiServerCallback::HandedOver() {
    std::lock_guard<Lock::RecursiveMutex> hold(m_forwardLock);
    return m_handedOver;
}

MultiServerCallback::~MultiServerCallback() {
    m_list->Release();
}

void MultiServerCallback::Release() {
    if (Lock::AtomicDecrement(&m_count) == 0) {
        delete this;
    }
}

uint64_t MultiServerCallback::Elapsed() const {
    // The added 1 keeps two equal clock readings from giving 0: start 500 and now 500 yield 1.
    return Time::GetNanoseconds() - m_start + 1;
}

void MultiServerCallback::SignalFirstResponse() {
    // This mutex is separate from the forwarding lock, so a thread waiting for the first response
    // does not block the events. The flag is not cleared here, so a later wait returns at once.
    std::lock_guard<std::mutex> signalling(m_firstResponseMutex);
    m_firstResponse = true;
    m_firstResponseChanged.notify_all();
}

// False means the time ran out. True covers an answer, a forwarded end and a handed-over failure
// alike; HandedOver tells the last one apart.
bool MultiServerCallback::WaitForFirstResponse(uint32_t ms) {
    std::unique_lock<std::mutex> hold(m_firstResponseMutex);
    return m_firstResponseChanged.wait_for(hold, std::chrono::milliseconds(ms),
                                           [this] { return m_firstResponse; });
}

bool MultiServerCallback::DetachUnlessAnswered() {
    // Test and detach happen under the lock that OnResponseOk and OnFinished take to set
    // m_answered. Either the answer came first and the attempt is kept, or it is detached and
    // later events are dropped; none is halfway through forwarding when this returns true.
    std::lock_guard<Lock::RecursiveMutex> hold(m_forwardLock);
    if (m_answered) {
        return false;
    }
    m_attached.store(false, std::memory_order_release);
    return true;
}

const char* MultiServerCallback::GetIfModifiedSince() {
    return IsAttached() ? m_wrapped->GetIfModifiedSince() : nullptr;
}

bool MultiServerCallback::WantsBody() {
    return IsAttached() ? m_wrapped->WantsBody() : false;
}

void MultiServerCallback::OnLastModified(const char* value) {
    std::lock_guard<Lock::RecursiveMutex> hold(m_forwardLock);
    if (IsAttached()) {
        m_wrapped->OnLastModified(value);
    }
}

void MultiServerCallback::OnContentRange(const char* value) {
    std::lock_guard<Lock::RecursiveMutex> hold(m_forwardLock);
    if (IsAttached()) {
        m_wrapped->OnContentRange(value);
    }
}

void MultiServerCallback::OnContentLength(int64_t length) {
    std::lock_guard<Lock::RecursiveMutex> hold(m_forwardLock);
    if (IsAttached()) {
        m_wrapped->OnContentLength(length);
    }
}

void MultiServerCallback::OnResponseOk() {
    // Recorded before the attached test, so a detached attempt still gives the list its response
    // time.
    m_list->RecordFirstResponse(m_server, Elapsed());
    std::lock_guard<Lock::RecursiveMutex> hold(m_forwardLock);
    m_answered = true;
    if (IsAttached()) {
        SignalFirstResponse();
        // The held code goes out ahead of the OK so the wrapped callback learns them in that
        // order. Zero means none is held, and clearing it keeps OnFinished from forwarding it
        // again.
        if (m_heldStatus != 0) {
            m_wrapped->OnStatusCode(m_heldStatus);
            m_heldStatus = 0;
        }
        m_okForwarded = true;
        m_wrapped->OnResponseOk();
    }
}

void MultiServerCallback::OnStatusCode(int32_t status) {
    std::lock_guard<Lock::RecursiveMutex> hold(m_forwardLock);
    if (!IsAttached()) {
        return;
    }
    // An attempt that may still be handed over must not show its status yet. If 503 arrives and
    // the attempt then ends in a server failure, the 503 is dropped unseen; on another end
    // OnFinished forwards it. A second status before the OK replaces the first. Once the OK has
    // been forwarded, codes pass straight through.
    if (m_mayHandOver && !m_okForwarded) {
        m_heldStatus = status;  // forwarded with the answer it belongs to
        return;
    }
    m_wrapped->OnStatusCode(status);
}

uint32_t MultiServerCallback::GetTimeoutMs() {
    return IsAttached() ? m_wrapped->GetTimeoutMs() : 60000;
}

ByteRange MultiServerCallback::GetRange() {
    return IsAttached() ? m_wrapped->GetRange() : ByteRange{-1, -1};
}

const char* MultiServerCallback::GetAuthorization() {
    return IsAttached() ? m_wrapped->GetAuthorization() : nullptr;
}

const HeaderMap* MultiServerCallback::GetHeaders() {
    return IsAttached() ? m_wrapped->GetHeaders() : nullptr;
}

bool MultiServerCallback::ShouldStop() {
    std::lock_guard<Lock::RecursiveMutex> hold(m_forwardLock);
    // A detached attempt answers true here and false in OnData, whatever the wrapped callback
    // would say.
    return IsAttached() ? m_wrapped->ShouldStop() : true;
}

void MultiServerCallback::WaitForCompletion() {
    // Not under the forwarding lock: the caller's wait ends only when
    // OnFinished has been forwarded.
    if (IsAttached()) {
        m_wrapped->WaitForCompletion();
    }
}

const char* MultiServerCallback::GetPostData() {
    return IsAttached() ? m_wrapped->GetPostData() : nullptr;
}

const char* MultiServerCallback::GetContentType() {
    return IsAttached() ? m_wrapped->GetContentType() : nullptr;
}

const char* MultiServerCallback::GetMethod() {
    return IsAttached() ? m_wrapped->GetMethod() : DownloadCallback::GetMethod();
}

bool MultiServerCallback::ReservedFlag() {
    return IsAttached() ? m_wrapped->ReservedFlag() : true;
}

CookiePair MultiServerCallback::GetCookie() {
    return IsAttached() ? m_wrapped->GetCookie() : CookiePair{nullptr, nullptr};
}

bool MultiServerCallback::DisableCookieHandling() {
    return IsAttached() ? m_wrapped->DisableCookieHandling() : true;
}

bool MultiServerCallback::OnData(const uint8_t* data, int32_t length) {
    // A negative length cast to unsigned would add a huge number, so only positive ones count.
    // Bytes arriving after a detach are counted too and reach the list in OnFinished.
    if (length > 0) {
        m_bytes.fetch_add(static_cast<uint64_t>(length), std::memory_order_relaxed);
    }
    std::lock_guard<Lock::RecursiveMutex> hold(m_forwardLock);
    return IsAttached() ? m_wrapped->OnData(data, length) : false;
}

void MultiServerCallback::OnFinished(DownloadResult result) {
    // Recording comes before Rerank so the new order includes this result, and both come before
    // the signal so a walk woken by it finds the list updated.
    m_list->RecordFinished(m_server, result, m_bytes.load(std::memory_order_relaxed), Elapsed());
    m_list->Rerank();
    {
        std::lock_guard<Lock::RecursiveMutex> hold(m_forwardLock);
        m_answered = true;
        // A handover needs all four: still attached, allowed to, no OK forwarded and a server
        // failure. After a forwarded OK the caller has already seen this answer, so the same
        // failure goes to it through OnFinished instead.
        if (IsAttached() && m_mayHandOver && !m_okForwarded && IsServerFailure(result)) {
            // The caller hears nothing of it: the walk goes on at once.
            m_handedOver = true;
            // Detached before the signal, so any later event of this attempt stays silent while
            // the walk goes on.
            m_attached.store(false, std::memory_order_release);
            SignalFirstResponse();
        } else if (IsAttached()) {
            // Reached with a code still held when the attempt ended without an OK and was not
            // handed over; the caller gets the code before the result.
            if (m_heldStatus != 0) {
                m_wrapped->OnStatusCode(m_heldStatus);
                m_heldStatus = 0;
            }
            m_wrapped->OnFinished(result);
            // Signalled after forwarding, so a woken waiter finds the result already delivered.
            SignalFirstResponse();
        }
    }
    // Outside the block because this may delete the object, and the forwarding lock is a member
    // that must be unlocked first.
    Release();
}

}  // namespace Korvanta::URL
