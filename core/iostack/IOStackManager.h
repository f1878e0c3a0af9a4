// System_Vessa::IOStackManager: builds each distinct I/O stack once, on first
// demand for its flag set (again after an archive layer's place changed),
// and keeps it for the life of the process.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/iostack/IOLayer.h"
#include "core/iostack/IOStack.h"
#include "core/lock/Mutex.h"

namespace Korvanta::Using {
class ModuleHolder;
}

namespace System_Vessa {

// The list is extended under the mutex and walked without it: entries are
// complete before they are published and never change or go away while
// the manager lives. Tests make managers of their own.
class IOStackManager {
public:
    IOStackManager();
    ~IOStackManager();  // frees every stack
    IOStackManager(const IOStackManager&) = delete;
    IOStackManager& operator=(const IOStackManager&) = delete;

    // The top of the stack for exactly these flags, built when missing. Null
    // when memory runs out or the flags need an archive layer that is not
    // registered; nothing is cached then.
    const IOLayer* Stack(uint32_t flags);
    // The cached stack, without building one.
    const IOLayer* Find(uint32_t flags) const;
    size_t StackCount() const;

    // The process's manager: made on the first call, under a once-guard,
    // together with the module "System_Vessa::IOStackManager".
    static const IOLayer* GetStack(uint32_t flags);
    // Registers the module with Shutdown as its cleanup and makes the
    // process's manager, which takes a use of "Korvanta::Memory".
    static void Initialize(Korvanta::Using::ModuleHolder& holder);
    // The module's cleanup: frees the process's manager and its stacks and
    // gives back its use of "Korvanta::Memory".
    static void Shutdown();

private:
    IOStack* FindEntry(uint32_t flags, uint32_t generation) const;

    std::atomic<IOStack*> m_head{nullptr};
    Korvanta::Lock::Mutex m_mutex;
};

}  // namespace System_Vessa
