// Building an I/O stack from layer templates: the push rule that lets every
// operation at the top reach the uppermost layer defining it, and the cache
// entry that holds a built stack.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/iostack/IOLayer.h"

namespace System_Vessa {

// One built stack: the top node lies in the entry, the nodes beneath it are
// heap copies. Entries are never changed once published.
struct IOStack {
    uint32_t m_flags;       // the layer-flag set it was built for
    uint32_t m_generation;  // of the archive layers' places it was built with
    IOLayer m_top;
    std::atomic<IOStack*> m_next;
};

// Pushes a template onto the stack whose top is *top: the old top moves into
// a new node beneath, the template takes the top, and every operation the
// template leaves empty is inherited from beneath, each column of slots
// moving up one node. False (nothing changed) when memory runs out.
bool PushLayer(IOLayer* top, const IOLayer* layerTemplate);

// Frees every node beneath the top (the top itself is the caller's).
void FreeStackNodes(IOLayer* top);

// A new entry for the flags: the default bottom, then the templates in
// order, first lowest. Null when memory runs out.
IOStack* BuildStack(uint32_t flags, const IOLayer* const* templates, size_t count);
void FreeStack(IOStack* stack);

}  // namespace System_Vessa
