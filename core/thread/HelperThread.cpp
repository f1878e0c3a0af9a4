// Helper threads and the helper-thread set.
#include "core/thread/HelperThread.h"

#include "core/sys/CpuInfo.h"

namespace Korvanta::Thread {
namespace {

constexpr int32_t kHelperStackSize = 262144;

// Set in place of a callback to tell the thread to end; nothing calls it.
void EndMarker(void*) {}

// The helper whose callback this thread is running, and whether that
// callback destroyed it: then the thread must not touch it again.
struct RunningCallback {
    HelperThread* helper = nullptr;
    bool destroyed = false;
};
thread_local RunningCallback* t_running = nullptr;

}  // namespace

bool HelperThread::Start(HelperThread* helper) {
    if (!helper->m_start.Create() || !helper->m_done.Create()) {
        helper->m_start.Close();
        helper->m_done.Close();
        return false;
    }
    helper->m_callback.store(nullptr, std::memory_order_release);
    helper->m_userData = nullptr;
    return Create(Main, helper, &helper->m_record, nullptr, 0, kHelperStackSize);
}

bool HelperThread::Post(HelperThread* helper, Callback callback, void* userData) {
    if (!callback) {
        return false;
    }
    Callback none = nullptr;
    if (!helper->m_callback.compare_exchange_strong(none, callback, std::memory_order_acq_rel)) {
        return false;
    }
    helper->m_userData = userData;
    helper->m_start.Signal();
    return true;
}

// Claims the helper the way Post does, so a callback that is running keeps
// its function and data, and no new one can be posted meanwhile.
void HelperThread::Destroy(HelperThread* helper) {
    if (t_running && t_running->helper == helper) {
        // From inside the callback: it cannot wait for itself. The thread's
        // own reference keeps the record until the thread ends.
        t_running->destroyed = true;
        Release(helper->m_record);
        helper->m_record = nullptr;
        helper->m_userData = nullptr;
        helper->m_callback.store(nullptr, std::memory_order_release);
        helper->m_start.Close();
        helper->m_done.Close();
        return;
    }
    if (helper->m_record) {
        for (;;) {
            Callback none = nullptr;
            if (helper->m_callback.compare_exchange_strong(none, EndMarker, std::memory_order_acq_rel)) {
                break;
            }
            Time::Sleep(1);
        }
        helper->m_start.Signal();
        Join(helper->m_record);
        Release(helper->m_record);
        helper->m_record = nullptr;
    }
    helper->m_callback.store(nullptr, std::memory_order_release);
    helper->m_start.Close();
    helper->m_done.Close();
}

uint32_t HelperThread::Main(void* argument) {
    HelperThread* helper = static_cast<HelperThread*>(argument);
    for (;;) {
        helper->m_start.Wait();
        Callback callback = helper->m_callback.load(std::memory_order_acquire);
        if (!callback || callback == EndMarker) {
            return 0;
        }
        RunningCallback running{helper, false};
        t_running = &running;
        callback(helper->m_userData);
        t_running = nullptr;
        if (running.destroyed) {
            return 0;
        }
        helper->m_userData = nullptr;
        helper->m_callback.store(nullptr, std::memory_order_release);
        helper->m_done.Signal();
    }
}

void HelperThreadSet::Init(HelperThreadSet* set) {
    Lock::MutexCreate(&set->m_mutex);
    set->m_free.clear();
    set->m_handedOut = 0;
    set->m_limit = Sys::GetPhysicalCoreCount();
    if (set->m_limit < 1) {
        set->m_limit = 1;
    }
}

void HelperThreadSet::Destroy(HelperThreadSet* set) {
    {
        Lock::ScopedMutex lock(&set->m_mutex);
        for (HelperThread* helper : set->m_free) {
            HelperThread::Destroy(helper);
            delete helper;
        }
        set->m_free.clear();
        set->m_free.shrink_to_fit();
    }
    Lock::MutexDestroy(&set->m_mutex);
}

int32_t AcquireHelperThreads(HelperThreadSet* set, int32_t count, HelperThread** out) {
    Lock::ScopedMutex lock(&set->m_mutex);
    int32_t room = set->m_limit - set->m_handedOut;
    if (count > room) {
        count = room;
    }
    int32_t taken = 0;
    while (taken < count && !set->m_free.empty()) {
        out[taken++] = set->m_free.back();
        set->m_free.pop_back();
    }
    while (taken < count) {
        HelperThread* helper = new HelperThread;
        if (!HelperThread::Start(helper)) {
            HelperThread::Destroy(helper);
            delete helper;
            break;
        }
        out[taken++] = helper;
    }
    set->m_handedOut += taken;
    return taken;
}

void ReleaseHelperThreads(HelperThreadSet* set, int32_t count, HelperThread** helpers) {
    Lock::ScopedMutex lock(&set->m_mutex);
    for (int32_t i = 0; i < count; ++i) {
        set->m_free.push_back(helpers[i]);
    }
    set->m_handedOut -= count;
}

}  // namespace Korvanta::Thread
