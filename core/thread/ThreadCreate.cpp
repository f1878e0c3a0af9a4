// Starting threads through the trampoline, and joining, resuming and
// cancelling them. A cancel is a request the thread polls, never a kill.
#include <pthread.h>

#include <cstring>

#include "core/lock/Event.h"
#include "core/thread/ThreadModuleState.h"
#include "core/threadpool/ThreadPool.h"

namespace Korvanta::Thread {
namespace {

constexpr size_t kKernelNameLimit = 15;  // bytes, without the terminating null

// Gives the calling thread its name as the kernel keeps it: cut to the
// limit, without leaving half a UTF-8 character at the end.
void SetNativeName(const char* name) {
    if (!name || !*name) {
        return;
    }
    char shortName[kKernelNameLimit + 1];
    size_t length = std::strlen(name);
    if (length > kKernelNameLimit) {
        length = kKernelNameLimit;
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
            --length;
        }
    }
    std::memcpy(shortName, name, length);
    shortName[length] = '\0';
    pthread_setname_np(pthread_self(), shortName);
}

// Like every thread pthread_create starts, it runs with an alternate signal
// stack (platform/ThreadStartStack), so even a stack overflow on it reaches
// the crash handler.
void* Trampoline(void* argument) {
    ThreadRecord* record = static_cast<ThreadRecord*>(argument);
    Internal::SetCurrentRecord(record);
    SetNativeName(record->m_name);
    while (record->m_state.load(std::memory_order_acquire) == kStateSuspended &&
           !record->m_cancelRequested.load(std::memory_order_acquire)) {
        Time::Sleep(1);
    }
    uint32_t result = 0;
    if (!record->m_cancelRequested.load(std::memory_order_acquire)) {
        result = record->m_entry(record->m_argument);
    }
    record->m_result.store(result, std::memory_order_release);
    record->m_state.store(kStateFinished, std::memory_order_release);
    // The key must not outlive the thread's hold on the record.
    Internal::SetCurrentRecord(nullptr);
    Release(record);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(result));
}

}  // namespace

bool StartNative(ThreadRecord* record, uint32_t /*flags*/, int32_t stackSize) {
    if (stackSize == 0) {
        stackSize = Internal::DefaultStackSize();
    }
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return false;
    }
    bool ok = true;
    if (stackSize > 0) {
        ok = pthread_attr_setstacksize(&attributes, static_cast<size_t>(stackSize)) == 0;
    }
    if (ok) {
        record->m_nativeState.store(NativeState::Joinable, std::memory_order_release);
        ok = pthread_create(&record->m_native, &attributes, Trampoline, record) == 0;
        if (!ok) {
            record->m_nativeState.store(NativeState::None, std::memory_order_release);
        }
    }
    pthread_attr_destroy(&attributes);
    return ok;
}

bool Create(EntryFunction entry, void* argument, ThreadRecord** outRecord, const char* name,
            uint32_t flags, int32_t stackSize) {
    Internal::EnsureModule();
    ThreadRecord* record = NewRecord(entry, argument, name);
    if (outRecord) {
        *outRecord = record;
    }
    if (!record) {
        return false;
    }
    record->m_state.store((flags & kStartSuspended) ? kStateSuspended : kStateRunning, std::memory_order_release);
    if (!StartNative(record, flags, stackSize)) {
        if (outRecord) {
            *outRecord = nullptr;
        }
        // Both references go; a visitor of the thread set may hold a third.
        Release(record);
        Release(record);
        return false;
    }
    if (!outRecord) {
        Release(record);
    }
    return true;
}

bool CreateDetached(EntryFunction entry, void* argument, const char* name) {
    ThreadRecord* record = nullptr;
    if (!Create(entry, argument, &record, name, 0, 0)) {
        return false;
    }
    Release(record);
    return true;
}

bool JoinNative(ThreadRecord* record) {
    for (;;) {
        NativeState state = record->m_nativeState.load(std::memory_order_acquire);
        switch (state) {
        case NativeState::Joined:
            return true;
        case NativeState::Joinable:
            if (record->m_nativeState.compare_exchange_strong(state, NativeState::Joining,
                                                              std::memory_order_acq_rel)) {
                bool joined = pthread_join(record->m_native, nullptr) == 0;
                record->m_nativeState.store(joined ? NativeState::Joined : NativeState::Joinable,
                                            std::memory_order_release);
                return joined;
            }
            break;
        case NativeState::Joining:
            // Another caller is in pthread_join; the thread is done once its
            // state says so.
            if (record->m_state.load(std::memory_order_acquire) == kStateFinished) {
                return true;
            }
            Time::Sleep(1);
            break;
        default:
            return false;
        }
    }
}

bool Join(ThreadRecord* record) {
    if (!record || record->m_state.load(std::memory_order_acquire) == kStateFinished) {
        return true;
    }
    if (record->m_completion) {
        if (!record->m_completion->Wait()) {
            return false;
        }
        record->m_completion->Signal();  // for the next waiter
        return true;
    }
    return JoinNative(record);
}

bool Resume(ThreadRecord* record) {
    if (!record) {
        return true;
    }
    int32_t suspended = kStateSuspended;
    if (!record->m_state.compare_exchange_strong(suspended, kStateRunning, std::memory_order_acq_rel)) {
        return true;
    }
    if (record->m_completion) {
        PoolWorker* worker = record->m_worker.load(std::memory_order_acquire);
        if (worker && worker->m_job.load(std::memory_order_acquire) == record) {
            worker->m_start.Signal();
        }
    }
    return true;
}

// A pooled job would otherwise never be handed to its worker, so Start
// releases it exactly as Resume does.
bool Start(ThreadRecord* record) { return Resume(record); }

bool Cancel(ThreadRecord* record) {
    if (!record) {
        return false;
    }
    record->m_cancelRequested.store(true, std::memory_order_release);
    if (record->m_completion && record->m_state.load(std::memory_order_acquire) == kStateSuspended) {
        // The worker waits on its start event for this job; wake it so the
        // job ends without running.
        PoolWorker* worker = record->m_worker.load(std::memory_order_acquire);
        if (worker && worker->m_job.load(std::memory_order_acquire) == record) {
            worker->m_start.Signal();
        }
    }
    return true;
}

bool IsCancelRequested(ThreadRecord* record) {
    if (!record) {
        record = GetCurrent();
    }
    return record && record->m_cancelRequested.load(std::memory_order_acquire);
}

}  // namespace Korvanta::Thread
