// Thread-local slots over POSIX keys, the process-wide slot list, and the
// module cleanup that destroys the calling thread's values.
#include "core/thread/ThreadLocalStorage.h"

#include "core/memory/Memory.h"
#include "core/thread/ThreadModule.h"
#include "core/thread/ThreadModuleState.h"

namespace Korvanta::ThreadLocalStorage {
namespace {

// Guarded by the slot-list mutex of the thread module.
Slot* g_slots[kMaxSlots];
// Entries 0 to g_slotCount - 1 are in use, without gaps.
int32_t g_slotCount = 0;

Lock::Mutex* SlotListMutex() { return &Thread::Internal::Globals().slotListMutex; }

// The zero fill is what makes a new cell read 0; the factory argument is not used.
void* NewIntCell(void*) { return Memory::Allocate(sizeof(int32_t), Memory::kZeroFill, __FILE__, __LINE__, "TLSInt"); }

void FreeIntCell(void* cell) { Memory::Free(cell); }

}  // namespace

bool CreateKey(Slot* slot, Destructor destructor) {
    Thread::Internal::EnsureModule();
    Lock::ScopedMutex lock(SlotListMutex());
    // Tested under the mutex, so that of two threads racing here one makes the key and the other
    // finds it made. A destructor passed later is ignored: the slot keeps its first.
    if (slot->m_created.load(std::memory_order_acquire)) {
        return true;
    }
    if (g_slotCount >= kMaxSlots) {
        return false;
    }
    if (pthread_key_create(&slot->m_key, destructor) != 0) {
        return false;
    }
    slot->m_destructor = destructor;
    g_slots[g_slotCount++] = slot;
    // Stored last with release order: a thread that reads 1 with an acquire load, without the
    // mutex, also sees the key and the destructor.
    slot->m_created.store(1, std::memory_order_release);
    return true;
}

bool CreateKey(Slot* slot) { return CreateKey(slot, nullptr); }

bool EnsureKey(Slot* slot, Destructor destructor) {
    // CreateKey takes the same mutex again on this thread, so the nesting needs a mutex its owner
    // can re-enter.
    Lock::ScopedMutex lock(SlotListMutex());
    if (slot->m_created.load(std::memory_order_acquire)) {
        return true;
    }
    return CreateKey(slot, destructor);
}

void* GetValue(Slot* slot, Factory factory, void* factoryArgument, Destructor destructor) {
    if (slot->m_created.load(std::memory_order_acquire)) {
        void* value = pthread_getspecific(slot->m_key);
        if (value) {
            return value;
        }
    }
    if (!EnsureKey(slot, destructor)) {
        return nullptr;
    }
    // The mutex is free again here while the factory runs. A null result counts as no value, so
    // the next call runs the factory again.
    void* value = factory ? factory(factoryArgument) : nullptr;
    pthread_setspecific(slot->m_key, value);
    return value;
}

int32_t* GetInt(Slot* slot) { return static_cast<int32_t*>(GetValue(slot, NewIntCell, nullptr, FreeIntCell)); }

int32_t* SetInt(Slot* slot, int32_t value) {
    int32_t* cell = GetInt(slot);
    if (cell) {
        *cell = value;
    }
    return cell;
}

bool ClearValue(Slot* slot) {
    if (!slot->m_created.load(std::memory_order_acquire)) {
        return true;
    }
    void* value = pthread_getspecific(slot->m_key);
    if (value) {
        // Emptied before the destructor runs, so that a destructor reading this slot finds null
        // and not the value being destroyed.
        pthread_setspecific(slot->m_key, nullptr);
        if (slot->m_destructor) {
            slot->m_destructor(value);
        }
    }
    return true;
}

void DeleteKey(Slot* slot) {
    Lock::ScopedMutex lock(SlotListMutex());
    if (!slot->m_created.load(std::memory_order_acquire)) {
        return;
    }
    pthread_key_delete(slot->m_key);
    slot->m_created.store(0, std::memory_order_release);
    for (int32_t i = 0; i < g_slotCount; ++i) {
        if (g_slots[i] == slot) {
            // The last entry fills the gap, so order is not kept: deleting A from A, B, C leaves
            // C, B and a count of 2.
            g_slots[i] = g_slots[--g_slotCount];
            g_slots[g_slotCount] = nullptr;
            break;
        }
    }
}

bool IsCreated(const Slot* slot) { return slot->m_created.load(std::memory_order_acquire) != 0; }

void* GetRawValue(const Slot* slot) {
    return slot->m_created.load(std::memory_order_acquire) ? pthread_getspecific(slot->m_key) : nullptr;
}

bool SetRawValue(Slot* slot, void* value) {
    return slot->m_created.load(std::memory_order_acquire) && pthread_setspecific(slot->m_key, value) == 0;
}

// The exiting thread's values go here; the slot is left empty so that no
// key destructor can run on a value already destroyed.
void CleanupModule() {
    // A listed slot came through CreateKey, which makes the globals first; without them there is
    // nothing to clean, and taking the mutex would make them.
    if (!Thread::Internal::GlobalsMade()) {
        return;
    }
    Lock::ScopedMutex lock(SlotListMutex());
    for (int32_t i = 0; i < g_slotCount; ++i) {
        Slot* slot = g_slots[i];
        if (!slot->m_destructor) {
            continue;
        }
        void* value = pthread_getspecific(slot->m_key);
        if (value) {
            pthread_setspecific(slot->m_key, nullptr);
            slot->m_destructor(value);
        }
    }
}

}  // namespace Korvanta::ThreadLocalStorage
