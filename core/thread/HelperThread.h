// Korvanta::Thread helper threads: reusable threads that run one posted
// callback at a time, and the set that hands them out up to a limit.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/lock/Event.h"
#include "core/lock/Mutex.h"
#include "core/thread/Thread.h"

namespace Korvanta::Thread {

struct HelperThread {
    using Callback = void (*)(void* userData);

    ThreadRecord* m_record = nullptr;
    Lock::Event m_start;
    Lock::Event m_done;  // signalled after each callback has returned
    std::atomic<Callback> m_callback{nullptr};
    void* m_userData = nullptr;

    // Makes both events and starts the thread (stack 262,144 bytes).
    static bool Start(HelperThread* helper);
    // False while a callback is still set; otherwise hands it to the thread.
    static bool Post(HelperThread* helper, Callback callback, void* userData);
    // Waits for a running callback to return, then ends and joins the thread
    // and closes the events. Called from the helper's own callback it returns
    // at once; the thread ends when the callback returns, without touching
    // the helper again.
    static void Destroy(HelperThread* helper);
    static uint32_t Main(void* argument);
};

struct HelperThreadSet {
    Lock::Mutex m_mutex;
    std::vector<HelperThread*> m_free;
    int32_t m_handedOut = 0;
    int32_t m_limit = 0;

    // The limit is the machine's physical processor core count.
    static void Init(HelperThreadSet* set);
    // Destroys every helper on the free list, then the list and the mutex.
    static void Destroy(HelperThreadSet* set);
};

// Hands out up to count helpers, never more than the limit in all; idle ones
// first, new ones for the rest. Answers the number written to out.
int32_t AcquireHelperThreads(HelperThreadSet* set, int32_t count, HelperThread** out);
// Puts count helpers back on the free list.
void ReleaseHelperThreads(HelperThreadSet* set, int32_t count, HelperThread** helpers);

}  // namespace Korvanta::Thread
