// Korvanta::Streaming::CompletionCallback: the counted completion notice of
// an asynchronous make-local request. Every holder takes and releases its
// own reference; the release that takes the count from 1 to 0 runs
// OnComplete, on whichever thread that is.
#pragma once

#include <atomic>
#include <cstdint>

namespace Korvanta::Streaming {

class CompletionCallback {
public:
    CompletionCallback() = default;
    CompletionCallback(const CompletionCallback&) = delete;
    CompletionCallback& operator=(const CompletionCallback&) = delete;
    virtual ~CompletionCallback() = default;

    // Runs once, after the last reference is released. It may delete the
    // callback; nothing touches it afterwards.
    virtual void OnComplete() = 0;

    // Answers the new count.
    int32_t AddRef() { return m_refCount.fetch_add(1, std::memory_order_acq_rel) + 1; }
    // Answers the new count; 0 means OnComplete has run. Set m_success
    // before releasing.
    int32_t Release() {
        const int32_t now = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (now == 0) {
            OnComplete();
        }
        return now;
    }
    int32_t RefCount() const { return m_refCount.load(std::memory_order_acquire); }

    // Written by holders before their release; the release ordering makes
    // every write visible to OnComplete.
    std::atomic<uint8_t> m_success{1};

private:
    std::atomic<int32_t> m_refCount{0};
};

}  // namespace Korvanta::Streaming
