// StreamingRequest: one make-local request for a byte range of a streamed
// file, counted by its creator, the queue and each of its queued writes;
// its completion callback learns the outcome when the last reference goes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/file/CompletionCallback.h"
#include "streaming/queue/StorageEntry.h"

namespace Korvanta::Streaming {

enum RequestStatus : int32_t {
    kRequestComplete = 1,
    kRequestMissing = 2,
    kRequestAbandoned = 3,
    kRequestFailed = 4,  // a fetch failed, or no storage entry
    kRequestWriteFailed = 5,
};

// Something a request keeps for whoever made it, destroyed with the request.
class RequestOwnedObject {
public:
    virtual ~RequestOwnedObject() = default;
};

class StreamingRequest {
public:
    // The status UpdateStatus gives; a missing range has one pending fetch step.
    static StreamingRequest* Create(uint32_t pathId, int64_t offset, int64_t length);

    // Status 4 without an entry or for a range outside the file's data; 1
    // when the range is local already; else 2 (also without a backing store).
    StreamingRequest& UpdateStatus();
    // The object held before is destroyed.
    void SetOwnedObject(std::unique_ptr<RequestOwnedObject> object) { m_owned = std::move(object); }

    void AddRef() { m_refCount.fetch_add(1, std::memory_order_acq_rel); }
    // The last release tells the callback success = (status 1).
    void Release();
    // A reference and a pending step for a queued write.
    void AddPending();
    // Ends one pending step and releases its reference; the last step
    // settles the status by the range and wakes the waiter.
    void CompleteStep(bool failed);
    // A previous callback is told failure; the new one gets a reference.
    void SetCompletionCallback(CompletionCallback* callback);

    // Wakes the waiter without ending anything.
    void Signal();
    // Waits up to the time for the request to end (no pending steps) or be
    // abandoned; true when it did.
    bool WaitFinished(uint64_t milliseconds);
    bool IsFinished() const { return m_pending.load(std::memory_order_acquire) <= 0; }
    // Marks it cancelled and abandoned (3) unless it has ended, and wakes the waiter.
    void Abandon();

    Storage::StorageEntry* Entry() const { return m_ref.Entry(); }
    uint32_t PathId() const { return m_ref.Id(); }
    int64_t Offset() const { return m_offset; }
    int64_t Length() const { return m_length; }
    int32_t Status() const { return m_status.load(std::memory_order_acquire); }
    void SetStatus(int32_t status) { m_status.store(status, std::memory_order_release); }
    bool IsCancelled() const { return m_cancelled.load(std::memory_order_acquire); }
    int32_t Priority() const { return m_priority; }
    void SetPriority(int32_t priority) { m_priority = priority; }
    int32_t PendingCount() const { return m_pending.load(std::memory_order_acquire); }

    // The queue's back-off after failed rounds.
    int32_t m_failedRounds = 0;
    uint64_t m_notBeforeMs = 0;

private:
    StreamingRequest() = default;
    ~StreamingRequest();

    bool IsRangeLocalNow();

    Storage::StorageRef m_ref;
    int64_t m_offset = 0;
    int64_t m_length = 0;
    std::atomic<int32_t> m_status{kRequestFailed};
    std::atomic<bool> m_cancelled{false};
    std::atomic<CompletionCallback*> m_callback{nullptr};
    int32_t m_priority = 0;
    std::atomic<int32_t> m_refCount{1};
    std::atomic<int32_t> m_pending{0};

    std::unique_ptr<RequestOwnedObject> m_owned;

    std::mutex m_eventMutex;
    std::condition_variable m_event;
    uint64_t m_signals = 0;
};

}  // namespace Korvanta::Streaming
