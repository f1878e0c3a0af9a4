// The make-local request's life: creation against its storage entry, the
// pending steps of fetches and writes, and its event.
#include "streaming/queue/StreamingRequest.h"

#include <chrono>

namespace Korvanta::Streaming {

StreamingRequest* StreamingRequest::Create(uint32_t pathId, int64_t offset, int64_t length) {
    auto* request = new StreamingRequest();
    request->m_offset = offset;
    request->m_length = length;
    // Find only: a request does not make an entry. Without one the ref stays empty and
    // UpdateStatus gives kRequestFailed.
    request->m_ref.Acquire(pathId, true);
    // With any other status the count stays 0, so IsFinished is true from the start and a wait
    // returns at once.
    if (request->UpdateStatus().Status() == kRequestMissing) {
        request->m_pending.store(1);
    }
    return request;
}

StreamingRequest& StreamingRequest::UpdateStatus() {
    Storage::StorageEntry* entry = m_ref.Entry();
    int32_t status = kRequestMissing;
    if (entry == nullptr) {
        status = kRequestFailed;
    } else {
        std::lock_guard<std::recursive_mutex> hold(Storage::StorageMutex());
        // Subtracting avoids the overflow that offset + length could give, and the earlier tests
        // keep the difference from being negative. With 100 bytes of data, offset 90 and length 20
        // fail because 20 > 10, while offset 100 with length 0 passes.
        if (m_offset < 0 || m_length < 0 || m_offset > entry->m_dataSize ||
            m_length > entry->m_dataSize - m_offset) {
            status = kRequestFailed;
        } else if (IsRangeLocalNow()) {
            status = kRequestComplete;
        }
    }
    SetStatus(status);
    return *this;
}

StreamingRequest::~StreamingRequest() = default;

bool StreamingRequest::IsRangeLocalNow() {
    Storage::StorageEntry* entry = m_ref.Entry();
    return entry != nullptr && entry->IsRangeLocal(m_offset, m_length);
}

void StreamingRequest::Release() {
    if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return;
    }
    if (CompletionCallback* callback = m_callback.exchange(nullptr)) {
        callback->m_success.store(Status() == kRequestComplete ? 1 : 0);
        callback->Release();
    }
    delete this;
}

void StreamingRequest::AddPending() {
    // The reference is paired with the Release in CompleteStep. The first step set in Create adds
    // none, so whoever ends it gives up a reference already held.
    AddRef();
    m_pending.fetch_add(1, std::memory_order_acq_rel);
}

void StreamingRequest::CompleteStep(bool failed) {
    if (failed) {
        SetStatus(kRequestWriteFailed);
    }
    // fetch_sub returns the count before the step: with three steps pending the calls see 3, 2 and
    // 1, and the one seeing 1 settles the request. A range that is local by then overrides an
    // earlier write failure; otherwise the status stands.
    if (m_pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        if (IsRangeLocalNow()) {
            SetStatus(kRequestComplete);
        }
        Signal();
    }
    // Comes last because it may delete the request.
    Release();
}

void StreamingRequest::SetCompletionCallback(CompletionCallback* callback) {
    if (callback != nullptr) {
        callback->AddRef();
    }
    if (CompletionCallback* previous = m_callback.exchange(callback)) {
        previous->m_success.store(0);
        previous->Release();
    }
}

void StreamingRequest::Signal() {
    // The counters and flags change outside this mutex; taking it before notifying keeps a wake
    // from being lost between the waiter's test and its sleep.
    std::lock_guard<std::mutex> hold(m_eventMutex);
    ++m_signals;
    m_event.notify_all();
}

bool StreamingRequest::WaitFinished(uint64_t milliseconds) {
    std::unique_lock<std::mutex> hold(m_eventMutex);
    return m_event.wait_for(hold, std::chrono::milliseconds(milliseconds),
                            [this] { return IsFinished() || IsCancelled(); });
}

void StreamingRequest::Abandon() {
    m_cancelled.store(true, std::memory_order_release);
    int32_t expected = kRequestMissing;
    // Only a missing or failed request becomes abandoned; complete and write-failed statuses stay.
    // The cancelled flag is set in every case, so a waiter returns regardless. A failed exchange
    // overwrites expected, hence the new value before the second try.
    if (!m_status.compare_exchange_strong(expected, kRequestAbandoned)) {
        expected = kRequestFailed;
        m_status.compare_exchange_strong(expected, kRequestAbandoned);
    }
    Signal();
}

}  // namespace Korvanta::Streaming
