// The streaming request queue: IQueue, the interface streaming serves
// make-local requests through, and BasicQueue, served by one
// "StreamingProcessThread" that fetches one missing run per request per turn.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "streaming/queue/StreamingRequest.h"

namespace Korvanta::Streaming {

class IQueue {
public:
    virtual ~IQueue() = default;
    virtual void Enqueue(StreamingRequest* request) = 0;
    virtual void Complete(StreamingRequest* request) = 0;
    virtual void Reject(StreamingRequest* request) = 0;
    virtual bool Start(bool paused) = 0;
    virtual void Stop() = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    virtual void ProcessAll() = 0;
};

using QueueClock = uint64_t (*)();

// A failed fetch round waits first, doubling to the cap, before the
// request's next turn; after the rounds it is given up (status 4).
struct QueueSettings {
    uint64_t m_backoffFirstMs = 100;
    uint64_t m_backoffMaxMs = 5000;
    int32_t m_maxFailedRounds = 8;
    // How long the thread sleeps when every request waits for its writes.
    uint64_t m_pendingWaitMs = 2;
    QueueClock m_clock = nullptr;  // null: the monotonic clock
};

void SetQueueSettings(const QueueSettings& settings);
QueueSettings GetQueueSettings();

class BasicQueue : public IQueue {
public:
    BasicQueue() = default;
    ~BasicQueue() override;
    BasicQueue(const BasicQueue&) = delete;
    BasicQueue& operator=(const BasicQueue&) = delete;

    void Enqueue(StreamingRequest* request) override;
    void Complete(StreamingRequest* request) override;
    void Reject(StreamingRequest* request) override;
    bool Start(bool paused) override;
    // Joins the thread; each queued request is abandoned (its waiter woken)
    // and released.
    void Stop() override;
    void Pause() override;
    void Resume() override;
    void ProcessAll() override;

    size_t QueuedCount();
    // Makes the context when there is none and starts its thread when it
    // is not running; false when the thread cannot be made.
    bool StartStreamingQueueThread();

private:
    enum class Served { kNone, kProgress, kWaiting, kFailed };

    struct Context {
        std::deque<StreamingRequest*> requests;
        bool paused = false;
        bool stop = false;
        bool signalled = false;
        std::condition_variable_any event;
        std::thread thread;
        bool running = false;
        std::recursive_mutex mutex;
    };

    // Frees the context; the requests still in it are not released.
    static void DestroyContext(Context* context);
    // Takes every queued request out, abandons it (its waiter learns that
    // nothing will serve it) and releases it.
    static void AbandonQueued(Context* context);

    void ThreadMain();
    bool WaitForWork(uint64_t sleepMs);
    // One turn of the head request; the context mutex is not held while it
    // is fetched.
    Served ServeOne(bool honourBackoff);

    std::recursive_mutex m_mutex;  // before the context's mutex
    Context* m_context = nullptr;
};

// The process-wide queue, made and started (not paused) on the first call.
bool StartStreamingQueue();
BasicQueue* GetProcessQueue();

}  // namespace Korvanta::Streaming
