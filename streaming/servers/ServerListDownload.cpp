// The walk of ServerList::DownloadURL. It copies the server order when it
// starts and holds the list mutex only to read and count, never across a
// wait, so the wrappers' first responses can arrive while it waits.
#include <mutex>
#include <string>
#include <vector>

#include "streaming/servers/MultiServerCallback.h"
#include "streaming/servers/ServerList.h"
#include "streaming/url/DownloadURL.h"

namespace Korvanta::URL {

bool ServerList::DownloadURL(const char* path, DownloadCallback* callback, uint32_t waitMs) {
    std::vector<std::string> order;
    {
        std::lock_guard<Lock::RecursiveMutex> hold(m_mutex);
        for (const auto& entry : m_entries) {
            order.push_back(entry.url);
        }
    }
    return DownloadURL(path, callback, waitMs, order);
}

bool ServerList::DownloadURL(const char* path, DownloadCallback* callback, uint32_t waitMs,
                             const std::vector<std::string>& servers, std::string* last) {
    AddRef();
    const std::vector<std::string> order = servers;
    {
        std::lock_guard<Lock::RecursiveMutex> hold(m_mutex);
        if (!order.empty()) {
            SetLatencyLimit(static_cast<double>(waitMs));
            RecordAttempt(order.front());
        }
    }
    if (order.empty()) {
        Release();
        return false;
    }

    const std::string tail = path != nullptr ? path : "";
    auto* wrapper = new MultiServerCallback(callback, order.front(), this, order.size() > 1);
    bool result = false;
    size_t current = 0;  // the server of the wrapper
    for (size_t next = 1;; ++next) {
        std::string url = order[next - 1] + tail;
        result = URL::DownloadURL(url.c_str(), wrapper);
        if (!result) {
            wrapper->Release();  // no OnFinished will come for this attempt
        }
        if (next == order.size()) {
            break;  // the last server gets no wait, and its failure is the caller's
        }
        // A server that could not be asked, or that failed before it
        // answered, is left at once; one that is slow to answer after the wait.
        bool moveOn = !result;
        if (result && wrapper->WaitForFirstResponse(waitMs)) {
            moveOn = wrapper->HandedOver();
        } else if (result) {
            // The wait ran out; it may have answered since. Once detached,
            // none of its bytes reach the caller.
            moveOn = wrapper->DetachUnlessAnswered();
            if (moveOn) {
                RecordSlow(order[next - 1]);
            } else {
                moveOn = wrapper->HandedOver();
            }
        }
        if (!moveOn) {
            break;
        }
        wrapper->Release();
        wrapper = new MultiServerCallback(callback, order[next], this, next + 1 < order.size());
        RecordAttempt(order[next]);
        current = next;
    }
    if (last != nullptr) {
        *last = order[current];
    }

    if (result && wrapper->IsAttached() && callback->IsSynchronous()) {
        wrapper->WaitForCompletion();
    }
    wrapper->Release();
    Rerank();
    Release();
    return result;
}

}  // namespace Korvanta::URL
