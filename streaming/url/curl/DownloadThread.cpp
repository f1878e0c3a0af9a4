// The download thread's loop: add what was queued, let curl work, finish
// what is done, then sleep in curl_multi_poll until a socket, a timer or a
// wake-up. Its state is made once and deliberately outlives static
// destruction, since the thread runs until the process ends.
#include "streaming/url/curl/DownloadThread.h"

#include <deque>
#include <mutex>

#include "core/thread/Thread.h"
#include "core/util/ThreadSafeQueue.h"

namespace Korvanta::URL::DownloadThread {

namespace {

struct State {
    CURLM* multi = nullptr;
    Util::ThreadSafeQueue<CurlTransfer*> queue;
    bool running = false;
};

State* g_state = nullptr;

void Finish(State* state, CurlTransfer* transfer, CURLcode code) {
    curl_multi_remove_handle(state->multi, transfer->easy);
    transfer->Complete(code);
    delete transfer;
}

uint32_t Run(void* argument) {
    auto* state = static_cast<State*>(argument);
    for (;;) {
        std::deque<CurlTransfer*> fresh;
        state->queue.Swap(fresh);
        for (CurlTransfer* transfer : fresh) {
            if (!transfer->Prepare() || curl_multi_add_handle(state->multi, transfer->easy) != CURLM_OK) {
                transfer->delegate->DidFailToConnect();
                delete transfer;
            }
        }
        int active = 0;
        curl_multi_perform(state->multi, &active);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(state->multi, &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            CurlTransfer* transfer = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
            CURLcode code = message->data.result;
            Finish(state, transfer, code);
        }
        curl_multi_poll(state->multi, nullptr, 0, 1000, nullptr);
    }
    return 0;
}

void Start() {
    EnsureCurlInitialized();
    auto* state = new State;
    state->multi = curl_multi_init();
    if (state->multi != nullptr) {
        state->running = Thread::CreateDetached(Run, state, "");
    }
    g_state = state;
}

State* GetState() {
    static std::once_flag once;
    std::call_once(once, Start);
    return g_state;
}

}  // namespace

bool Submit(std::unique_ptr<CurlTransfer> transfer) {
    State* state = GetState();
    if (!state->running) {
        return false;
    }
    state->queue.Push(transfer.release());
    curl_multi_wakeup(state->multi);
    return true;
}

}  // namespace Korvanta::URL::DownloadThread
