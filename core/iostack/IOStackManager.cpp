// The stack cache, and the process's manager with its module.
#include "core/iostack/IOStackManager.h"

#include <new>

#include "core/iostack/PushTable.h"
#include "core/lock/Atomic.h"
#include "core/module/CoreModules.h"
#include "core/module/Using.h"

namespace System_Vessa {
namespace {

// Looks up a built stack by flag set and archive-layer generation in a linked list, and builds and
// prepends one when none matches. Lookups walk the list without the mutex; only the insertion
// takes it. GetStack does this on one process-wide manager, which Initialize creates and Shutdown
// deletes.
std::atomic<IOStackManager*> g_manager{nullptr};
Korvanta::Lock::OnceRecord g_managerOnce;

void StartManager(void*) {
    // Made after the core's holders, so released before them at exit.
    static Korvanta::Using::ModuleHolder holder(&IOStackManager::Initialize);
}

}  // namespace

IOStackManager::IOStackManager() {
    Korvanta::Lock::MutexCreate(&m_mutex);
}

IOStackManager::~IOStackManager() {
    // No thread may still walk the list or use a stack from it at this point, since its entries
    // are freed here.
    IOStack* entry = m_head.exchange(nullptr, std::memory_order_acq_rel);
    while (entry) {
        IOStack* next = entry->m_next.load(std::memory_order_relaxed);
        FreeStack(entry);
        entry = next;
    }
    Korvanta::Lock::MutexDestroy(&m_mutex);
}

IOStack* IOStackManager::FindEntry(uint32_t flags, uint32_t generation) const {
    for (IOStack* entry = m_head.load(std::memory_order_acquire); entry;
         entry = entry->m_next.load(std::memory_order_acquire)) {
        if (entry->m_flags == flags && entry->m_generation == generation) {
            return entry;
        }
    }
    return nullptr;
}

const IOLayer* IOStackManager::Find(uint32_t flags) const {
    IOStack* entry = FindEntry(flags, ArchiveLayerGeneration());
    return entry ? &entry->m_top : nullptr;
}

size_t IOStackManager::StackCount() const {
    size_t count = 0;
    for (IOStack* entry = m_head.load(std::memory_order_acquire); entry;
         entry = entry->m_next.load(std::memory_order_acquire)) {
        ++count;
    }
    return count;
}

const IOLayer* IOStackManager::Stack(uint32_t flags) {
    // An older generation's stack stays in the list for the records that
    // still hold it; it is freed with the manager.
    const uint32_t generation = ArchiveLayerGeneration();
    if (IOStack* found = FindEntry(flags, generation)) {
        return &found->m_top;
    }
    const IOLayer* templates[kMaxPushedLayers];
    size_t count = 0;
    if (!SelectLayers(flags, templates, &count)) {
        return nullptr;
    }
    // Building happens outside the mutex, so two threads may build the same stack at once; the
    // second search, under the mutex, keeps one and frees the other.
    IOStack* built = BuildStack(flags, templates, count);
    if (!built) {
        return nullptr;
    }
    // The generation was read before the layers were selected. If it goes from 3 to 4 in between,
    // this stack is filed under 3 and the next call, looking for 4, builds anew. Reading it only
    // here could file old layers under 4.
    built->m_generation = generation;
    Korvanta::Lock::ScopedMutex lock(&m_mutex);
    if (IOStack* raced = FindEntry(flags, generation)) {
        FreeStack(built);
        return &raced->m_top;
    }
    built->m_next.store(m_head.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // This release store pairs with the acquire loads of the walkers, so the entry's m_next and
    // generation must be written before it.
    m_head.store(built, std::memory_order_release);
    return &built->m_top;
}

const IOLayer* IOStackManager::GetStack(uint32_t flags) {
    Korvanta::Lock::CallOnce(&g_managerOnce, StartManager, nullptr);
    IOStackManager* manager = g_manager.load(std::memory_order_acquire);
    // The manager is null when its allocation failed or after Shutdown; the caller then gets no
    // stack.
    return manager ? manager->Stack(flags) : nullptr;
}

void IOStackManager::Initialize(Korvanta::Using::ModuleHolder& holder) {
    Korvanta::Using::Register(holder, Korvanta::Using::kIOStackManagerModule, &IOStackManager::Shutdown);
    auto* manager = new (std::nothrow) IOStackManager;
    if (manager) {
        // The use is taken only when a manager exists, matching Shutdown, which gives it back only
        // after deleting one.
        Korvanta::Using::AddUse(Korvanta::Using::kMemoryModule);
        g_manager.store(manager, std::memory_order_release);
    }
}

void IOStackManager::Shutdown() {
    IOStackManager* manager = g_manager.exchange(nullptr, std::memory_order_acq_rel);
    if (manager) {
        delete manager;
        Korvanta::Using::Release(Korvanta::Using::kMemoryModule);
    }
}

}  // namespace System_Vessa
