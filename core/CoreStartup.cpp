// The core static initialiser: builds the core's process-wide objects in a
// fixed order and registers the core modules; exit-time destruction runs in
// the reverse order.
#include "core/file/File.h"
#include "core/lock/Mutex.h"
#include "core/log/Log.h"
#include "core/module/CoreModules.h"
#include "core/module/Using.h"
#include "core/thread/ThreadModule.h"
#include "core/time/RateMeter.h"

namespace Korvanta {
namespace {

using namespace Using;

// The module cleanups, one per module; each owner fills in its own.
// Archive library globals: its set of helper threads and its mutex.
void CleanupVessa() {}
// The two maps of the path identifier registry.
void FreeInodeMaps() {}
// Sends the shutdown operation down the file stack, then destroys the stack.
void CleanupFile() { File::ModuleCleanup(); }
// Log flush thread, log files and log tables.
void CleanupLog() { Log::Cleanup(); }
void CleanupMemory() {}

// Trivially destructible, so it outlives every exit-time destructor.
Lock::Mutex g_inodeMutex;

void CleanupInode() {
    {
        Lock::ScopedMutex lock(&g_inodeMutex);
        FreeInodeMaps();
    }
    Lock::MutexDestroy(&g_inodeMutex);
}

void RegisterVessa(ModuleHolder& holder) {
    Register(holder, kVessaModule, CleanupVessa);
    AddDependency(kVessaModule, kMemoryModule);
    AddDependency(kVessaModule, kFileModule);
    AddDependency(kVessaModule, kThreadLocalStorageModule);
    AddDependency(kVessaModule, kIOStackManagerModule);
    AddDependency(kThreadLocalStorageModule, kMemoryModule);
}

void RegisterInode(ModuleHolder& holder) {
    Register(holder, kInodeModule, CleanupInode);
    AddDependency(kInodeModule, kMemoryModule);
    AddDependency(kFileModule, kInodeModule);
    Lock::MutexCreate(&g_inodeMutex);
}

void RegisterFile(ModuleHolder& holder) {
    Register(holder, kFileModule, CleanupFile);
    AddDependency(kFileModule, kMemoryModule);
    AddDependency(kFileModule, kThreadLocalStorageModule);
}

void RegisterLog(ModuleHolder& holder) {
    Register(holder, kLogModule, CleanupLog);
    AddDependency(kLogModule, kTimeModule);
}

void RegisterMemory(ModuleHolder& holder) { Register(holder, kMemoryModule, CleanupMemory); }

void RegisterThread(ModuleHolder& holder) {
    Register(holder, kThreadModule, Thread::CleanupModule);
    AddDependency(kThreadModule, kMemoryModule);
    AddDependency(kThreadLocalStorageModule, kThreadModule);
    Thread::InitializeModule();
}

void RegisterThreadLocalStorage(ModuleHolder& holder) {
    Register(holder, kThreadLocalStorageModule, ThreadLocalStorage::CleanupModule);
}

void UseGlobally(ModuleHolder& holder) {
    Registry::Global().Use(holder, kGlobalUseModule);
    AddDependency(kGlobalUseModule, kFileModule);
    AddDependency(kGlobalUseModule, kMemoryModule);
}

// Members are built in declaration order and destroyed in the reverse one.
// The bracketed objects take their places as their owners arrive.
struct CoreStartup {
    // [patch engine null stream], [archive library's per-thread integer slot, 0]
    ModuleHolder m_vessa{RegisterVessa};
    ModuleHolder m_fileUse{kFileModule};
    // [streaming block pool], [streaming's empty map]
    ModuleHolder m_secondFileUse{kFileModule};
    Time::RateMeter m_rateMeter;
    // [local bitfield factory], [fatal-error state, cleared]
    ModuleHolder m_inode{RegisterInode};
    ModuleHolder m_file{RegisterFile};
    // [hook table of 32 entries]
    ModuleHolder m_log{RegisterLog};
    ModuleHolder m_memory{RegisterMemory};
    // [launch-service probe]
    ModuleHolder m_thread{RegisterThread};
    ModuleHolder m_threadLocalStorage{RegisterThreadLocalStorage};
    ModuleHolder m_globalUse{UseGlobally};
};

CoreStartup g_coreStartup;

}  // namespace

Lock::Mutex* Using::InodeMutex() { return &g_inodeMutex; }

Time::RateMeter& Time::RateMeter::Global() { return g_coreStartup.m_rateMeter; }

}  // namespace Korvanta
