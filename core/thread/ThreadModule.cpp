// The thread module's process-wide state: its once-made globals, the thread
// set, the main thread's record, and the module's initialisation and
// cleanup entry points.
#include "core/thread/ThreadModule.h"

#include <new>
#include <set>

#include "core/lock/Atomic.h"
#include "core/thread/ThreadModuleState.h"
#include "core/threadpool/ThreadPool.h"

namespace Korvanta::Thread {
namespace Internal {
namespace {

ModuleGlobals g_globals;
Lock::OnceRecord g_globalsOnce;

void MakeGlobals(void*) {
    Lock::MutexCreate(&g_globals.threadSetMutex);
    Lock::MutexCreate(&g_globals.slotListMutex);
    pthread_key_create(&g_globals.currentRecordKey, nullptr);
}

// Guarded by the thread-set mutex; made on first insertion, freed when empty.
std::set<ThreadRecord*>* g_threadSet = nullptr;

enum ModuleState : int32_t { kNever, kInitialised, kCleanedUp };
std::atomic<int32_t> g_moduleState{kNever};
std::atomic<ThreadRecord*> g_mainRecord{nullptr};
std::atomic<int32_t> g_defaultStackSize{0};

// The main record: no entry, an empty name, running, one reference (the
// module's), and the calling thread's current record.
void CreateMainRecord() {
    ThreadRecord* record = NewRecord(nullptr, nullptr, "");
    if (!record) {
        return;
    }
    record->m_native = pthread_self();
    record->m_state.store(kStateRunning, std::memory_order_release);
    record->m_refCount.store(1, std::memory_order_release);
    SetCurrentRecord(record);
    g_mainRecord.store(record, std::memory_order_release);
}

}  // namespace

ModuleGlobals& Globals() {
    Lock::CallOnce(&g_globalsOnce, MakeGlobals, nullptr);
    return g_globals;
}

bool GlobalsMade() { return g_globalsOnce.done.load(std::memory_order_acquire) != 0; }

void SetCurrentRecord(ThreadRecord* record) { pthread_setspecific(Globals().currentRecordKey, record); }

void InsertIntoThreadSet(ThreadRecord* record) {
    Lock::ScopedMutex lock(&Globals().threadSetMutex);
    if (!g_threadSet) {
        g_threadSet = new std::set<ThreadRecord*>;
    }
    g_threadSet->insert(record);
}

void RemoveFromThreadSet(ThreadRecord* record) {
    Lock::ScopedMutex lock(&Globals().threadSetMutex);
    if (!g_threadSet) {
        return;
    }
    g_threadSet->erase(record);
    if (g_threadSet->empty()) {
        delete g_threadSet;
        g_threadSet = nullptr;
    }
}

ThreadRecord* MainRecord() { return g_mainRecord.load(std::memory_order_acquire); }

int32_t DefaultStackSize() { return g_defaultStackSize.load(std::memory_order_relaxed); }

// The lazy form used by the module's own calls: initialises a module that was
// never initialised, but does not bring back one cleaned up at exit.
void EnsureModule() {
    if (g_moduleState.load(std::memory_order_acquire) == kNever) {
        InitializeModule();
    }
}

}  // namespace Internal

void InitializeModule() {
    using namespace Internal;
    Globals();
    if (g_moduleState.load(std::memory_order_acquire) == kInitialised) {
        return;
    }
    Lock::ScopedMutex lock(&g_globals.threadSetMutex);
    if (g_moduleState.load(std::memory_order_acquire) == kInitialised) {
        return;
    }
    CreateMainRecord();
    g_moduleState.store(kInitialised, std::memory_order_release);
}

void CleanupModule() {
    using namespace Internal;
    FreeDefaultThreadPool();
    ThreadRecord* main = g_mainRecord.exchange(nullptr, std::memory_order_acq_rel);
    if (main) {
        if (pthread_getspecific(g_globals.currentRecordKey) == main) {
            SetCurrentRecord(nullptr);
        }
        Release(main);
    }
    if (g_moduleState.load(std::memory_order_acquire) == kInitialised) {
        g_moduleState.store(kCleanedUp, std::memory_order_release);
    }
}

void SetDefaultStackSize(int32_t bytes) { Internal::g_defaultStackSize.store(bytes, std::memory_order_relaxed); }

// The list is copied under the set's mutex with a reference on each record,
// so a thread that ends meanwhile cannot free a record the visitor still uses;
// records already on their way out are skipped.
void ForEachThread(ThreadVisitor visitor, void* userData) {
    using namespace Internal;
    EnsureModule();
    ThreadRecord** list = nullptr;
    size_t count = 0;
    {
        Lock::ScopedMutex lock(&g_globals.threadSetMutex);
        if (g_threadSet && !g_threadSet->empty()) {
            list = new (std::nothrow) ThreadRecord*[g_threadSet->size()];
            if (!list) {
                return;
            }
            for (ThreadRecord* record : *g_threadSet) {
                if (TryAddRef(record)) {
                    list[count++] = record;
                }
            }
        }
    }
    for (size_t i = 0; i < count; ++i) {
        visitor(list[i], userData);
    }
    for (size_t i = 0; i < count; ++i) {
        Release(list[i]);
    }
    delete[] list;
}

}  // namespace Korvanta::Thread
