// BasicQueue: requests served in turns by "StreamingProcessThread"; a
// request with more to fetch or with a failed round goes to the tail so
// that files take turns, and failed rounds back off and are bounded.
#include "streaming/queue/BasicQueue.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace Korvanta::Streaming {

namespace {

// Feeds queued requests one at a time to the storage layer's fetch, either from a worker thread or
// from a caller that drains the queue in place. Enqueue takes a reference and wakes the worker; a
// turn pops the head and ends by requeuing, completing or releasing it. The deque, the thread and
// its flags live in a heap context with its own mutex, taken after m_mutex where both are held.
// Settings are process-wide and are copied out under a separate mutex, so a turn works with one
// consistent set.
std::mutex g_settingsMutex;
QueueSettings g_settings;

uint64_t NowMs(const QueueSettings& settings) {
    if (settings.m_clock != nullptr) {
        return settings.m_clock();
    }
    // The steady clock does not follow changes to the wall clock, so a back-off keeps its length.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

void SetQueueSettings(const QueueSettings& settings) {
    std::lock_guard<std::mutex> hold(g_settingsMutex);
    g_settings = settings;
}

QueueSettings GetQueueSettings() {
    std::lock_guard<std::mutex> hold(g_settingsMutex);
    return g_settings;
}

BasicQueue::~BasicQueue() {
    // The worker uses the context, so it must be joined before the context is freed.
    Stop();
    DestroyContext(m_context);
}

void BasicQueue::DestroyContext(Context* context) {
    delete context;
}

void BasicQueue::AbandonQueued(Context* context) {
    std::deque<StreamingRequest*> left;
    {
        std::lock_guard<std::recursive_mutex> hold(context->mutex);
        // Swapped out under the lock so that Abandon and Release run without the context mutex.
        left.swap(context->requests);
    }
    for (StreamingRequest* request : left) {
        // Comes before Release, which may drop the last reference.
        request->Abandon();
        request->Release();
    }
}

void BasicQueue::Enqueue(StreamingRequest* request) {
    // This reference belongs to the queue until the request is completed, released or abandoned.
    request->AddRef();
    std::lock_guard<std::recursive_mutex> queue(m_mutex);
    if (m_context == nullptr) {
        m_context = new Context();
    }
    std::lock_guard<std::recursive_mutex> hold(m_context->mutex);
    m_context->requests.push_back(request);
    // A paused queue gets no signal here; Resume sends one for whatever has gathered.
    if (!m_context->paused) {
        m_context->signalled = true;
        m_context->event.notify_all();
    }
}

void BasicQueue::Complete(StreamingRequest* request) {
    request->AddRef();
    request->Release();
}

void BasicQueue::Reject(StreamingRequest* request) {
    request->AddRef();
    request->Release();
}

bool BasicQueue::StartStreamingQueueThread() {
    std::lock_guard<std::recursive_mutex> queue(m_mutex);
    if (m_context == nullptr) {
        m_context = new Context();
    }
    Context* context = m_context;
    if (context->running) {
        return true;
    }
    // Assigning to a std::thread that is still joinable would terminate the process.
    if (context->thread.joinable()) {
        context->thread.join();
    }
    // Cleared before the thread exists, since a worker that finds stop set leaves at once.
    context->stop = false;
    context->running = true;
    try {
        context->thread = std::thread(&BasicQueue::ThreadMain, this);
    } catch (const std::system_error&) {
        // Without "StreamingProcessThread" the queue holds no context;
        // what was queued before would otherwise wait for nothing.
        AbandonQueued(context);
        DestroyContext(context);
        // Makes the next Enqueue or start build a new context instead of using the freed one.
        m_context = nullptr;
        return false;
    }
    return true;
}

bool BasicQueue::Start(bool paused) {
    std::lock_guard<std::recursive_mutex> queue(m_mutex);
    if (!StartStreamingQueueThread()) {
        return false;
    }
    Context* context = m_context;
    std::lock_guard<std::recursive_mutex> hold(context->mutex);
    context->paused = paused;
    if (!paused) {
        // Wakes the worker for requests that were queued before the start.
        context->signalled = true;
        context->event.notify_all();
    }
    return true;
}

void BasicQueue::Stop() {
    std::lock_guard<std::recursive_mutex> queue(m_mutex);
    Context* context = m_context;
    if (context == nullptr) {
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> hold(context->mutex);
        // Set under the context mutex, so the worker cannot miss it between testing the flag and
        // going to wait.
        context->stop = true;
        context->event.notify_all();
    }
    if (context->thread.joinable()) {
        // m_mutex is held during the join, so code run by the worker must not wait for it.
        // WaitForWork and ServeOne take just the context mutex.
        context->thread.join();
    }
    context->running = false;
    // Done after the join, because a turn in progress may still put its request back. The context
    // itself stays for a later start.
    AbandonQueued(context);
}

void BasicQueue::Pause() {
    std::lock_guard<std::recursive_mutex> queue(m_mutex);
    if (m_context != nullptr) {
        std::lock_guard<std::recursive_mutex> hold(m_context->mutex);
        // A turn already under way goes on; the worker sees the flag the next time it looks for
        // work.
        m_context->paused = true;
    }
}

void BasicQueue::Resume() {
    std::lock_guard<std::recursive_mutex> queue(m_mutex);
    if (m_context != nullptr) {
        std::lock_guard<std::recursive_mutex> hold(m_context->mutex);
        m_context->paused = false;
        m_context->signalled = true;
        m_context->event.notify_all();
    }
}

size_t BasicQueue::QueuedCount() {
    std::lock_guard<std::recursive_mutex> queue(m_mutex);
    if (m_context == nullptr) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> hold(m_context->mutex);
    // A request whose turn is running is out of the deque and is not counted.
    return m_context->requests.size();
}

void BasicQueue::ProcessAll() {
    {
        std::lock_guard<std::recursive_mutex> queue(m_mutex);
        if (m_context == nullptr) {
            return;
        }
    }
    // Failures back off only on the thread; here every turn is taken at once.
    while (true) {
        const Served served = ServeOne(false);
        // A failed round ends the call. kWaiting goes round again, so the call also waits for
        // blocks that are still being written.
        if (served == Served::kNone || served == Served::kFailed) {
            return;
        }
    }
}

bool BasicQueue::WaitForWork(uint64_t sleepMs) {
    Context* context = m_context;
    std::unique_lock<std::recursive_mutex> hold(context->mutex);
    // Without a sleep asked for, an idle queue waits for a signal (checking
    // the stop flag now and then) rather than spinning.
    const auto slice = std::chrono::milliseconds(sleepMs == 0 ? 100 : std::min<uint64_t>(sleepMs, 100));
    while (!context->stop) {
        // With no sleep asked for, work already in the queue needs no signal.
        if (!context->paused && !context->requests.empty() && sleepMs == 0) {
            return true;
        }
        context->event.wait_for(hold, slice, [context] { return context->stop || context->signalled; });
        const bool signalled = context->signalled;
        // The signal is used up here; one sent later sets it again for the next wait.
        context->signalled = false;
        // A sleep lasts one slice at most: with sleepMs 250 the wait is 100 ms, and then a turn is
        // taken if there is work.
        if (!context->paused && !context->requests.empty() && (signalled || sleepMs != 0)) {
            return !context->stop;
        }
    }
    return false;
}

void BasicQueue::ThreadMain() {
    // Linux allows 15 characters and a NUL, which is why the name is cut.
    pthread_setname_np(pthread_self(), "StreamingProces");
    uint64_t sleepMs = 0;
    size_t idleTurns = 0;
    while (WaitForWork(sleepMs)) {
        const Served served = ServeOne(true);
        size_t queued = 0;
        {
            std::lock_guard<std::recursive_mutex> hold(m_context->mutex);
            queued = m_context->requests.size();
        }
        // Once every queued request has had a turn without progress, sleep
        // a little instead of spinning.
        idleTurns = served == Served::kProgress ? 0 : idleTurns + 1;
        // With three requests all waiting, the third idle turn brings the count to 3 and starts
        // the sleep. The minimum of 1 matters because 0 means no sleep to WaitForWork.
        sleepMs = (queued != 0 && idleTurns >= queued)
                      ? std::max<uint64_t>(GetQueueSettings().m_pendingWaitMs, 1)
                      : 0;
        if (sleepMs != 0) {
            idleTurns = 0;
        }
    }
}

// The popped request carries the queue's reference, so each way out must requeue it, release it or
// let CompleteStep take that reference.
BasicQueue::Served BasicQueue::ServeOne(bool honourBackoff) {
    Context* context = m_context;
    StreamingRequest* request = nullptr;
    {
        std::lock_guard<std::recursive_mutex> hold(context->mutex);
        if (context->requests.empty()) {
            return Served::kNone;
        }
        request = context->requests.front();
        context->requests.pop_front();
    }
    const QueueSettings settings = GetQueueSettings();
    auto requeue = [context, request] {
        std::lock_guard<std::recursive_mutex> hold(context->mutex);
        context->requests.push_back(request);
    };
    if (request->IsCancelled()) {
        request->Release();
        return Served::kProgress;
    }
    if (honourBackoff && request->m_notBeforeMs > NowMs(settings)) {
        requeue();
        return Served::kWaiting;
    }
    Storage::StorageEntry* entry = request->Entry();
    // A request without an entry counts as a failed round.
    const int32_t result = entry != nullptr ? Storage::StorageEntry::FetchMissing(entry, request) : 2;
    switch (result) {
        case 0:
            request->CompleteStep(false);  // takes the queue's reference with it
            return Served::kProgress;
        case 1:
            // The limit is on failures in a row, so progress starts the count again. Waiting for
            // writes leaves it as it is.
            request->m_failedRounds = 0;
            requeue();
            return Served::kProgress;
        case 3:
            requeue();
            return Served::kWaiting;
        default:
            break;
    }
    request->SetStatus(kRequestFailed);
    request->Signal();
    // With a limit of 8, failures 1 to 7 are requeued and the eighth ends the request.
    if (++request->m_failedRounds >= settings.m_maxFailedRounds) {
        // Given up: the last step ends it with the failed status.
        request->CompleteStep(false);
        return Served::kFailed;
    }
    uint64_t delay = settings.m_backoffFirstMs;
    // From 100 with a cap of 5000, the first failure waits 100 ms, the second 200 and the sixth
    // 3200. The seventh reaches 6400 and is cut to 5000 below.
    for (int32_t round = 1; round < request->m_failedRounds && delay < settings.m_backoffMaxMs; ++round) {
        delay *= 2;
    }
    request->m_notBeforeMs = NowMs(settings) + std::min(delay, settings.m_backoffMaxMs);
    requeue();
    return Served::kFailed;
}

namespace {
BasicQueue* g_processQueue = nullptr;
std::mutex g_processQueueMutex;
}  // namespace

bool StartStreamingQueue() {
    std::lock_guard<std::mutex> hold(g_processQueueMutex);
    if (g_processQueue == nullptr) {
        // Made once and left for the process: its thread is stopped by shutdown.
        g_processQueue = new BasicQueue();
    }
    // On a running queue this starts no second thread, but it does lift a pause.
    return g_processQueue->Start(false);
}

// Null until StartStreamingQueue has been called.
BasicQueue* GetProcessQueue() {
    std::lock_guard<std::mutex> hold(g_processQueueMutex);
    return g_processQueue;
}

}  // namespace Korvanta::Streaming
