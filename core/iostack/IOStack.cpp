// The push rule and the making and freeing of stack entries.
#include "core/iostack/IOStack.h"

#include <new>

#include "core/iostack/DefaultLayer.h"
#include "core/memory/Memory.h"

namespace System_Vessa {

// A stack is a linked list of IOLayer nodes whose top lies inside the IOStack entry. BuildStack
// starts from the default bottom and calls PushLayer once per template, which moves the old top
// into a heap node and fills empty operations from below. FreeStack releases the nodes first, then
// the entry.
bool PushLayer(IOLayer* top, const IOLayer* layerTemplate) {
    void* block = Korvanta::Memory::Allocate(sizeof(IOLayer), 0, __FILE__, __LINE__, "IOStack");
    if (!block) {
        return false;
    }
    // The copy takes the old m_next along, so the nodes further down stay linked.
    auto* beneath = new (block) IOLayer(*top);
    *top = *layerTemplate;
    top->m_next = beneath;
    top->m_flags |= beneath->m_flags;
    for (size_t slot = 0; slot < kIOOperationCount; ++slot) {
        if (top->m_operations[slot] != nullptr) {
            continue;
        }
        IOLayer* node = top;
        // With A above B and a pushed template lacking the operation, the top takes A's function,
        // A's node takes B's, and B's slot ends null.
        for (; node->m_next != nullptr; node = node->m_next) {
            node->m_operations[slot] = node->m_next->m_operations[slot];
        }
        node->m_operations[slot] = nullptr;
    }
    return true;
}

void FreeStackNodes(IOLayer* top) {
    IOLayer* node = top->m_next;
    top->m_next = nullptr;
    while (node) {
        IOLayer* next = node->m_next;
        Korvanta::Memory::Free(node);
        node = next;
    }
}

IOStack* BuildStack(uint32_t flags, const IOLayer* const* templates, size_t count) {
    void* block = Korvanta::Memory::Allocate(sizeof(IOStack), Korvanta::Memory::kZeroFill, __FILE__, __LINE__,
                                             "IOStack");
    if (!block) {
        return nullptr;
    }
    auto* stack = new (block) IOStack{};
    stack->m_flags = flags;
    stack->m_top = DefaultLayer::kTemplate;
    for (size_t i = 0; i < count; ++i) {
        if (!PushLayer(&stack->m_top, templates[i])) {
            // A failed push changes nothing, so the layers pushed so far are freed the normal way.
            FreeStack(stack);
            return nullptr;
        }
    }
    return stack;
}

void FreeStack(IOStack* stack) {
    if (stack) {
        FreeStackNodes(&stack->m_top);
        stack->~IOStack();
        Korvanta::Memory::Free(stack);
    }
}

}  // namespace System_Vessa
